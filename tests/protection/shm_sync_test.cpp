// The shared segment's life (create, reuse, replace) and its lock between
// real processes: mutual exclusion, take-over from a killed holder, and
// children running as another user after the segment was handed to them.
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>

#include "tests/protection/private_table.h"

namespace bw::test {
namespace {

using protection::shm_sync_holder;

// Returns the exit status, or 128 plus the signal for a killed child, so a SIGKILLed holder gives
// 128 + 9 = 137.
int wait_exit_code(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(PrivateTable, FirstStartCreatesZeroedSegmentOfTableSizeWithModeFree) {
  ASSERT_EQ(create(), 0);
  struct shmid_ds ds = segment_status();
  // 1000 entries fill 16000 bytes; mode 0600 is the free state, and 0700 marks the lock as held.
  EXPECT_EQ(ds.shm_segsz, 16000u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(DoS_size(), 1000u);
  const unsigned char* bytes = static_cast<const unsigned char*>(shm_sync_addr());
  for (size_t i = 0; i < 16000; ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST_F(PrivateTable, SecondStartReusesSegmentAndKeepsLiveEntries) {
  ASSERT_EQ(create(), 0);
  int first_id = protection::shm_sync_segment_id();
  // The entry expires 600 s from now, so it is still live when the second start looks for it.
  DoS_t entry{time(nullptr) + 600, ipv4("10.1.2.3"), 5};
  ASSERT_NE(DoS_add_entry(&entry), nullptr);

  // Only the process's record of the segment is dropped; the segment itself stays, so the next
  // create finds it.
  protection::shm_sync_forget();  // as a restarted parent sees it
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(protection::shm_sync_segment_id(), first_id);
  EXPECT_NE(DoS_get_entry_addr(ipv4("10.1.2.3"), 5), nullptr);
}

TEST_F(PrivateTable, SegmentOfAnotherSizeIsReplacedByZeroedOne) {
  for (size_t old_entries : {500u, 2000u}) {  // smaller and larger than wanted
    SCOPED_TRACE(old_entries);
    ASSERT_EQ(create(old_entries), 0);
    // The 0xab fill means that zeros found later can only come from a new segment.
    std::memset(shm_sync_addr(), 0xab, old_entries * sizeof(DoS_t));
    int old_id = protection::shm_sync_segment_id();
    protection::shm_sync_forget();

    ASSERT_EQ(create(1000), 0);
    EXPECT_NE(protection::shm_sync_segment_id(), old_id);
    EXPECT_EQ(segment_status().shm_segsz, 16000u);
    struct shmid_ds gone {};
    // IPC_STAT on an id that has been removed fails with -1.
    EXPECT_EQ(shmctl(old_id, IPC_STAT, &gone), -1) << "old segment still exists";
    const unsigned char* bytes = static_cast<const unsigned char*>(shm_sync_addr());
    EXPECT_EQ(bytes[0], 0);
    EXPECT_EQ(bytes[15999], 0);
    shm_sync_fini();
  }
}

TEST_F(PrivateTable, CreationFailsWithoutKeyPath) {
  testing::internal::CaptureStderr();
  // The key path does not exist, so ftok fails. After that every table call must fail (null or -1)
  // rather than touch memory.
  EXPECT_EQ(DoS_init((root_ + "/missing").c_str(), kProjectId, 1000), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("ftok"), std::string::npos);
  EXPECT_EQ(DoS_addr(), nullptr);
  DoS_t entry{time(nullptr) + 60, ipv4("10.0.0.1"), 1};
  EXPECT_EQ(DoS_add_entry(&entry), nullptr);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.1"), 1), nullptr);
  EXPECT_EQ(shm_sync_lock(), -1);
}

TEST_F(PrivateTable, LockShowsInModeBitsAndRecordsHolder) {
  ASSERT_EQ(create(), 0);
  ASSERT_EQ(shm_sync_lock(), 0);
  EXPECT_EQ(segment_status().shm_perm.mode & 0777, 0700u);
  EXPECT_EQ(shm_sync_holder(), getpid());
  // A second lock by the current holder returns 0 at once instead of waiting for itself.
  EXPECT_EQ(shm_sync_lock(), 0) << "the holder asking again must not wait";
  ASSERT_EQ(shm_sync_unlock(), 0);
  EXPECT_EQ(segment_status().shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(shm_sync_holder(), 0);
  EXPECT_EQ(shm_sync_unlock(), -1) << "releasing a lock not held";
}

// Read-yield-write on a plain counter loses updates unless the lock excludes.
TEST_F(PrivateTable, LockExcludesConcurrentProcesses) {
  ASSERT_EQ(create(), 0);
  // The counter sits at the start of the segment. Being volatile, it is read and written in memory
  // on every round.
  auto* counter = static_cast<volatile long*>(shm_sync_addr());
  constexpr int kProcesses = 4, kRounds = 300;
  pid_t pids[kProcesses];
  for (pid_t& pid : pids) {
    pid = fork();
    if (pid == 0) {
      for (int i = 0; i < kRounds; ++i) {
        // Exit code 2 marks a failed lock and 3 a failed unlock, so a failure shows which step
        // went wrong.
        if (shm_sync_lock() != 0) _exit(2);
        long value = *counter;
        // Yielding between the read and the write widens the window in which an unexcluded writer
        // would overwrite another's increment.
        sched_yield();
        *counter = value + 1;
        if (shm_sync_unlock() != 0) _exit(3);
      }
      _exit(0);
    }
  }
  for (pid_t pid : pids) EXPECT_EQ(wait_exit_code(pid), 0);
  // 4 processes × 300 rounds each must give exactly 1200.
  EXPECT_EQ(*counter, kProcesses * kRounds);
}

TEST_F(PrivateTable, LockOfKilledHolderIsTakenOver) {
  ASSERT_EQ(create(), 0);
  int ready[2];
  // The child writes one byte only after it holds the lock, so the parent never inspects the lock
  // before it is taken.
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    if (shm_sync_lock() != 0) _exit(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    // pause keeps the holder alive and holding until the parent kills it.
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  EXPECT_EQ(shm_sync_holder(), holder);
  kill(holder, SIGKILL);
  EXPECT_EQ(wait_exit_code(holder), 128 + SIGKILL);
  // The held mode lives in the segment and outlasts the process, so only the next locker can
  // notice the dead holder.
  EXPECT_EQ(segment_status().shm_perm.mode & 0777, 0700u) << "a dead holder leaves the mode held";

  // The wait limit is 30 s but the takeover must finish under 10 s, so the lock has to detect the
  // dead holder rather than wait out the limit.
  protection::set_lock_wait_limit_ms(30000);
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(shm_sync_lock(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_EQ(shm_sync_holder(), getpid());
  EXPECT_EQ(shm_sync_unlock(), 0);
  close(ready[0]);
  close(ready[1]);
}

TEST_F(PrivateTable, LiveHolderMakesWaiterGiveUpAfterLimitWithoutFreeingIt) {
  ASSERT_EQ(create(), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t holder = fork();
  if (holder == 0) {
    if (shm_sync_lock() != 0) _exit(1);
    char byte = 1;
    if (write(ready[1], &byte, 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char byte = 0;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  protection::set_lock_wait_limit_ms(50);
  // With a 50 ms limit, a live holder makes the lock fail. The unlock that follows must also fail,
  // because this process never held the lock.
  EXPECT_EQ(shm_sync_lock(), -1);
  EXPECT_EQ(shm_sync_unlock(), -1);
  EXPECT_EQ(shm_sync_holder(), holder) << "a failed waiter must not release the holder's lock";
  kill(holder, SIGKILL);
  wait_exit_code(holder);
  // The limit is reset so that later tests in this process do not inherit 50 ms.
  protection::set_lock_wait_limit_ms(5000);
  close(ready[0]);
  close(ready[1]);
}

// The parent creates the segment as root; children run as the server user.
TEST_F(PrivateTable, ChildRunningAsHandedOverUserAttachesAndLocks) {
  // Only root can switch the child to another user.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to change user";
  constexpr uid_t kNobody = 65534;
  // The owner source decides which uid and gid the segment is given at creation; here both are
  // 65534.
  protection::set_ipc_owner_source([](protection::IpcOwner* owner) {
    owner->uid = kNobody;
    owner->gid = kNobody;
    return true;
  });
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(segment_status().shm_perm.uid, kNobody);
  EXPECT_EQ(segment_status().shm_perm.mode & 0777, 0600u);

  pid_t child = fork();
  if (child == 0) {
    // setgid must come first, because once the uid is no longer root the group change would be
    // refused. Exit codes 10 to 14 identify the step that failed.
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
    protection::shm_sync_forget();  // attach from scratch, as a fresh child would
    if (DoS_attach(root_.c_str(), kProjectId) != 0) _exit(11);
    DoS_t entry{time(nullptr) + 60, ipv4("192.0.2.7"), 3};
    if (DoS_add_entry(&entry) == nullptr) _exit(12);
    if (shm_sync_lock() != 0) _exit(13);
    _exit(shm_sync_unlock() == 0 ? 0 : 14);
  }
  EXPECT_EQ(wait_exit_code(child), 0);
  // The parent finds the child's entry through the shared segment.
  EXPECT_NE(DoS_get_entry_addr(ipv4("192.0.2.7"), 3), nullptr);
}

TEST_F(PrivateTable, AttachWithoutSegmentReportsOnceAndLeavesNoTable) {
  // After forget there is no segment for DoS_attach to find.
  protection::shm_sync_forget();
  testing::internal::CaptureStderr();
  EXPECT_EQ(DoS_attach(root_.c_str(), kProjectId), -1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("shmget failed"), std::string::npos) << err;
  // The first newline must be the last character, i.e. the failure is reported in exactly one
  // line.
  EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line: " << err;
  EXPECT_EQ(DoS_addr(), nullptr);
}

}  // namespace
}  // namespace bw::test
