// Crash reports of server children.
//
// Each child installs handlers for SIGILL, SIGABRT, SIGFPE and SIGSEGV and
// opens the crash file "<full root>/log/bt.txt" for appending when it starts.
// A fatal signal then leaves a symbolised stack trace and the log data of the
// request the child was handling in the crash file and on standard error (the
// server's error log). The handler runs once (SA_RESETHAND); afterwards the
// child dies of the original signal.
//
// Inside the handler only async-signal-safe calls are made: plain write(2)
// with hand-formatted numbers, and the C library's backtrace writer, whose
// unwinder is loaded at installation so that the handler never loads it.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdio>

extern "C" {

extern FILE* bt_file;  // the crash file, null when it could not be opened
extern int bt_fd;      // its descriptor, -1 when it could not be opened

// Installs the handlers, then opens the crash file.
void init_print_backtrace(void);
void bad_signal_handler(int signum, siginfo_t* siginfo, void* ucontext);
// Writes the stack trace with the faulting address and the interrupted
// instruction in place of the two innermost frames (the handler's own).
void print_backtrace(void* problem_addr, void* last_ip);
// Writes "DUMP GLOBALS START" and the request's log variables to `f`.
void dump_globals(FILE* f);

}  // extern "C"

namespace bw::crash {

struct DumpField {
  const char* name;
  const char* text;  // null is written as the empty text
};

// The request data block: per field a "'text'" line and a "_LEN" line, each
// prefixed by the pid. Uses write(2) only.
void write_dump(int fd, unsigned long pid, const DumpField* fields, size_t count);

// Marker lines around one symbolised line per frame. Uses write(2) and the
// C library's backtrace writer only.
void write_backtrace(int fd, void* const* frames, int count);

}  // namespace bw::crash
