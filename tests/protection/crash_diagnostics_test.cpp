// Crash reports: each handled signal in a real child process, the report's
// text, a crash file that cannot be opened, and the request-data format.
#include "engine/core/crash_diagnostics.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/logging/event_record.h"

namespace bw::test {
namespace {

// A file that cannot be opened reads as an empty string, which then fails the count checks rather
// than the read.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Counts overlapping matches too, since each search resumes one past the last hit: "aa" occurs
// twice in "aaa".
size_t count_of(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

// Each case raises its signal through a real fault or call rather than raise(); noinline keeps
// this a call of its own. SIGILL and SIGABRT need no break because neither __builtin_trap nor
// abort returns. A signal not listed returns without crashing.
__attribute__((noinline)) void crash_with(int signum) {
  switch (signum) {
    case SIGSEGV: {
      // A volatile pointer to volatile int keeps the store to null from being removed, so the
      // write itself raises SIGSEGV.
      volatile int* volatile nowhere = nullptr;  // opaque to the optimiser: a real fault
      *nowhere = 1;
      break;
    }
    case SIGFPE: {
      // Both operands volatile: a constant numerator lets the compiler
      // replace the division by comparisons.
      volatile int numerator = 7, zero = 0;
      // The test loop expects SIGFPE from this integer division by zero.
      volatile int quotient = numerator / zero;
      (void)quotient;
      break;
    }
    case SIGILL:
      __builtin_trap();
    case SIGABRT:
      abort();
  }
}

// Each test gets a fresh temporary root holding a log folder, where the handler is expected to
// write log/bt.txt.
class CrashReport : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp fills in the X's in place, so root_ takes the created path from the same buffer.
    char pattern[] = "/tmp/bw-crash-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    ASSERT_EQ(mkdir((root_ + "/log").c_str(), 0755), 0);
  }
  // Removes only the two files the tests can create; rmdir fails quietly if anything else is left
  // behind.
  void TearDown() override {
    unlink((root_ + "/log/bt.txt").c_str());
    unlink((root_ + "/stderr.txt").c_str());
    rmdir((root_ + "/log").c_str());
    rmdir(root_.c_str());
  }

  // Runs `body` in a child whose standard error goes to stderr.txt and whose
  // full root is ours; returns the child's wait status.
  template <typename Body>
  int in_child(Body body, const std::string& full_root) {
    // The child runs the body and must die by a signal; _exit(0) after it marks a body that
    // returned instead.
    pid_t pid = fork();
    if (pid == 0) {
      rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);  // the deaths here are expected
      setenv("VELMONT_FULL_ROOT", full_root.c_str(), 1);
      // freopen "w" truncates, so each child's standard error starts empty. Exit code 99 is not a
      // signal status, so the caller's WIFSIGNALED check rejects it.
      FILE* err = freopen((root_ + "/stderr.txt").c_str(), "w", stderr);
      if (err == nullptr) _exit(99);
      body();
      // _exit skips the exit handlers and stdio flushing that the child inherited from the test
      // process.
      _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
  }

  std::string root_;
};

TEST_F(CrashReport, EachHandledSignalLeavesOneReportAndKillsTheChildWithIt) {
  for (int signum : {SIGSEGV, SIGFPE, SIGILL, SIGABRT}) {
    SCOPED_TRACE(strsignal(signum));
    // Removes the previous iteration's report, so each pass reads only the report of its own
    // signal.
    unlink((root_ + "/log/bt.txt").c_str());
    int status = in_child(
        [signum] {
          // destination_url is a char array: clearing it first makes strcat write the whole URL,
          // 26 characters, as the LEN line below expects.
          destination_url[0] = '\0';
          std::strcat(destination_url, "http://site.test/crash?x=1");
          request_method = "POST";
          ip_tolog = "192.0.2.10";
          protocol = "http";
          host_tolog = "site.test";
          peer_ip = "127.0.0.1";
          // A null pointer must be reported as '' with length 0, which the last two checks assert.
          http_headers = nullptr;  // no text yet
          init_print_backtrace();
          crash_with(signum);
        },
        root_);
    // Dying by the same signal shows the handler re-raises it after writing the report, instead of
    // exiting.
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), signum);

