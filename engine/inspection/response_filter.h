// Response inspection: the output filter "BW_FILTER" and the response rules.
//
// A site with SITE_CHECK_RESPONSE has every response held back whole until
// its end-of-stream bucket arrives; then the first 5 MiB of the body are
// flattened into a text and the site's response rules evaluated against it,
// the response headers and the status line. The held-back response is then
// passed on whole (also past 5 MiB), or dropped and replaced by the error
// page (or a redirect) of verdict handling. Nothing reaches the client before
// the decision, so a blocked response is never sent in part. Sites without
// the flag stream through untouched: the filter removes itself on its first
// call.
//
// The filter context is a transaction record of its own (transaction.h),
// using its response fields. The rule loop and the holding back need no
// server and live in the engine library; qm_res1 is the thin filter glue.
#pragma once

#include <httpd.h>
#include <apr_buckets.h>
#include <util_filter.h>

#include "engine/config/config_model.h"
#include "engine/inspection/rule_eval.h"
#include "engine/inspection/transaction.h"

extern "C" {

// The output filter function of "BW_FILTER".
apr_status_t qm_res1(ap_filter_t* f, apr_bucket_brigade* bb);

// Evaluates the serving site's response rules: FILTER_DENY, FILTER_NONE or
// FILTER_ALLOW.
int filter_response(char* response_data, const char* status, ssites_t* site_list, char* host1, request_rec* r);

int response_check_all_rules(request_rec* r, sec_t* sec);
int response_check_one_rule(request_rec* r, sec_t* sec);
int response_check_one_search(request_rec* r, sec_t* sec);
int response_check_one_location(request_rec* r, sec_t* sec);

}  // extern "C"

namespace bw::inspection {

// Bytes of a response body that are inspected; larger bodies pass on whole.
constexpr apr_size_t kResponseInspectLimit = 5242880;

// Moves every bucket of `bb` into ctx->of_brigade, set aside for the
// lifetime of `pool`, and adds the data lengths to ctx->resbody_length.
// Buckets of unknown length (pipes, sockets) are read to learn it; one that
// fails to read is dropped, the rest is still held. True once the
// end-of-stream bucket has been seen.
bool hold_response(buffer_rec* ctx, apr_bucket_brigade* bb, apr_pool_t* pool);

// The first kResponseInspectLimit bytes of the held response as a
// NUL-terminated text in `pool` (ctx->resbody_data); ctx->resbody_length
// becomes the number of bytes copied.
char* response_text(buffer_rec* ctx, apr_pool_t* pool);

}  // namespace bw::inspection
