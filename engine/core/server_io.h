// Two small wrappers over the server interface used across the engine: the
// request-header lookup and writing a page to the client.
#pragma once

struct request_rec;

extern "C" {

// The value of the request header `string` (case-insensitive), or null when
// the request has no such header.
char* qm_apr_table_get(request_rec* r, const char* string);

// Writes `out` to the client as response body, byte for byte: the text is
// never taken as a format, so "%" reaches the client unchanged. `cm` has no
// effect. Lives in the module itself (it needs httpd's output functions).
void AP_RPRINTF(request_rec* r, const char* out, const int cm);

}  // extern "C"
