// Daily file log of the log dispatcher.
#include "engine/logging/file_log.h"

#include "engine/core/velmont_paths.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace bw::filelog {
namespace {

constexpr size_t kLineSize = 4096;
constexpr size_t kPathSize = 1024;

// Owns a descriptor and closes it when it goes out of scope. A negative value, as from a failed
// open, is left alone. Copying is deleted so that only one owner closes it.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string log_dir() { return bw::root_path("log/"); }

// Example: "../x" becomes ".._x", then "_._x" once the leading dot is replaced. An empty name
// stays empty.
std::string safe_name(const char* name) {
  std::string out = name != nullptr ? name : "velmont";
  for (char& c : out) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (!std::isalnum(u) && c != '.' && c != '-' && c != '_') c = '_';
  }
  if (!out.empty() && out[0] == '.') out[0] = '_';
  return out;
}

// The day part is the local month, day and two-digit year. A path that reaches 1024 bytes is cut
// to 1023.
std::string log_path(const char* name, time_t t) {
  char day[16];
  struct tm local {};
  localtime_r(&t, &local);
  std::strftime(day, sizeof day, "%m-%d-%y", &local);
  std::string path = log_dir() + safe_name(name) + "_" + day + ".log";
  if (path.size() >= kPathSize) path.resize(kPathSize - 1);
  return path;
}

// snprintf stops at 4095 bytes. A full buffer that lacks a line feed has its last byte replaced by
// one, keeping 4095 bytes; a shorter line gets one appended.
std::string format_line(const char* stamp, const char* line) {
  char buffer[kLineSize];
  std::snprintf(buffer, sizeof buffer, "[%s] %s", stamp, line != nullptr ? line : "");
  buffer[kLineSize - 1] = '\0';
  size_t len = std::strlen(buffer);
  if (len == 0 || buffer[len - 1] != '\n') {
    if (len == kLineSize - 1) {
      buffer[len - 1] = '\n';
    } else {
      buffer[len++] = '\n';
      buffer[len] = '\0';
    }
  }
  return std::string(buffer, len);
}

}  // namespace bw::filelog

extern "C" {

// Returns one shared static buffer that the next call overwrites. An empty or overlong result
// yields "".
const char* ht_time(time_t t, const char* fmt, int gmt) {
  static char buffer[80];
  struct tm parts {};
  if (gmt) {
    gmtime_r(&t, &parts);
  } else {
    localtime_r(&t, &parts);
  }
  if (std::strftime(buffer, sizeof buffer, fmt, &parts) == 0) buffer[0] = '\0';
  buffer[sizeof buffer - 1] = '\0';
  return buffer;
}

const char* genlogpath(const char* name) {
  static char path[1024];
  const std::string p = bw::filelog::log_path(name, time(nullptr));
  std::snprintf(path, sizeof path, "%s", p.c_str());
  return path;
}

// The file is opened anew for each line with O_APPEND, so a line written on a new day goes to that
// day's file. A short write returns -1.
int log_write_line(const char* name, const char* line) {
  bw::filelog::Fd fd(open(genlogpath(name), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
  if (fd.get() < 0) return -1;
  const std::string text =
      bw::filelog::format_line(ht_time(time(nullptr), "%d/%b/%Y:%H:%M:%S %z", 0), line);
  flock(fd.get(), LOCK_EX);
  const ssize_t written = write(fd.get(), text.data(), text.size());
  flock(fd.get(), LOCK_UN);
  return written == static_cast<ssize_t>(text.size()) ? 0 : -1;
}

// The message is cut to 4095 bytes before it is stamped.
int httpd_writelog_vstandalone(const char* name, const char* fmt, va_list args) {
  char message[4096];
  std::vsnprintf(message, sizeof message, fmt, args);
  return log_write_line(name, message);
}

int httpd_writelog_standalone(const char* name, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  const int rc = httpd_writelog_vstandalone(name, fmt, args);
  va_end(args);
  return rc;
}

}  // extern "C"
