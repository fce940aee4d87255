// The output filter "BW_FILTER": hold back, inspect, then pass or replace.
//
// The filter collects brigades until the end-of-stream bucket (nothing is
// passed on before), then decides once and removes itself. A block replaces
// the held-back response by the error page; a redirect is answered with the
// 301 and its Location alone, through httpd's own error response.
#include <httpd.h>  // first: the other server headers need its types
#include <apr_buckets.h>
#include <apr_strings.h>
#include <http_protocol.h>
#include <http_request.h>
#include <util_filter.h>

#include "engine/blocking/error_page.h"
#include "engine/core/globals.h"
#include "engine/inspection/response_filter.h"

extern "C" int return_handling(int filter_rc, const char* host1, request_rec* r, ap_filter_t* f);

namespace {

using bw::inspection::hold_response;
using bw::inspection::response_text;

const ssite_t* serving_site() { return site_list.sites ? &site_list.sites[velmont_site_index] : nullptr; }

// The error page must not inherit what described the response it replaces
// (its encoding, range, validators, download name).
constexpr const char* kReplacedHeaders[] = {"Content-Encoding", "Content-Range",       "Content-Language",
                                            "Content-Location", "Content-MD5",         "Content-Disposition",
                                            "ETag",             "Last-Modified",       "Transfer-Encoding"};

void forget_replaced_representation(request_rec* r) {
  for (const char* name : kReplacedHeaders) {
    apr_table_unset(r->headers_out, name);
    apr_table_unset(r->err_headers_out, name);
  }
  r->content_encoding = nullptr;
  r->content_languages = nullptr;
}

// httpd's error path turns the error bucket into a 301 carrying the Location
// that verdict handling set, dropping the handler's other headers.
apr_status_t send_redirect(ap_filter_t* f) {
  request_rec* r = f->r;
  apr_bucket_brigade* bb = apr_brigade_create(r->pool, f->c->bucket_alloc);
  APR_BRIGADE_INSERT_TAIL(bb, ap_bucket_error_create(HTTP_MOVED_PERMANENTLY, nullptr, r->pool, f->c->bucket_alloc));
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(f->c->bucket_alloc));
  ap_pass_brigade(f->next, bb);
  return AP_FILTER_ERROR;
}

// The handler's end-of-stream bucket was held back with its response.
apr_status_t end_stream(ap_filter_t* f) {
  apr_bucket_brigade* bb = apr_brigade_create(f->r->pool, f->c->bucket_alloc);
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(f->c->bucket_alloc));
  return ap_pass_brigade(f->next, bb);
}

// The verdict on a complete response: the status of what was sent instead,
// or -1 (DECLINED) when the held-back response goes on.
int handle_response_verdict(ap_filter_t* f, int verdict, const char* host1) {
  request_rec* r = f->r;
  const ssite_t* site = serving_site();
  const bool redirect = site && (site->flags & SITE_REDIRECT_ON_BLOCK);
  const auto plan = bw::blocking::plan_verdict(verdict, testmode != 0, redirect);
  if (plan.outcome == bw::blocking::Outcome::kErrorPage) forget_replaced_representation(r);

  const int result = return_handling(verdict, host1, r, f);
  if (result == DECLINED) return DECLINED;
  if (result == HTTP_MOVED_PERMANENTLY) return send_redirect(f);
  if (result != APR_SUCCESS) return result;
  return end_stream(f);
}

}  // namespace

extern "C" apr_status_t qm_res1(ap_filter_t* f, apr_bucket_brigade* bb) {
  request_rec* r = f->r;
  const ssite_t* site = serving_site();
  if (site == nullptr || !(site->flags & SITE_CHECK_RESPONSE)) {
    ap_remove_output_filter(f);
    return ap_pass_brigade(f->next, bb);
  }
  if (APR_BRIGADE_EMPTY(bb)) return APR_SUCCESS;

  auto* ctx = static_cast<buffer_rec*>(f->ctx);
  if (ctx == nullptr) f->ctx = ctx = static_cast<buffer_rec*>(apr_pcalloc(r->pool, sizeof(buffer_rec)));
  if (!hold_response(ctx, bb, r->pool)) return APR_SUCCESS;

  ap_remove_output_filter(f);
  char* host1 = const_cast<char*>(apr_table_get(r->headers_in, "Host"));
  char* text = response_text(ctx, r->pool);
  const int verdict = filter_response(text, r->status_line, &site_list, host1, r);
  if (verdict != FILTER_NONE) {
    const int result = handle_response_verdict(f, verdict, host1);
    if (result != DECLINED) {
      apr_brigade_cleanup(ctx->of_brigade);  // the held-back response is dropped
      return result;
    }
  }
  return ap_pass_brigade(f->next, ctx->of_brigade);
}