    // The crash file and standard error must each carry one complete report.
    for (const std::string& report : {read_file(root_ + "/log/bt.txt"), read_file(root_ + "/stderr.txt")}) {
      EXPECT_EQ(count_of(report, "=== BACKTRACE START ===\n"), 1u) << report;
      EXPECT_EQ(count_of(report, "=== BACKTRACE END   ===\n"), 1u) << report;
      EXPECT_EQ(count_of(report, "DUMP GLOBALS START\n"), 1u) << report;
      EXPECT_LT(report.find("=== BACKTRACE END"), report.find("DUMP GLOBALS START")) << report;
      // 10 is the length of "START ===\n", so frames begins just after the start marker and runs
      // up to the end marker.
      size_t frames_start = report.find("START ===\n") + 10;
      std::string frames = report.substr(frames_start, report.find("=== BACKTRACE END") - frames_start);
      // At least three newline-ended frame lines, and at least one hexadecimal address in
      // brackets.
      EXPECT_GE(count_of(frames, "\n"), 3u) << frames;
      EXPECT_NE(frames.find("[0x"), std::string::npos) << frames;
      // Names are padded to 19 columns; "destination_url" gets four spaces, and
      // "destination_url_LEN" is exactly 19.
      EXPECT_NE(report.find(": destination_url    : 'http://site.test/crash?x=1'\n"), std::string::npos) << report;
      EXPECT_NE(report.find(": destination_url_LEN: 26\n"), std::string::npos) << report;
      EXPECT_NE(report.find(": request_method     : 'POST'\n"), std::string::npos) << report;
      EXPECT_NE(report.find(": http_headers       : ''\n"), std::string::npos) << report;
      EXPECT_NE(report.find(": http_headers_LEN   : 0\n"), std::string::npos) << report;
    }
  }
}

TEST_F(CrashReport, SignalSentByAnotherProcessStillEndsTheChild) {
  int status = in_child(
      [] {
        init_print_backtrace();
        // A signal sent with kill has no faulting instruction to return to, so only the handler's
        // re-raise can end the child.
        kill(getpid(), SIGSEGV);
        pause();  // never reached when the handler re-raises
      },
      root_);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  EXPECT_EQ(count_of(read_file(root_ + "/log/bt.txt"), "DUMP GLOBALS START"), 1u);
}

// The child's full root points at a directory that does not exist, so the crash file cannot be
// opened.
TEST_F(CrashReport, UnopenableCrashFileIsReportedAndTraceStillGoesToStandardError) {
  const std::string missing = root_ + "/absent";
  int status = in_child(
      [] {
        init_print_backtrace();
        // After a failed open neither bt_fd nor bt_file may be set; exit code 3 is not a signal
        // status and fails the check below.
        if (bt_fd != -1 || bt_file != nullptr) _exit(3);
        crash_with(SIGSEGV);
      },
      missing);
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  std::string err = read_file(root_ + "/stderr.txt");
  // find() == 0 requires the open error to be the first text on standard error; errno 2 is ENOENT.
  EXPECT_EQ(err.find("Can't open '" + missing + "/log/bt.txt' - No such file or directory [errno=2]\n"), 0u) << err;
  EXPECT_NE(err.find("=== BACKTRACE START ===\n"), std::string::npos) << err;
  EXPECT_NE(err.find("DUMP GLOBALS START\n"), std::string::npos) << err;
}

// A 19-character name fills the padding exactly, so its _LEN line runs past the column. A null
// text prints as '' with length 0.
TEST(CrashDump, FieldLinesCarryPidPaddedNameTextAndLength) {
  const crash::DumpField fields[] = {{"protocol", "https"}, {"a_name_of_exactly19", "x"}, {"peer_ip", nullptr}};
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The dump is a few hundred bytes, small enough to fit in the pipe buffer, so it is written in
  // full before anything reads it.
  crash::write_dump(fds[1], 4242, fields, 3);
  close(fds[1]);
  std::string dump;
  char buffer[512];
  // Reads until read returns 0, which happens once the write end has been closed.
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) dump.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(dump,
            "DUMP GLOBALS START\n"
            "4242: protocol           : 'https'\n"
            "4242: protocol_LEN       : 5\n"
            "4242: a_name_of_exactly19: 'x'\n"
            "4242: a_name_of_exactly19_LEN: 1\n"
            "4242: peer_ip            : ''\n"
            "4242: peer_ip_LEN        : 0\n");
}

}  // namespace
}  // namespace bw::test
