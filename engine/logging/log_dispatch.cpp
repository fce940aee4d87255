// The log dispatcher, free of the configuration model: what to do once the
// site's syslog choice is known.
#include "engine/logging/log_dispatch.h"

#include "engine/logging/attack_log.h"
#include "engine/logging/file_log.h"
#include "engine/logging/remote_log.h"
#include "engine/logging/syslog_channel.h"

#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

extern "C" {

int need_sqlite_log = 0;
int need_syslog_log = 0;
int need_log = 0;
int need_remote_log = 0;

void velmont_all_logs_write(const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  if (need_log) {
    va_list copy;
    va_copy(copy, args);
    httpd_writelog_vstandalone(tag, fmt, copy);
    va_end(copy);
  }
  if (need_syslog_log) velmont_vsyslog(tag, fmt, args);
  va_end(args);
}

}  // extern "C"

namespace bw::logdispatch {
namespace {

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

// Hands the database to the server's user when running as root in httpd.
void hand_to_server_user(const char* db_name) {
  uid_t uid = 0;
  gid_t gid = 0;
  if (geteuid() == 0 && bw_server_user_ids != nullptr && bw_server_user_ids(&uid, &gid) == 0)
    hand_database_to(db_name, uid, gid);
}

}  // namespace

int hand_database_to(const char* db_name, uid_t uid, gid_t gid) {
  int rc = 0;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    const std::string path = std::string(db_name) + suffix;
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;  // companions exist only at times
    // Never through a symbolic link: the directory belongs to the server's
    // user, and a link planted there must not hand root's files to it.
    if (lchown(path.c_str(), uid, gid) != 0) {
      std::fprintf(stderr, "Cannot give '%s' to the server user, %s\n", path.c_str(),
                   std::strerror(errno));
      std::fflush(stderr);
      rc = -1;
    }
  }
  return rc;
}

void choose_syslog(const SyslogChoice& site) {
  need_syslog_log = site.enabled ? 1 : 0;
  if (site.enabled) velmont_syslog_set_priority(site.facility, site.severity);
}

int start(const char* db_name, const SyslogChoice& site) {
  need_log = 0;
  need_sqlite_log = 1;
  need_syslog_log = site.enabled ? 1 : 0;
  int result = 0;
  if (velmont_sqlite3_open(db_name) != 0) {
    result |= LOG_INIT_SQLITE_FAILED;
  } else {
    hand_to_server_user(db_name);
  }
  // The parent keeps no connection for its children to inherit; each opens
  // its own at its first insert.
  velmont_sqlite3_close();
  if (velmont_syslog_init_log(site.facility, site.severity, LOG_CONS | LOG_NOWAIT) != 0)
    result |= LOG_INIT_SYSLOG_FAILED;
  return result;
}

// A failed attack-log insert is reported when inserts start failing and
// again only after one has succeeded: a read-only or full log directory
// would otherwise put one line per blocked request into the error log.
namespace {
void note_insert_result(int rc) {
  static bool failing = false;
  if (rc == SQLITE_OK) {
    failing = false;
    return;
  }
  if (failing) return;
  failing = true;
  std::fprintf(stderr, "Cannot store events in the attack log (%d): %s\n", rc, velmont_sqlite3_errmsg());
  std::fflush(stderr);
}
}  // namespace

int write_event(event_log_t* e) {
  if (e == nullptr) return -1;
  velmont_all_logs_write(e->site, "[%s] %s \n", or_empty(e->ip_tolog), or_empty(e->filter_msg));
  int rc = 0;
  if (need_sqlite_log) {
    rc = velmont_sqlite3_insert_into_log_table(&e->event);
    note_insert_result(rc);
  }
  if (need_remote_log) rc = velmont_sqlite3_send_log(&e->event);
  return rc;
}

}  // namespace bw::logdispatch
