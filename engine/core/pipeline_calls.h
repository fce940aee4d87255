// What the start-up sequence and the request hooks call in other subsystems
// that have no header of their own yet, declared as those subsystems
// document it. Until a function has landed, inert_defaults.cpp supplies a
// weak stand-in that the real definition replaces at link time; once the
// subsystem's header exists, its declaration moves there.
#pragma once

#include <httpd.h>  // first: the other server headers need its types
#include <apr_buckets.h>
#include <util_filter.h>

struct ssites_t;

extern "C" {

// Blocking: turning a verdict into the response (defined in
// engine/blocking/return_handling.cpp).
int return_handling(int filter_rc, const char* host1, request_rec* r, ap_filter_t* f);

// Inspection: response-header masking and the response filter "BW_FILTER".
int server_masking(request_rec* r, ssites_t* site_list);
apr_status_t qm_res1(ap_filter_t* f, apr_bucket_brigade* bb);

}  // extern "C"
