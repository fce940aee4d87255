#include "engine/config/profile_watch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <ctime>

namespace bw::config {
namespace {

// Every kind of change to a file or to the folder's list of files.
constexpr uint32_t kEvents = IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE |
                             IN_DELETE | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr int64_t kSafetyNetMs = 1000;

int watch_fd = -1;
bool watching = false;
std::atomic<uint32_t> changes{0};
static_assert(std::atomic<uint32_t>::is_always_lock_free, "the signal handler increments it");

// Drains the queue (a full queue would stop reporting) and counts the
// change. Only async-signal-safe calls; errno is the interrupted code's.
void on_change_signal(int) {
  const int saved = errno;
  alignas(inotify_event) char events[4096];
  while (watch_fd >= 0 && ::read(watch_fd, events, sizeof events) > 0) {
  }
  changes.fetch_add(1, std::memory_order_relaxed);
  errno = saved;
}

// The coarse clock is read from memory the kernel maps into the process:
// no system call, unlike the precise clocks on some virtual machines.
int64_t now_ms() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool install_handler() {
  struct sigaction action {};
  action.sa_handler = on_change_signal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  return ::sigaction(SIGIO, &action, nullptr) == 0;
}

}  // namespace

bool watch_profile_folders(const std::vector<std::string>& folders) {
  stop_watching_profile_folders();
  const int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return false;
  bool ok = install_handler();
  for (const std::string& folder : folders)
    ok = ok && ::inotify_add_watch(fd, folder.c_str(), kEvents) >= 0;
  // The kernel sends SIGIO to this process whenever an event is queued.
  ok = ok && ::fcntl(fd, F_SETOWN, ::getpid()) == 0 && ::fcntl(fd, F_SETFL, O_NONBLOCK | O_ASYNC) == 0;
  if (!ok) {
    ::close(fd);
    return false;
  }
  watch_fd = fd;
  changes.fetch_add(1, std::memory_order_relaxed);  // marks taken before the watch are stale
  watching = true;
  return true;
}

void stop_watching_profile_folders() {
  watching = false;
  if (watch_fd < 0) return;
  const int fd = watch_fd;
  watch_fd = -1;
  ::close(fd);
}

WatchMark profile_watch_mark() {
  WatchMark mark;
  mark.watching = watching;
  if (!mark.watching) return mark;
  mark.changes = changes.load(std::memory_order_relaxed);
  mark.taken_ms = now_ms();
  return mark;
}

bool profile_folders_unchanged_since(const WatchMark& mark) {
  if (!watching || !mark.watching) return false;
  if (changes.load(std::memory_order_relaxed) != mark.changes) return false;
  const int64_t age = now_ms() - mark.taken_ms;
  return age >= 0 && age < kSafetyNetMs;
}

}  // namespace bw::config
