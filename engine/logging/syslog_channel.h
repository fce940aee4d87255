// The syslog channel: one line per event under the identity "Brakewell",
// at the priority of the site the event belongs to.
//
// The system calls go through a small sink so that tests can receive the
// lines themselves instead of writing to the machine's system log.
#pragma once

#include <cstdarg>

extern "C" {

extern int priority;  // facility | severity of the lines being written

// Opens the system log with facility as default; always 0.
int velmont_syslog_init_log(int facility, int severity, int options);
void velmont_syslog_set_priority(int facility, int severity);
// "<tag> " followed by the formatted message, cut at 4096 bytes.
void velmont_vsyslog(const char* tag, const char* fmt, va_list args);
void velmont_syslog(const char* tag, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

}  // extern "C"

namespace bw::syslogsink {

struct Sink {
  void (*open)(const char* ident, int options, int facility);
  void (*write)(int priority, const char* line);
};

// The system's openlog/syslog.
Sink system_sink();
// Replaces the sink (tests); returns the one it replaces.
Sink set_sink(const Sink& replacement);
// The sink in use.
const Sink& sink();

}  // namespace bw::syslogsink
