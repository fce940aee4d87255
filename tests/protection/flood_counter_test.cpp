// Request-flood counting and blocking against a private shared table, with
// an explicit clock.
#include <arpa/inet.h>

#include <vector>

#include "engine/protection/flood_counter.h"
#include "tests/protection/private_table.h"

namespace bw::test {
namespace {

using protection::ClientAddress;
using protection::FLOOD_BLOCK;
using protection::FLOOD_PASS;
using protection::flood_decision;
using protection::FloodLimits;
using protection::ipv4_client;

// Two site numbers, used to show that counts and blocks are kept per site.
constexpr int kSiteA = 11, kSiteB = 12;

class FloodCounter : public PrivateTable {
 protected:
  // Clears the per-process request counters so no counts carry over from an earlier test; now_ is
  // the fixed clock the offsets count from.
  void SetUp() override {
    PrivateTable::SetUp();
    protection::reset_request_counters();
    now_ = time(nullptr);
  }
  // Decisions for requests at now_ + each offset.
  std::vector<int> run(const ClientAddress& client, int site, const FloodLimits& limits,
                       std::initializer_list<int> offsets) {
    std::vector<int> out;
    for (int offset : offsets) out.push_back(flood_decision(client, site, limits, now_ + offset));
    return out;
  }
  // Checks against the wall clock, not now_. Blocks are stored at now_ + 600 or later, so they
  // count as live.
  size_t live_entries() const {
    size_t n = 0;
    for (size_t i = 0; i < DoS_size(); ++i) n += DoS_addr()[i].expire > time(nullptr);
    return n;
  }
  time_t now_ = 0;
};

// Fields are request count, interval in seconds and block length in seconds: the third request
// within one second is refused, and the block lasts 600 seconds.
const FloodLimits kThreePerSecond{3, 1, 600};
const std::vector<int> kPassPassBlock{FLOOD_PASS, FLOOD_PASS, FLOOD_BLOCK};

// The block is stored at now_ + 600. A request at now_ + 60 is refused and moves the expiry to 60
// + 600 = now_ + 660.
TEST_F(FloodCounter, ThirdFastRequestIsRefusedAndLaterRequestsExtendTheBlock) {
  ASSERT_EQ(create(), 0);
  ClientAddress client = ipv4_client(ipv4("10.0.0.1"));
  EXPECT_EQ(run(client, kSiteA, kThreePerSecond, {0, 0, 0}), kPassPassBlock);
  DoS_t* block = DoS_get_entry_addr(ipv4("10.0.0.1"), kSiteA);
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block->expire, now_ + 600);

