// The daily file log: one text file per name (a site) and day under the
// log directory, lines stamped with the local time and written whole under
// an exclusive flock so concurrent server processes do not interleave.
//
// The name comes from the client's Host header, so it is reduced to safe
// characters before it becomes part of a path.
#pragma once

#include <cstdarg>
#include <ctime>
#include <string>

extern "C" {

int httpd_writelog_standalone(const char* name, const char* fmt, ...)
    __attribute__((format(printf, 2, 3)));
int httpd_writelog_vstandalone(const char* name, const char* fmt, va_list args);
// 0, or -1 when the file cannot be opened.
int log_write_line(const char* name, const char* line);
// Path of today's file for name ("velmont" when null); static buffer.
const char* genlogpath(const char* name);
// t formatted with fmt in local time (gmt: UTC); static buffer.
const char* ht_time(time_t t, const char* fmt, int gmt);

}  // extern "C"

namespace bw::filelog {

// The log directory, ending in '/': "<VELMONT_ROOT>/log/".
std::string log_dir();

// Path of the file for name on the local day of t.
std::string log_path(const char* name, time_t t);

// name with everything but letters, digits, '.', '-' and '_' replaced by
// '_', and a leading '.' too, so that it stays one file name in the
// log directory.
std::string safe_name(const char* name);

// "[stamp] line", cut to 4095 bytes and ending in a line feed.
std::string format_line(const char* stamp, const char* line);

}  // namespace bw::filelog
