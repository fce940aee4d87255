// The fallback state: who says the store is gone or back, and who may try
// it again when, with an explicit clock; and that forked processes share it.
#include "engine/protection/shared_store_health.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace bw::test {
namespace {

using protection::kFirstRetryMs;
using protection::kLongestRetryMs;
using protection::note_store_failure;
using protection::note_store_success;
using protection::store_may_be_tried;
using protection::StoreHealth;
using protection::StoreTry;

TEST(StoreHealth, OnlyTheFirstFailureAndTheRetryThatSucceedsAreReported) {
  StoreHealth health;
  ASSERT_EQ(store_may_be_tried(&health, 1000), StoreTry::regular);
  EXPECT_FALSE(note_store_success(&health, StoreTry::regular)) << "up already: nothing to report";
  EXPECT_TRUE(note_store_failure(&health, 1000));
  EXPECT_FALSE(note_store_failure(&health, 1001)) << "a second process failing says nothing more";
  EXPECT_FALSE(note_store_success(&health, StoreTry::regular))
      << "a count under way before the failure does not end the outage";
  ASSERT_EQ(store_may_be_tried(&health, 1000 + kFirstRetryMs), StoreTry::retry);
  EXPECT_TRUE(note_store_success(&health, StoreTry::retry));
  EXPECT_FALSE(note_store_success(&health, StoreTry::retry));
  EXPECT_TRUE(note_store_failure(&health, 5000)) << "a new outage is reported again";
}

// While the store is down, one try at a time, after pauses that double up
// to the longest; the processes that find a try due but lose the claim
// count locally.
TEST(StoreHealth, RetriesAreSpacedByDoublingPausesAndClaimedByOneCaller) {
  StoreHealth health;
  long long now = 10000;
  ASSERT_TRUE(note_store_failure(&health, now));
  std::vector<long long> pauses;
  long long last_try = now;
  for (int tries = 0; tries < 7;) {
    now += 50;
    if (store_may_be_tried(&health, now) == StoreTry::none) continue;
    EXPECT_EQ(store_may_be_tried(&health, now), StoreTry::none) << "a second caller at the same moment";
    pauses.push_back(now - last_try);
    last_try = now;
    ++tries;
    EXPECT_FALSE(note_store_failure(&health, now));
  }
  EXPECT_EQ(pauses, (std::vector<long long>{kFirstRetryMs, 1000, 2000, 4000, kLongestRetryMs, kLongestRetryMs,
                                             kLongestRetryMs}));

  ASSERT_TRUE(note_store_success(&health, StoreTry::retry));
  EXPECT_EQ(store_may_be_tried(&health, now + 1), StoreTry::regular);
  ASSERT_TRUE(note_store_failure(&health, now + 2));
  EXPECT_EQ(store_may_be_tried(&health, now + 2 + kFirstRetryMs - 1), StoreTry::none)
      << "pauses start over after recovery";
  EXPECT_EQ(store_may_be_tried(&health, now + 2 + kFirstRetryMs), StoreTry::retry);
}

TEST(StoreHealth, ChildrenForkedAfterMappingShareTheState) {
  StoreHealth* health = protection::map_shared_health();
  ASSERT_NE(health, nullptr);
  pid_t child = fork();
  if (child == 0) _exit(note_store_failure(health, 1) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(health->down.load(), 1) << "the child's failure is seen by the parent";
  EXPECT_FALSE(note_store_failure(health, 2));
  protection::release_shared_health(health);
}

}  // namespace
}  // namespace bw::test
