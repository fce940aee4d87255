// Turning a verdict into the response: error page, redirect, or nothing
// (allow, test mode), and the event that goes with it.
//
// The deciding rules are plain functions in error_page.cpp; this file applies
// them to the request and writes the response.
#include <apr_buckets.h>
#include <apr_strings.h>
#include <apr_time.h>
#include <http_protocol.h>
#include <httpd.h>
#include <util_filter.h>

#include <cstring>
#include <ctime>

#include "engine/blocking/error_page.h"
#include "engine/blocking/return_handling.h"
#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/core/startup_settings.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"
#include "engine/logging/reference_id.h"

namespace {

using bw::blocking::Outcome;

const ssite_t* current_site() {
  return site_list.sites ? &site_list.sites[velmont_site_index] : nullptr;
}

// A rule's pause applies only to blocks that came from the rule loop; the
// rule is looked up among the response rules in the response phase.
void pause_if_rule_asks(const ssite_t* site, bool response_phase) {
  if (site == nullptr || rule_index < 0) return;
  const srule_t* rules = response_phase ? site->response_rules : site->request_rules;
  const size_t n = response_phase ? site->response_num : site->request_num;
  if (rules == nullptr || static_cast<size_t>(rule_index) >= n) return;
  const srule_t& rule = rules[rule_index];
  if ((rule.sec_action & SEC_ACTION_PAUSE) && rule.pause_elapse > 0)
    apr_sleep(static_cast<apr_interval_time_t>(rule.pause_elapse) * 1000);
}

// httpd knows no reason phrase for the engine's 600 and would send its
// status line for 500 instead; a status line of our own keeps the status.
void set_status(request_rec* r, int status) {
  r->status = status;
  const char* known = ap_get_status_line(status);
  if (known == nullptr || std::strncmp(known, apr_itoa(r->pool, status), 3) != 0)
    r->status_line = apr_psprintf(r->pool, "%d Request Blocked", status);
}

int send_error_page(request_rec* r, ap_filter_t* f, const char* host1) {
  set_status(r, static_cast<int>(filterstatus));
  apr_table_mergen(r->err_headers_out, "Cache-Control", "no-cache");
  ap_set_content_type(r, "text/html");
  r->connection->keepalive = AP_CONN_CLOSE;
  const char* page = expand_error_page(r, init_custom_error_page(r->pool), host1, reference_id);
  bw::substitute_reference_id(filter_msg, reference_id);
  if (f != nullptr) return qm_send_error_bucket(f, HTTP_FORBIDDEN, page);
  // Written as bytes, never as a format: '%' in a page reaches the client.
  ap_rwrite(page, static_cast<int>(std::strlen(page)), r);
  return DONE;
}

}  // namespace

extern "C" int return_handling(int filter_rc, const char* host1, request_rec* r, ap_filter_t* f) {
  sqlite_log_event_t& ev = event_log->event;
  filterstatus = static_cast<unsigned int>(check_legal_status(static_cast<int>(filterstatus)));
  get_uuid(reference_id, REFERENCE_ID_SIZE);
  ev.reference_id = reference_id;
  event_log->site = host1 ? host1 : "";

  const ssite_t* site = current_site();
  const bool redirect = site && (site->flags & SITE_REDIRECT_ON_BLOCK);
  const bw::blocking::VerdictPlan plan = bw::blocking::plan_verdict(filter_rc, testmode != 0, redirect);
  event_log->block_msg = plan.block_msg;
  if (plan.policy) ev.policy = plan.policy;
  if (filter_rc == FILTER_DENY && filterstatus == 0) filterstatus = bw::blocking::kBlockWithoutStatus;
  const bool from_rule_loop = bw::inspection::deny_from_rule_loop;
  bw::inspection::deny_from_rule_loop = false;

  int result = DECLINED;
  if (plan.outcome == Outcome::kRedirect) {
    apr_table_setn(r->headers_out, "Location", site->custom_error_page ? site->custom_error_page : "/");
    result = HTTP_MOVED_PERMANENTLY;
  } else if (plan.outcome == Outcome::kErrorPage) {
    result = send_error_page(r, f, host1 ? host1 : "");
  }
  if (plan.outcome != Outcome::kDeclined && from_rule_loop) pause_if_rule_asks(site, f != nullptr);

  ev.time = std::time(nullptr);
  event_log->filterstatus = static_cast<int>(filterstatus);
  if (logfilter == 1) bw::inspection::write_event();
  return result;
}

extern "C" apr_status_t qm_send_error_bucket(ap_filter_t* f, int status, const char* error) {
  request_rec* r = f->r;
  apr_bucket_brigade* bb = apr_brigade_create(r->pool, f->c->bucket_alloc);
  const size_t len = std::strlen(error);
  apr_table_setn(r->headers_out, "Content-Length", apr_psprintf(r->pool, "%" APR_SIZE_T_FMT, len));
  apr_brigade_write(bb, nullptr, nullptr, error, len);
  set_status(r, status);
  ap_set_content_type(r, "text/html");
  return ap_pass_brigade(f->next, bb);
}
