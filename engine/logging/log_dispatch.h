// The log dispatcher: hands a finished event to every channel that is on
// (syslog, the attack-log database, the remote log) and free-form lines to
// syslog and the file log.
//
// The channel switches are per process. The database channel is on from
// start-up; syslog is decided per event from the event's site; nothing in
// the engine switches the file log or the remote log on.
#pragma once

#include "engine/logging/event_record.h"

#include <sys/types.h>

struct ssites_t;

extern "C" {

extern int need_sqlite_log;
extern int need_syslog_log;
extern int need_log;
extern int need_remote_log;

// Result bits of the start-up.
enum { LOG_INIT_SQLITE_FAILED = 0x2, LOG_INIT_SYSLOG_FAILED = 0x8 };

// Start-up of all channels in the parent (site_index 0); bit set of failures.
int velmont_all_logs_init(struct ssites_t* site_list, const char* db_name, int site_index);
// Writes one event; the database insert's result (or the send's, when the
// remote channel is on).
int velmont_all_logs_event_write(event_log_t* e, struct ssites_t* site_list, int site_index);
// One formatted line tagged with tag to the file log and syslog, as far as
// they are on.
void velmont_all_logs_write(const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
// Syslog switch and priority for site index.
void need_syslog_check(struct ssites_t* site_list, int index);

// The uid and gid httpd's children run as; provided by the module's glue
// (absent in programs without httpd). 0 when known.
int bw_server_user_ids(uid_t* uid, gid_t* gid) __attribute__((weak));

}  // extern "C"

namespace bw::logdispatch {

// A site's syslog settings as the dispatcher needs them.
struct SyslogChoice {
  bool enabled = false;  // engine on and the site asks for syslog
  int facility = 0;      // syslog facility code (a multiple of 8)
  int severity = 0;      // syslog level
};

// The dispatcher's work once the site's choice is known.
int start(const char* db_name, const SyslogChoice& site);
void choose_syslog(const SyslogChoice& site);
int write_event(event_log_t* e);

// Gives the database file and its journal companions to uid/gid, so that
// server children can write what the root parent created. 0 or -1.
int hand_database_to(const char* db_name, uid_t uid, gid_t gid);

}  // namespace bw::logdispatch
