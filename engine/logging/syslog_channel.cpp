// Syslog channel of the log dispatcher.
#include "engine/logging/syslog_channel.h"

#include <syslog.h>

#include <cstdio>

namespace bw::syslogsink {
namespace {

void system_open(const char* ident, int options, int facility) { openlog(ident, options, facility); }
// The line is the argument of "%s", so a % inside a message is printed, not taken as a format.
void system_write(int prio, const char* line) { syslog(prio, "%s", line); }

// Starts as the system's openlog/syslog; set_sink swaps it.
Sink current = {system_open, system_write};

}  // namespace

Sink system_sink() { return {system_open, system_write}; }

Sink set_sink(const Sink& replacement) {
  const Sink old = current;
  current = replacement;
  return old;
}

const Sink& sink() { return current; }

}  // namespace bw::syslogsink

extern "C" {

// LOG_USER | LOG_NOTICE until velmont_syslog_set_priority or velmont_syslog_init_log sets it.
int priority = LOG_USER | LOG_NOTICE;

int velmont_syslog_init_log(int facility, int severity, int options) {
  velmont_syslog_set_priority(facility, severity);
  bw::syslogsink::sink().open("Brakewell", options, facility);
  return 0;
}

void velmont_syslog_set_priority(int facility, int severity) { priority = facility | severity; }

void velmont_vsyslog(const char* tag, const char* fmt, va_list args) {
  char line[4096];
  // snprintf returns the length it wanted, so a tag long enough to fill line makes used reach
  // sizeof line - 1 or more, and the message is then left out.
  int used = std::snprintf(line, sizeof line, "<%s> ", tag != nullptr ? tag : "");
  // A negative result, an encoding error, counts as an empty prefix.
  if (used < 0) used = 0;
  if (static_cast<size_t>(used) < sizeof line - 1)
    std::vsnprintf(line + used, sizeof line - used, fmt, args);
  bw::syslogsink::sink().write(priority, line);
}

void velmont_syslog(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  velmont_vsyslog(tag, fmt, args);
  va_end(args);
}

}  // extern "C"
