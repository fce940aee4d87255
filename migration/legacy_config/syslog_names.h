// Syslog facility and level names as the legacy configuration writes them
// ("LOG_USER", "LOG_INFO"). Names compare exactly, case included.
#pragma once

// The table name of a number, or "UNKNOWN".
const char* get_syslog_facility_name(int number);
const char* get_syslog_level_name(int number);

// The number of a table name, or -1.
int get_syslog_facility_value(const char* name);
int get_syslog_level_value(const char* name);
