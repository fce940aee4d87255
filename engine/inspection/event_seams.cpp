// Where rule evaluation hands its events, skip decisions and the flood
// check: the logging and session-protection entry points, reached through
// pointers that tests and the benchmark may redirect.
#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"
#include "engine/logging/log_dispatch.h"
#include "engine/logging/reference_id.h"
#include "engine/protection/session_protection.h"

namespace bw::inspection {
namespace {

void dispatch_event() { velmont_all_logs_event_write(event_log, &site_list, velmont_site_index); }
void dispatch_skip(const char* host) { write_skip_to_log(host); }
int session_check(conn_rec* c) { return check_session_per_site(c); }

}  // namespace

EventWriter write_event = dispatch_event;
SkipWriter write_skip = dispatch_skip;
FloodCheck flood_check = session_check;

}  // namespace bw::inspection
