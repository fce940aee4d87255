// A client table on a private key: a temporary directory stands in for the
// installation root, so no test ever touches a real segment. The segment and
// semaphore made here are removed by id when the fixture ends.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "engine/protection/dos_table.h"
#include "engine/protection/shm_sync.h"

namespace bw::test {

constexpr int kProjectId = 7815;

class PrivateTable : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/bw-protection-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
  }
  void TearDown() override {
    shm_sync_fini();
    // Whatever a failed test left on the private key goes too.
    key_t k = key();
    if (k != -1) {
      int shm = shmget(k, 0, 0);
      if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
      int sem = semget(k, 0, 0);
      if (sem >= 0) semctl(sem, 0, IPC_RMID);
    }
    bw::protection::set_ipc_owner_source(nullptr);
    rmdir(root_.c_str());
  }

  int create(size_t entries = 1000) { return DoS_init(root_.c_str(), kProjectId, entries); }

  key_t key() const { return ftok(root_.c_str(), kProjectId); }

  struct shmid_ds segment_status() const {
    struct shmid_ds ds {};
    shmctl(bw::protection::shm_sync_segment_id(), IPC_STAT, &ds);
    return ds;
  }

  std::string root_;
};

inline in_addr ipv4(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}

}  // namespace bw::test
