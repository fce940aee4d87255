// Matching one text against the current search, and what a match records.
//
// A match fills the event record (message, pattern, matched text and
// offsets); a pass rule's match is logged right here with its own reference
// ID, because evaluation goes on and a later verdict would overwrite it.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/detection_match.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"
#include "engine/logging/reference_id.h"

regmatch_t pmatch;

namespace {

const char* or_empty(const char* s) { return s ? s : ""; }

int no_match(const sec_t* sec) { return sec->rule->operator_ == E_all ? FILTER_ALL_MISS : FILTER_NONE; }

void record_match(const char* data, const sec_t* sec) {
  sqlite_log_event_t& ev = event_log->event;
  std::snprintf(filter_msg, sizeof filter_msg, "%s|%s|%s\n", or_empty(host_tolog), or_empty(ev.category),
                or_empty(ev.subcategory));
  event_log->filter_msg = filter_msg;
  ev.matched_pattern = or_empty(sec->search->pattern);
  const char* text = pci_compliance ? "" : data;
  ev.text = text;
  matching_data = text;
  ev.text_len = static_cast<uint32_t>(std::strlen(text));
  if (sec->search->inverse) {
    ev.match_start = ev.match_end = -1;
  } else {
    ev.match_start = static_cast<int32_t>(pmatch.rm_so);
    ev.match_end = static_cast<int32_t>(pmatch.rm_eo);
  }
}

void log_pass(const sec_t* sec) {
  sqlite_log_event_t& ev = event_log->event;
  get_uuid(reference_id, REFERENCE_ID_SIZE);
  ev.time = std::time(nullptr);
  event_log->filterstatus = static_cast<int>(filterstatus);
  ev.reference_id = reference_id;
  event_log->site = or_empty(sec->host);
  event_log->block_msg = "passed";
  bw::substitute_reference_id(filter_msg, reference_id);
  ev.policy = "Pass";
  if (logfilter) bw::inspection::write_event();
}

// The pattern shown for a detector's match: the detector and its reason.
char detector_pattern[128];

// A search that transforms its text or decides with a detector. The event
// shows the text as examined, so that the offsets point into it.
int check_with_detection(const char* data, const sec_t* sec) {
  const ssearch_t& search = *sec->search;
  // A text the prefilter rules out comes out of the transformations as it
  // went in, and the pattern cannot match it there either.
  if (search.detector == DETECTOR_NONE && !search.inverse &&
      !bw::prefilter::may_match(sec->site, sec->rule, &search, data))
    return no_match(sec);
  const bw::inspection::DetectionMatch m = bw::inspection::examine(data, search, true, sec->site, sec->rule);
  if (m.found == static_cast<bool>(sec->search->inverse)) return no_match(sec);
  pmatch.rm_so = static_cast<regoff_t>(m.start);
  pmatch.rm_eo = static_cast<regoff_t>(m.end);
  record_match(m.text, sec);
  if (sec->search->detector != DETECTOR_NONE) {
    std::snprintf(detector_pattern, sizeof detector_pattern, "detector %s: %s",
                  bw::inspection::detector_name(sec->search->detector), m.reason);
    event_log->event.matched_pattern = detector_pattern;
  }
  const int v = filter_action(sec->rule->action);
  if (v == FILTER_PASS) log_pass(sec);
  return v;
}

}  // namespace

extern "C" int filter_action(e_action_t action) {
  switch (action) {
    case E_deny: return FILTER_DENY;
    case E_allow: return FILTER_ALLOW;
    case E_skip_category: return FILTER_SKIP;
    case E_pass: return FILTER_PASS;
    case E_skip_group: return FILTER_SKIP;
  }
  return FILTER_NONE;
}

extern "C" int check_sec(const char* data, const sec_t* sec) {
  if (data == nullptr) return no_match(sec);
  if (bw::inspection::uses_detection(*sec->search)) return check_with_detection(data, sec);
  // The prefilter answers only "cannot match", which regexec would have said.
  const bool found = bw::prefilter::may_match(sec->site, sec->rule, sec->search, data) &&
                     regexec_velmont(&sec->search->compiled, data, 1, &pmatch, 0) == 0;
  if (found == static_cast<bool>(sec->search->inverse)) return no_match(sec);
  record_match(data, sec);
  const int v = filter_action(sec->rule->action);
  if (v == FILTER_PASS) log_pass(sec);
  return v;
}

extern "C" int check_args(const args_t* args, const sec_t* sec) {
  if (args == nullptr) return FILTER_NONE;
  int last = FILTER_NONE;
  for (size_t i = 0; i < args->num; ++i) {
    last = check_sec(args->ptrs[i], sec);
    if (last == FILTER_DENY || last == FILTER_ALLOW) return last;
  }
  return last;
}
