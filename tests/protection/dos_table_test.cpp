// Table of blocked clients: liveness at the expiry boundary, a full table,
// the same address for two sites, updates, and block recording.
#include <cstring>
#include <vector>

#include "tests/protection/private_table.h"

namespace bw::test {
namespace {

using protection::find_free_slot;
using protection::find_live_entry;

// An entry is live only while expire is strictly after now: a zero-filled slot, a past time and
// now itself all count as free.
TEST(DosTableLiveness, ExpiryBoundary) {
  const time_t now = 1700000000;
  struct Case {
    time_t expire;
    bool live;
  } cases[] = {
      {0, false},        // zero-filled slot
      {now - 1, false},  // passed
      {now, false},      // equal to now: the block is over
      {now + 1, true},
  };
  for (const Case& c : cases) {
    // The aggregate is {expire, address, site}.
    DoS_t table[1] = {{c.expire, ipv4("10.0.0.1"), 1}};
    EXPECT_EQ(find_live_entry(table, 1, ipv4("10.0.0.1"), 1, now) != nullptr, c.live) << "expire " << c.expire;
    // The same single slot must be either live for this client or free, never both.
    EXPECT_EQ(find_free_slot(table, 1, now) != nullptr, !c.live) << "expire " << c.expire;
  }
}

// Every slot holds a live entry, with sites 1 to N, so no slot is free until one expires.
TEST_F(PrivateTable, FullTableStoresNothingUntilAnEntryExpires) {
  ASSERT_EQ(create(), 0);
  DoS_t* table = DoS_addr();
  const time_t later = time(nullptr) + 600;
  for (size_t i = 0; i < DoS_size(); ++i) table[i] = DoS_t{later, ipv4("10.0.0.1"), static_cast<int>(i) + 1};
  // A byte snapshot of the start of the table shows that neither failed call wrote anything.
  std::vector<unsigned char> before(16000);
  std::memcpy(before.data(), table, before.size());

  DoS_t entry{later, ipv4("10.9.9.9"), 77};
  EXPECT_EQ(DoS_add_entry(&entry), nullptr);
  EXPECT_EQ(DoS_get_first_empty_addr(), nullptr);
  EXPECT_EQ(std::memcmp(before.data(), table, before.size()), 0) << "a full table changed";

  // Expiring slot 417 makes it the only free slot, so the add must land there and be found there.
  table[417].expire = time(nullptr) - 1;
  EXPECT_EQ(DoS_add_entry(&entry), &table[417]);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.9.9.9"), 77), &table[417]);
}

// Entries are keyed by address and site: a second site for the same address takes a second slot.
TEST_F(PrivateTable, SameAddressIsBlockedSeparatelyPerSite) {
  ASSERT_EQ(create(), 0);
  const time_t later = time(nullptr) + 600;
  DoS_t site1{later, ipv4("10.0.0.5"), 1};
  DoS_t site2{later + 5, ipv4("10.0.0.5"), 2};
  DoS_t* first = DoS_add_entry(&site1);
  DoS_t* second = DoS_add_entry(&site2);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.5"), 2), second);
  DoS_t copy{};
  // DoS_get_entry copies the slot into the caller's struct and also returns the slot's address.
  EXPECT_EQ(DoS_get_entry(ipv4("10.0.0.5"), 2, &copy), second);
  EXPECT_EQ(copy.expire, later + 5);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.5"), 3), nullptr);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.6"), 1), nullptr);
}

TEST_F(PrivateTable, UpdateOverwritesOnlyTheLiveEntryOfAddressAndSite) {
  ASSERT_EQ(create(), 0);
  const time_t later = time(nullptr) + 600;
  DoS_t site0{later, ipv4("10.0.0.8"), 0};
  DoS_t site1{later, ipv4("10.0.0.8"), 1};
  DoS_add_entry(&site0);
  DoS_add_entry(&site1);

  DoS_t extended{later + 100, ipv4("10.0.0.8"), 1};
  DoS_t* updated = DoS_update_entry(&extended);
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->expire, later + 100);
  DoS_t absent{later, ipv4("10.0.0.9"), 1};
  // An update with no live entry for that address and site returns null.
  EXPECT_EQ(DoS_update_entry(&absent), nullptr);

  // Given only an address, this test expects the site 0 entry to go while the site 1 entry stays.
  EXPECT_NE(DoS_delete_entry(ipv4("10.0.0.8")), nullptr);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.8"), 0), nullptr);
  EXPECT_NE(DoS_get_entry_addr(ipv4("10.0.0.8"), 1), nullptr) << "delete frees site 0 only";
}

// record_block updates an existing live entry for the same address and site; it does not add a
// second one.
TEST_F(PrivateTable, RecordBlockExtendsInsteadOfAddingCopies) {
  ASSERT_EQ(create(), 0);
  const time_t now = time(nullptr);
  DoS_t block{now + 600, ipv4("10.0.0.4"), 9};
  DoS_t* first = protection::record_block(&block);
  ASSERT_NE(first, nullptr);
  for (int i = 1; i <= 5; ++i) {
    block.expire = now + 600 + i;
    EXPECT_EQ(protection::record_block(&block), first);
  }
  // The last call sets now + 600 + 5.
  EXPECT_EQ(first->expire, now + 605);
  // The table starts empty, so the first entry takes slot 0 and the next free slot is the one
  // right after it.
  EXPECT_EQ(DoS_get_first_empty_addr(), first + 1) << "only one slot in use";
}

TEST_F(PrivateTable, DumpListsLiveEntriesOnly) {
  ASSERT_EQ(create(), 0);
  DoS_t live{time(nullptr) + 600, ipv4("172.16.3.4"), 2};
  DoS_t gone{time(nullptr) - 5, ipv4("172.16.3.5"), 2};
  DoS_add_entry(&live);
  // The expired entry is written straight into slot 1, bypassing add, so the dump has to skip it
  // by its expiry time.
  DoS_addr()[1] = gone;
  char* text = nullptr;
  size_t length = 0;
  FILE* out = open_memstream(&text, &length);
  DoS_dump1(out);
  fclose(out);
  std::string dump(text, length);
  free(text);
  EXPECT_EQ(dump.rfind("172.16.3.4 2 ", 0), 0u) << dump;
  // One live line of the form "address site date time &&"; the template only gives the expected
  // length.
  EXPECT_EQ(dump.size(), std::string("172.16.3.4 2 dd-mm-yy HH:MM &&").size()) << dump;
  EXPECT_EQ(dump.find("172.16.3.5"), std::string::npos) << dump;
}

}  // namespace
}  // namespace bw::test
