// Lets a server process skip examining its profile files while nothing in
// their folders has changed.
//
// Examining a file is a system call, and on virtual machines a system call
// costs microseconds: two per request are a tenth of what a small request
// costs the whole server. A watching process instead has the kernel signal
// it (inotify, signal-driven) the moment anything in the watched folders is
// written, replaced, touched or removed; the signal arrives before the
// process reads its next request, so a change is still seen by the very next
// request, as it is with a status call per request.
//
// As a safety net for changes the kernel does not report (a file reached
// through a symbolic link into another folder, a network file system, a
// program that took the signal over), a mark also expires one second after
// it was taken. A process that does not watch (the parent, tests, a folder
// that cannot be watched) never skips.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bw::config {

// What the watch knew when a file was examined; compared later.
struct WatchMark {
  bool watching = false;
  uint32_t changes = 0;
  int64_t taken_ms = 0;
};

// Starts watching `folders` in this process, replacing an earlier watch.
// False, and no watch, when any folder cannot be watched.
bool watch_profile_folders(const std::vector<std::string>& folders);

// Ends the watch (tests; a process that forks a child that must not watch).
void stop_watching_profile_folders();

// The mark to keep with a file examined now: take it before the status
// call, so that a change racing with the call is not lost.
WatchMark profile_watch_mark();

// Whether nothing can have changed in the watched folders since `mark`.
bool profile_folders_unchanged_since(const WatchMark& mark);

}  // namespace bw::config
