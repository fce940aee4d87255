// Faults injected while a real prefork server is under load: its profile
// replaced, truncated or made unreadable, the attack-log directory made
// read-only, the shared client table removed, children killed. Each time
// the server must go on serving with the profile it holds, lose no event
// that could be stored, and report the fault without flooding the log.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "robust_support.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;
constexpr int kChildren = 4;
constexpr int kClientThreads = 4;

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class FaultUnderLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpdOptions options;
    options.children = kChildren;
    httpd_ = std::make_unique<Httpd>(options);
    write_robust_profiles(*httpd_);
    std::string why;
    ASSERT_TRUE(httpd_->start(&why)) << why;
    ASSERT_TRUE(serving(*httpd_));
  }
  void TearDown() override {
    const key_t key = ftok(httpd_->root().c_str(), 7815);
    httpd_.reset();
    // The harness removes the table it knows; a test that removed it
    // early may leave the semaphore of its key.
    if (key != -1) {
      int sem = semget(key, 0, 0);
      if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
  }
  void start_load() { load_ = std::make_unique<Load>(httpd_->port(), kClientThreads); }
  // Stops the load and checks what every fault must leave intact. A child
  // ended between storing its event and answering leaves a row without a
  // response: `unanswered` bounds how many such rows a fault may leave.
  void finish_load(int unanswered = 0) {
    load_->stop();
    EXPECT_TRUE(serving(*httpd_)) << "server no longer answers";
    EXPECT_GT(load_->sent(), 100) << "the load never got going";
    EXPECT_EQ(crash_lines(*httpd_), "");
    const int rows = attack_log_rows(*httpd_);
    EXPECT_GE(rows, load_->blocked()) << httpd_->error_log();
    EXPECT_LE(rows, load_->blocked() + unanswered) << httpd_->error_log();
    EXPECT_EQ(lost_events(*httpd_, *load_).size(), 0u);
  }

  std::unique_ptr<Httpd> httpd_;
  std::unique_ptr<Load> load_;
};

// A damaged profile must never switch protection off: the children keep
// the rules they hold until a sound file arrives.
TEST_F(FaultUnderLoad, ProfileReplacedTruncatedOrUnreadable) {
  const std::string profile = default_profile_path(*httpd_);
  const std::string good = read_all(profile);
  start_load();
  std::this_thread::sleep_for(500ms);

  write_robust_profiles(*httpd_, "robust v2");  // a sound replacement is taken up
  std::this_thread::sleep_for(500ms);

  std::ofstream(profile, std::ios::binary | std::ios::trunc) << good.substr(0, good.size() / 2);
  std::this_thread::sleep_for(1s);
  replace_file(profile, good);
  std::this_thread::sleep_for(500ms);

  replace_file(profile, "");  // emptied
  std::this_thread::sleep_for(1s);
  replace_file(profile, good);
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(load_->failures(), 0) << load_->failure_examples();

  // A file the children cannot open leaves the configuration unavailable:
  // requests go uninspected (and must still be served) until it is readable.
  ASSERT_EQ(chmod(profile.c_str(), 0), 0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(chmod(profile.c_str(), 0644), 0);
  std::this_thread::sleep_for(500ms);
  const int missed_while_unreadable = load_->missed();
  std::this_thread::sleep_for(500ms);

  finish_load();
  EXPECT_EQ(load_->failures(), load_->missed()) << load_->failure_examples();
  EXPECT_EQ(load_->missed(), missed_while_unreadable) << "attacks passed after the profile was readable again";
  // Each damaged state is reported by each child once, not per request.
  const int reports = error_log_lines(*httpd_, "0.smf");
  EXPECT_GT(reports, 0) << "the damaged profile was never reported";
  EXPECT_LE(reports, 3 * 2 * kChildren) << httpd_->error_log();
}

TEST_F(FaultUnderLoad, AttackLogDirectoryReadOnly) {
  const std::string log_dir = httpd_->full_root() + "/log";
  start_load();
  std::this_thread::sleep_for(500ms);

  const auto read_only_from = std::chrono::steady_clock::now();
  ASSERT_EQ(chmod(log_dir.c_str(), 0555), 0);
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(chmod(log_dir.c_str(), 0755), 0);
  const auto read_only_until = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(1s);

  load_->stop();
  EXPECT_EQ(load_->failures(), 0) << load_->failure_examples();
  EXPECT_TRUE(serving(*httpd_));
  EXPECT_EQ(crash_lines(*httpd_), "");
  // Events of the read-only spell may be lost (SQLite cannot create its
  // journal); every other event is stored. A response is counted by when it
  // arrived, so allow for the request each client had in flight.
  const auto slack = 200ms;
  int lost_while_read_only = 0;
  for (const Load::Blocked& b : lost_events(*httpd_, *load_)) {
    const bool in_spell = b.at >= read_only_from && b.at <= read_only_until + slack;
    lost_while_read_only += in_spell;
    EXPECT_TRUE(in_spell) << b.reference_id << " lost "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(b.at - read_only_until).count()
                          << " ms after the directory became writable\n" << httpd_->error_log();
  }
  const int reports = error_log_lines(*httpd_, "attack log");
  if (lost_while_read_only > 0) {
    EXPECT_GT(reports, 0) << "lost events were never reported";
  }
  EXPECT_LE(reports, 2 * kChildren) << httpd_->error_log();
}

TEST_F(FaultUnderLoad, SharedMemorySegmentRemoved) {
  start_load();
  std::this_thread::sleep_for(500ms);
  const key_t key = ftok(httpd_->root().c_str(), 7815);
  const int segment = shmget(key, 0, 0);
  ASSERT_GE(segment, 0) << "no client table";
  ASSERT_EQ(shmctl(segment, IPC_RMID, nullptr), 0);
  std::this_thread::sleep_for(500ms);
  // New children attach after the removal.
  int ended = 0;
  for (int pid : httpd_->child_pids()) ended += kill(pid, SIGTERM) == 0;
  std::this_thread::sleep_for(1500ms);
  finish_load(ended);
  EXPECT_LE(load_->failures(), ended) << load_->failure_examples();
  EXPECT_LE(error_log_lines(*httpd_, "shm"), 2 * kChildren) << httpd_->error_log();
}

// A child killed at any point (even inside the client table's lock or an
// attack-log write) must not stall the others.
TEST_F(FaultUnderLoad, ChildrenKilled) {
  start_load();
  int kills = 0;
  for (int round = 0; round < 6; ++round) {
    std::this_thread::sleep_for(300ms);
    for (int pid : httpd_->child_pids()) {
      if (kill(pid, SIGKILL) == 0) ++kills;
    }
  }
  std::this_thread::sleep_for(1500ms);
  load_->stop();
  const int blocked = load_->blocked();
  EXPECT_TRUE(serving(*httpd_));
  EXPECT_EQ(crash_lines(*httpd_), "");
  // A child killed after storing its event but before answering leaves a
  // row without a response; nothing else may differ.
  const int rows = attack_log_rows(*httpd_);
  EXPECT_GE(rows, blocked);
  EXPECT_LE(rows, blocked + kills);
  // Only requests in flight at a kill may fail.
  EXPECT_LE(load_->failures(), kills) << load_->failure_examples();
  // After the kills every child serves again within the usual time.
  auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) EXPECT_EQ(http_get(httpd_->port(), kAttackTarget).status, 403);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
}

}  // namespace
}  // namespace bw::test
