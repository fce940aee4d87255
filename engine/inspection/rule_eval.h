// Request rule evaluation: the firewall's decision for a request.
//
// Two phases run the same rule loop over the site's request rules: the
// header phase (filter_request) with the query string as argument text, and
// the body phase (filter_post) with the captured body or its multipart
// summary. A phase first checks the request line (and the body) against the
// site's URL-encoding policy. The loop walks rules in order; a rule is a list
// of searches, a search one pattern at one location of the request; the first
// decisive text ends the rule. Matches fill the process-wide event record;
// pass and skip decisions are logged here, every other verdict goes back to
// the hook and on to verdict handling.
//
// check_sec and the header-text helpers are shared with response inspection.
#pragma once

#include <regex.h>

#include <vector>

#include <httpd.h>

#include "engine/config/config_model.h"
#include "engine/inspection/args_parser.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/transaction.h"

extern "C" {

// Verdict codes. The two phases return only DENY, NONE or ALLOW.
enum {
  FILTER_DENY = 0,
  FILTER_NONE = 1,
  FILTER_ALLOW = 2,
  FILTER_SKIP = 4,      // consumed by the rule loop
  FILTER_PASS = 5,      // logged as "Pass"; evaluation goes on
  FILTER_ALL_MISS = 7,  // a text of an E_all rule did not match; ends the rule
};

// Inspection context, built on the stack by each phase.
typedef struct sec_t {
  const ssite_t* site;          // serving profile slot
  const srule_t* rule;          // current rule
  const ssearch_t* search;      // current search
  const location_t* location;   // current location
  const char* host;             // reported with pass events
  const char* url_ok;           // normalized request line
  char* arg_str;                // argument text; may be null
  int xmlinit;                  // body parsed as XML
  int use_x_forwarded_for;
  const buffer_rec* mr;         // body phase: the transaction
  const char* status;           // response phase only
  const char* response_data;    // response phase only
} sec_t;

// Offsets of the last match.
extern regmatch_t pmatch;

int filter_request(request_rec* r, ssites_t* site_list);
int filter_post(char* post_data, ssites_t* site_list, const char* host, request_rec* r, buffer_rec* mr);

int request_check_all_rules(request_rec* r, sec_t* sec);
int request_check_one_rule(request_rec* r, sec_t* sec);
int request_check_one_search(request_rec* r, sec_t* sec);
int request_check_one_location(request_rec* r, sec_t* sec);

int check_sec(const char* data, const sec_t* sec);
int check_args(const args_t* args, const sec_t* sec);
int filter_action(e_action_t action);

// All headers as "Name:value\r\n" lines (mode 0 request, else response).
const char* get_all_headers(request_rec* r, int mode);
// Value of the first header whose name matches the pattern `name`
// (case-insensitive, unanchored); null for none or a bad pattern.
const char* get_one_header(request_rec* r, const char* name, int mode);

}  // extern "C"

namespace bw::inspection {

// The header phase after site selection: `host` is the selected site name.
int filter_request_for_site(request_rec* r, ssites_t* site_list, const char* host);

// True when the last FILTER_DENY of a phase came from a rule (including a
// request-flood block), so the rule's pause applies. Verdict handling reads
// and clears it; URL-encoding and request-size blocks leave it false.
extern bool deny_from_rule_loop;

// The split and normalized argument values of the running rule loop; set
// only while request_check_all_rules runs (null otherwise).
struct PhaseValues {
  bool ready;
  const char* arg_str;  // the text they were made from
  const args_t* args;
  bw::prefilter::TextGroupMemo memo{};  // what the values hold between them
  // What the phase's whole texts hold between them: the request line and
  // the argument text.
  bw::prefilter::TextGroupMemo whole_texts{};
  bw::prefilter::TextGroupMemo headers_text{};  // what the request headers text holds
  bw::prefilter::TextGroupMemo unparsed_uri{};  // what the URI as received holds
  bw::prefilter::TextGroupMemo form_values{};   // what a form body's values split before decoding hold
  bool plans_known;  // `plans` looked up for the loop's site
  bw::prefilter::RequestPlans plans;
  // Request header values found by name pattern in this loop: the header
  // table does not change while the rules run, and many rules name the same
  // few headers.
  struct HeaderLookup {
    const char* name;   // the pattern, as the location names it
    const char* value;  // get_one_header's answer, null for none
  };
  std::vector<HeaderLookup> header_lookups;
};
extern PhaseValues* phase_values;

// The request whose headers `http_headers` was built from, while nothing
// can have changed them since: the header hook's own rule loop. Each header
// value of that request is then a part of the text, so a literal the text
// lacks is lacking in every value. Null elsewhere, for later phases run
// after other modules had their turn with the headers.
extern const request_rec* headers_text_source;
class HeadersTextScope {
 public:
  explicit HeadersTextScope(const request_rec* r) { headers_text_source = r; }
  ~HeadersTextScope() { headers_text_source = nullptr; }
  HeadersTextScope(const HeadersTextScope&) = delete;
  HeadersTextScope& operator=(const HeadersTextScope&) = delete;
};

// How `site` decodes its request texts: its allowed bytes and whether it
// checks the URL encoding.
Decoding site_decoding(const ssite_t* site);

// The argument values of the running phase, split and normalized on first
// use; null when the phase has none (no argument text, or an XML body).
const args_t* phase_argument_values(request_rec* r, const sec_t* sec);

// Seams for tests and the benchmark: where matched events, skip decisions
// and the flood check go. They default to velmont_all_logs_event_write,
// write_skip_to_log and check_session_per_site.
using EventWriter = void (*)();
using SkipWriter = void (*)(const char* host);
using FloodCheck = int (*)(conn_rec*);
extern EventWriter write_event;
extern SkipWriter write_skip;  // write_skip_to_log
extern FloodCheck flood_check;

}  // namespace bw::inspection
