// Verdict handling: what the client gets for a verdict, and the event that
// records it. Called by the request hooks (f null: the page is written as the
// response and the hook returns DONE) and by the response filter (f set: the
// page replaces the response).
//
// A rule's pause after a block applies only when the block came from a rule
// loop: a loop that denies sets bw::inspection::deny_from_rule_loop
// (engine/inspection/rule_eval.h), and this function clears it.
#pragma once

#include <apr_buckets.h>
#include <httpd.h>
#include <util_filter.h>

extern "C" {

// DECLINED, DONE, 301 (redirect), or in the response phase the status of
// passing the page down the filter chain.
int return_handling(int filter_rc, const char* host1, request_rec* r, ap_filter_t* f);

// Sends `error` as the whole response body from output filter f.
apr_status_t qm_send_error_bucket(ap_filter_t* f, int status, const char* error);

}  // extern "C"
