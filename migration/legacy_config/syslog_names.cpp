// Syslog name tables. The numbers are those of <syslog.h> on Linux
// (facilities already shifted left by three), written out so that the files
// produced do not depend on the build machine's headers.
#include "migration/legacy_config/syslog_names.h"

#include <cstring>

namespace {

struct SyslogName {
  const char* name;
  int value;
};

constexpr SyslogName kFacilities[] = {
    {"LOG_AUTH", 32},    {"LOG_CRON", 72},    {"LOG_DAEMON", 24},  {"LOG_FTP", 88},
    {"LOG_KERN", 0},     {"LOG_LPR", 48},     {"LOG_MAIL", 16},    {"LOG_NEWS", 56},
    {"LOG_SYSLOG", 40},  {"LOG_USER", 8},     {"LOG_UUCP", 64},    {"LOG_LOCAL0", 128},
    {"LOG_LOCAL1", 136}, {"LOG_LOCAL2", 144}, {"LOG_LOCAL3", 152}, {"LOG_LOCAL4", 160},
    {"LOG_LOCAL5", 168}, {"LOG_LOCAL6", 176}, {"LOG_LOCAL7", 184},
};

constexpr SyslogName kLevels[] = {
    {"LOG_EMERG", 0},   {"LOG_ALERT", 1},  {"LOG_CRIT", 2}, {"LOG_ERR", 3},
    {"LOG_WARNING", 4}, {"LOG_NOTICE", 5}, {"LOG_INFO", 6}, {"LOG_DEBUG", 7},
};

template <size_t N>
const char* name_of(const SyslogName (&table)[N], int number) {
  for (const SyslogName& entry : table) {
    if (entry.value == number) return entry.name;
  }
  return "UNKNOWN";
}

template <size_t N>
int value_of(const SyslogName (&table)[N], const char* name) {
  if (name == nullptr) return -1;
  for (const SyslogName& entry : table) {
    if (std::strcmp(entry.name, name) == 0) return entry.value;
  }
  return -1;
}

}  // namespace

const char* get_syslog_facility_name(int number) { return name_of(kFacilities, number); }
const char* get_syslog_level_name(int number) { return name_of(kLevels, number); }
int get_syslog_facility_value(const char* name) { return value_of(kFacilities, name); }
int get_syslog_level_value(const char* name) { return value_of(kLevels, name); }