  EXPECT_EQ(flood_decision(client, kSiteA, kThreePerSecond, now_ + 60), FLOOD_BLOCK);
  EXPECT_EQ(block->expire, now_ + 660);
}

// Gaps of two seconds exceed the one-second interval, so the count never reaches 2 and nothing
// reaches the shared table.
TEST_F(FloodCounter, RequestsFurtherApartThanTheIntervalAreNeverRefused) {
  ASSERT_EQ(create(), 0);
  EXPECT_EQ(run(ipv4_client(ipv4("10.0.0.2")), kSiteA, {2, 1, 600}, {0, 2, 4, 6, 8}),
            std::vector<int>(5, FLOOD_PASS));
  EXPECT_EQ(live_entries(), 0u);
}

// Site A's third request is refused. Site B has seen only two requests, so its next one still
// passes and no site B block exists.
TEST_F(FloodCounter, SitesCountAndBlockSeparately) {
  ASSERT_EQ(create(), 0);
  ClientAddress client = ipv4_client(ipv4("10.0.0.3"));
  EXPECT_EQ(run(client, kSiteA, kThreePerSecond, {0, 0}), std::vector<int>(2, FLOOD_PASS));
  EXPECT_EQ(run(client, kSiteB, kThreePerSecond, {0, 0}), std::vector<int>(2, FLOOD_PASS));
  EXPECT_EQ(flood_decision(client, kSiteA, kThreePerSecond, now_), FLOOD_BLOCK);
  EXPECT_EQ(flood_decision(client, kSiteB, kThreePerSecond, now_ + 5), FLOOD_PASS);
  EXPECT_EQ(DoS_get_entry_addr(ipv4("10.0.0.3"), kSiteB), nullptr);
}

// An entry placed straight into the shared table stands for one written by another process; it
// refuses that client's first request.
TEST_F(FloodCounter, BlockRecordedByAnotherProcessIsHonoured) {
  ASSERT_EQ(create(), 0);
  DoS_t other{now_ + 600, ipv4("10.0.0.4"), kSiteA};
  ASSERT_NE(DoS_add_entry(&other), nullptr);
  EXPECT_EQ(flood_decision(ipv4_client(ipv4("10.0.0.4")), kSiteA, kThreePerSecond, now_), FLOOD_BLOCK);
  EXPECT_EQ(flood_decision(ipv4_client(ipv4("10.0.0.5")), kSiteA, kThreePerSecond, now_), FLOOD_PASS);
}

// A flood must not spend one table slot per request: the table is shared by
// every client and site, and a full table blocks nobody new.
TEST_F(FloodCounter, FloodKeepsOneTableEntryPerClient) {
  // Fifty requests in one second: each one after the block extends the same entry instead of
  // adding one.
  ASSERT_EQ(create(), 0);
  ClientAddress client = ipv4_client(ipv4("10.0.0.6"));
  for (int i = 0; i < 50; ++i) flood_decision(client, kSiteA, kThreePerSecond, now_);
  EXPECT_EQ(live_entries(), 1u);
}

// Without create() there is no shared table. The fourth request is refused, but the one at +2
// passes once the interval has gone by, so no 600-second block is kept.
TEST_F(FloodCounter, WithoutSharedTableOnlyTheRunIsRefused) {
  ClientAddress client = ipv4_client(ipv4("10.0.0.7"));
  EXPECT_EQ(run(client, kSiteA, kThreePerSecond, {0, 0, 0, 0, 2}),
            (std::vector<int>{FLOOD_PASS, FLOOD_PASS, FLOOD_BLOCK, FLOOD_BLOCK, FLOOD_PASS}));
}

// Client i is first seen at now_ + i, filling all 1000 local entries. Seeing client 0 again at
// +2000 leaves client 1 (seen at +1) as the oldest, so the newcomer takes entry 1 with a count of
// 1 and the size stays at 1000.
TEST_F(FloodCounter, ClientBeyondCounterCapacityTakesLeastRecentlySeenEntry) {
  for (int i = 0; i < 1000; ++i) {
    in_addr ip{htonl(0x0a000000u + static_cast<uint32_t>(i))};
    flood_decision(ipv4_client(ip), kSiteA, kThreePerSecond, now_ + i);
  }
  // Client 0 was seen first; bring client 1 forward so that it is not.
  flood_decision(ipv4_client(in_addr{htonl(0x0a000000u)}), kSiteA, kThreePerSecond, now_ + 2000);
  DoS_local_t* taken = protection::count_request(ipv4_client(ipv4("10.200.0.1")), kSiteA);
  EXPECT_EQ(taken, &dos_addr()[1]);
  EXPECT_EQ(taken->count, 1);
  EXPECT_EQ(dos_size(), 1000u);
}

// With a request count of 1 a reused entry that kept its former client's
// access time would refuse a new client's very first request.
TEST_F(FloodCounter, ReusedCounterEntryCarriesNoHistory) {
  // With a count of 1, a second request within 10 seconds is refused. All 1000 local entries are
  // in use at now_, so the newcomer must reuse one.
  const FloodLimits one_per_ten{1, 10, 600};
  for (int i = 0; i < 1000; ++i) {
    in_addr ip{htonl(0x0b000000u + static_cast<uint32_t>(i))};
    flood_decision(ipv4_client(ip), kSiteA, one_per_ten, now_);
  }
  ClientAddress newcomer = ipv4_client(ipv4("10.99.0.1"));
  EXPECT_EQ(run(newcomer, kSiteA, one_per_ten, {1, 2}), (std::vector<int>{FLOOD_PASS, FLOOD_BLOCK}));
}

TEST_F(FloodCounter, Ipv6ClientIsCountedLocallyOnly) {
  ASSERT_EQ(create(), 0);
  in6_addr v6{};
  inet_pton(AF_INET6, "2001:db8::1", &v6);
  ClientAddress client = protection::ipv6_client(v6);
  EXPECT_EQ(run(client, kSiteA, kThreePerSecond, {0, 0, 0}), kPassPassBlock);
  EXPECT_EQ(live_entries(), 0u) << "an IPv6 client must not land in the IPv4 table";
  EXPECT_EQ(flood_decision(ipv4_client(ipv4("0.0.0.0")), kSiteA, kThreePerSecond, now_), FLOOD_PASS);
  // Nothing was stored and the interval has passed, so this request passes.
  EXPECT_EQ(flood_decision(client, kSiteA, kThreePerSecond, now_ + 5), FLOOD_PASS);

  in6_addr mapped{};
  // An IPv4-mapped address counts as IPv4 and so reaches the shared table.
  inet_pton(AF_INET6, "::ffff:10.0.0.9", &mapped);
  ClientAddress as_v4 = protection::ipv6_client(mapped);
  EXPECT_FALSE(as_v4.is_ipv6);
  EXPECT_EQ(run(as_v4, kSiteA, kThreePerSecond, {0, 0, 0}), kPassPassBlock);
  EXPECT_NE(DoS_get_entry_addr(ipv4("10.0.0.9"), kSiteA), nullptr);
}

}  // namespace
}  // namespace bw::test
