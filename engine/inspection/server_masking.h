// Server masking: a site's profile adds, changes or removes response headers.
//
// The actions run once per inspected request, from the post-read hook, on the
// response header tables as they stand then. Whatever the handler or the
// server core sets afterwards prevails: a header the handler sets later
// replaces a merged value, and one the core adds when it sends the response
// (its own identification, the date) is out of reach of a removal.
#pragma once

#include <httpd.h>

#include "engine/config/config_model.h"

extern "C" {

// Applies the server-mask actions of the serving profile slot to r's
// response headers; always 1.
int server_masking(request_rec* r, ssites_t* site_list);

}  // extern "C"

namespace bw::inspection {

// Applies one profile's actions to the two response header tables.
void apply_server_masks(const ssite_t& site, apr_table_t* headers_out, apr_table_t* err_headers_out);

}  // namespace bw::inspection
