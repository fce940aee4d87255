// Where rule evaluation and verdict handling hand their events, and the
// stand-in for request-flood protection until session protection is built.
#include "engine/core/globals.h"
#include "engine/config/config_model.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"

// Weak references: the engine links them from the logging library; a
// program built without it (a unit test) simply logs nothing.
extern "C" {
__attribute__((weak)) int velmont_all_logs_event_write(event_log_t* e, ssites_t* site_list, int site_index);
__attribute__((weak)) void write_skip_to_log(const char* host1);
}

namespace bw::inspection {

static void dispatch_event() {
  if (velmont_all_logs_event_write) velmont_all_logs_event_write(event_log, &site_list, velmont_site_index);
}
static void dispatch_skip(const char* host) {
  if (write_skip_to_log) write_skip_to_log(host);
}
EventWriter write_event = dispatch_event;
SkipWriter write_skip = dispatch_skip;

}  // namespace bw::inspection

// Replaced by session protection's definition when it is linked in: until
// then no client is ever over its rate.
extern "C" __attribute__((weak)) int check_session_per_site(conn_rec*) { return 0; }
