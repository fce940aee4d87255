// Crash reports of server children; see crash_diagnostics.h.
#include "engine/core/crash_diagnostics.h"

#include <execinfo.h>
#include <ucontext.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "engine/core/velmont_paths.h"
#include "engine/logging/event_record.h"

extern "C" {
FILE* bt_file = nullptr;
int bt_fd = -1;
}

namespace bw::crash {
namespace {

constexpr int kMaxFrames = 1000;
constexpr int kHandledSignals[] = {SIGILL, SIGABRT, SIGFPE, SIGSEGV};
constexpr int kNameWidth = 19;  // names are left-aligned in 19 columns

// Static so that a handler running on a nearly exhausted stack needs little.
void* frames[kMaxFrames];

void write_all(int fd, const char* data, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data += n;
    length -= static_cast<size_t>(n);
  }
}

void write_text(int fd, const char* text) { write_all(fd, text, std::strlen(text)); }

// Decimal digits of `value` into `out` (at least 21 bytes); returns length.
size_t format_unsigned(unsigned long value, char* out) {
  char reversed[24];
  size_t n = 0;
  do {
    reversed[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (size_t i = 0; i < n; ++i) out[i] = reversed[n - 1 - i];
  return n;
}

void write_unsigned(int fd, unsigned long value) {
  char digits[24];
  write_all(fd, digits, format_unsigned(value, digits));
}

// "<pid>: <name padded to 19>: "
void write_line_head(int fd, unsigned long pid, const char* name, const char* suffix) {
  write_unsigned(fd, pid);
  write_text(fd, ": ");
  size_t width = std::strlen(name) + std::strlen(suffix);
  write_text(fd, name);
  write_text(fd, suffix);
  for (; width < kNameWidth; ++width) write_all(fd, " ", 1);
  write_text(fd, ": ");
}

std::string& crash_file_path() {
  static std::string path;
  return path;
}

void* interrupted_instruction(void* ucontext) {
  if (ucontext == nullptr) return nullptr;
  const auto* context = static_cast<const ucontext_t*>(ucontext);
#if defined(__x86_64__)
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return reinterpret_cast<void*>(context->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return reinterpret_cast<void*>(context->uc_mcontext.pc);
#else
  (void)context;
  return nullptr;
#endif
}

// The log variables of the request, in report order.
size_t request_fields(DumpField* out) {
  const DumpField fields[] = {
      {"destination_url", destination_url}, {"request_method", request_method}, {"ip_tolog", ip_tolog},
      {"protocol", protocol},               {"host_tolog", host_tolog},         {"peer_ip", peer_ip},
      {"http_headers", http_headers},
  };
  size_t n = sizeof fields / sizeof fields[0];
  for (size_t i = 0; i < n; ++i) out[i] = fields[i];
  return n;
}

void dump_request(int fd) {
  DumpField fields[8];
  size_t n = request_fields(fields);
  write_dump(fd, static_cast<unsigned long>(getpid()), fields, n);
}

void open_crash_file() {
  if (bt_file != nullptr) fclose(bt_file);
  bt_file = nullptr;
  bt_fd = -1;
  crash_file_path() = bw::full_path("log/bt.txt");
  const char* path = crash_file_path().c_str();
  bt_file = std::fopen(path, "a");
  if (bt_file == nullptr) {
    int error = errno;
    std::fprintf(stderr, "Can't open '%s' - %s [errno=%d]\n", path, std::strerror(error), error);
    std::fflush(stderr);
    return;
  }
  bt_fd = fileno(bt_file);
}

}  // namespace

void write_dump(int fd, unsigned long pid, const DumpField* fields, size_t count) {
  write_text(fd, "DUMP GLOBALS START\n");
  for (size_t i = 0; i < count; ++i) {
    const char* text = fields[i].text != nullptr ? fields[i].text : "";
    size_t length = std::strlen(text);
    write_line_head(fd, pid, fields[i].name, "");
    write_text(fd, "'");
    write_all(fd, text, length);
    write_text(fd, "'\n");
    write_line_head(fd, pid, fields[i].name, "_LEN");
    write_unsigned(fd, length);
    write_text(fd, "\n");
  }
}

void write_backtrace(int fd, void* const* trace, int count) {
  write_text(fd, "=== BACKTRACE START ===\n");
  backtrace_symbols_fd(trace, count, fd);
  write_text(fd, "=== BACKTRACE END   ===\n");
}

}  // namespace bw::crash

extern "C" {

void print_backtrace(void* problem_addr, void* last_ip) {
  using bw::crash::frames;
  int count = backtrace(frames, bw::crash::kMaxFrames);
  if (count < 2) count = 2;
  frames[0] = problem_addr;
  frames[1] = last_ip;
  if (bt_fd >= 0) bw::crash::write_backtrace(bt_fd, frames, count);
  bw::crash::write_backtrace(STDERR_FILENO, frames, count);
}

void dump_globals(FILE* f) {
  if (f == nullptr) return;
  std::fflush(f);
  bw::crash::dump_request(fileno(f));
}

void bad_signal_handler(int signum, siginfo_t* siginfo, void* ucontext) {
  int saved_errno = errno;
  print_backtrace(siginfo != nullptr ? siginfo->si_addr : nullptr, bw::crash::interrupted_instruction(ucontext));
  // Straight to the descriptors: the stream functions take locks that the
  // interrupted code may hold.
  if (bt_fd >= 0) bw::crash::dump_request(bt_fd);
  bw::crash::dump_request(STDERR_FILENO);
  errno = saved_errno;
  // SA_RESETHAND has restored the default action. A fault repeats when the
  // handler returns; a signal sent by another process would not, so send it
  // again and die of it either way.
  signal(signum, SIG_DFL);
  raise(signum);
}

void init_print_backtrace(void) {
  struct sigaction action {};
  action.sa_sigaction = bad_signal_handler;
  action.sa_flags = SA_SIGINFO | SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int signum : bw::crash::kHandledSignals) sigaction(signum, &action, nullptr);
  // The first backtrace() loads the unwinder library, which is not safe
  // inside a signal handler: do it now.
  void* warm_up[2];
  backtrace(warm_up, 2);
  bw::crash::open_crash_file();
}

}  // extern "C"
