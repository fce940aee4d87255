// Session protection with a shared store configured: the store counts and
// blocks instead of this process, and when it goes away the local counting
// takes over, with one line each way.
#include <apr_network_io.h>
#include <gtest/gtest.h>
#include <httpd.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/globals.h"
#include "engine/logging/event_record.h"
#include "engine/protection/session_protection.h"
#include "engine/protection/shared_store.h"
#include "tests/protection/private_table.h"
#include "tests/protection/redis_server.h"

namespace bw::test {
namespace {

// Lines passed to the store's log sink, each with its level in front, as the tests compare them.
std::vector<std::string> logged;

void capture(protection::StoreLogLevel level, const char* line) {
  logged.push_back(std::string(level == protection::StoreLogLevel::error ? "error: " : "notice: ") + line);
}

class SessionProtectionWithStore : public PrivateTable {
 protected:
  void SetUp() override {
    // Writes to a stopped server must not end the test process.
    signal(SIGPIPE, SIG_IGN);
    PrivateTable::SetUp();
    ASSERT_EQ(create(), 0);
    protection::reset_request_counters();
    ASSERT_EQ(bw::init_site_slots(&site_list), 0);
    ssite_t& site = site_list.sites[1];
    // Slot 1 serves "shop.test" with 3 requests per 2 seconds and a 600 second block.
    site.id = strdup("shop.test");
    site.display_name = strdup("Shop");
    site.flags = SITE_SESSION_PROTECTION;
    velmont_site_index = 1;
    Dos_req_count = 3;
    Dos_page_ival = 2;
    Dos_block_time = 600;
    connection_.client_addr = &address_;
    set_client("198.51.100.7");

    std::string why;
    ASSERT_TRUE(redis_.start(&why)) << why;
    protection::SharedStoreSettings settings;
    settings.host = "127.0.0.1";
    settings.port = redis_.port();
    settings.timeout_ms = 200;
    // The "t:" prefix is where key() expects the keys to start.
    settings.prefix = "t:";
    settings.address = redis_.url();
    protection::configure_shared_store(settings, {}, nullptr);
    // logged is cleared after configure_shared_store, so only lines from the test body are
    // compared.
    logged.clear();
    protection::set_store_log_sink(capture);
  }
  void TearDown() override {
    // The sink is removed before the store is disabled, so no line reaches capture after the test
    // ends.
    protection::set_store_log_sink(nullptr);
    protection::disable_shared_store();
    bw::release_model(&site_list);
    velmont_site_index = 0;
    PrivateTable::TearDown();
  }
  void set_client(const char* dotted) {
    address_ = apr_sockaddr_t{};
    address_.family = AF_INET;
    inet_pton(AF_INET, dotted, &address_.sa.sin.sin_addr);
  }
  std::string answers(int requests) {
    std::string out;
    for (int i = 0; i < requests; ++i) out += std::to_string(check_session_per_site(&connection_));
    return out;
  }
  // Built like the keys the count uses: prefix, kind, the site's key and the client address.
  std::string key(const char* kind, const char* client) const {
    return std::string("t:") + kind + ":" + std::to_string(protection::session_site_key(site_list, 1)) + ":" + client;
  }
  // Empty means no entry was added and the first entry has no expiry.
  bool shared_table_empty() const { return DoS_get_first_empty_addr() == DoS_addr() && DoS_addr()[0].expire == 0; }

  RedisServer redis_;
  apr_sockaddr_t address_{};
  conn_rec connection_{};
};

TEST_F(SessionProtectionWithStore, StoreCountsTheWholeClusterAndHoldsTheBlock) {
  // One request of this client was served by another server already.
  redis_.command({"SET", key("run", "198.51.100.7"), "1", "PX", "2000"});
  EXPECT_EQ(answers(3), "011");
  EXPECT_STREQ(event_log->event.category, "Session Protection");
  long long ttl = std::atoll(redis_.command({"PTTL", key("block", "198.51.100.7")}).c_str());
  // The 600 second block is stored as milliseconds, so just after the trip more than 599000
  // remain.
  EXPECT_GT(ttl, 599000);
  EXPECT_TRUE(shared_table_empty()) << "with the store answering, the local table is not used";
  EXPECT_EQ(dos_addr()[0].count, 0) << "nor the local counters";

  set_client("198.51.100.8");
  EXPECT_EQ(answers(2), "00") << "another client is counted on its own";
  EXPECT_TRUE(logged.empty());
}

TEST_F(SessionProtectionWithStore, StoreGoneMeansLocalCountingAndOneLineEachWay) {
  EXPECT_EQ(answers(1), "0");
  redis_.stop();
  // The first request went to the store, so the local count starts at zero and refuses the third
  // request.
  EXPECT_EQ(answers(3), "001") << "the local counter takes over at once";
  ASSERT_EQ(logged.size(), 1u);
  // rfind with position 0 only matches at the start, so this checks that the line begins with the
  // error text.
  EXPECT_EQ(logged[0].rfind("error: BrakewellSharedStore " + redis_.url() + ": cannot connect: Connection refused; "
                            "counting locally until it answers again", 0), 0u) << logged[0];
  EXPECT_FALSE(shared_table_empty()) << "the block went to the local table";

  std::string why;
  ASSERT_TRUE(redis_.start(&why)) << why;
  // Waiting longer than the first retry pause makes the next request a retry of the store.
  std::this_thread::sleep_for(std::chrono::milliseconds(protection::kFirstRetryMs + 100));
  // The client was blocked in the local table while the store was away, and that block still
  // refuses it.
  EXPECT_EQ(answers(1), "1") << "a block stored while the store was away still holds";
  ASSERT_EQ(logged.size(), 2u);
  EXPECT_EQ(logged[1], "notice: BrakewellSharedStore " + redis_.url() + ": answers again; counting shared");

  set_client("198.51.100.8");
  EXPECT_EQ(answers(1), "0");
  // The new client's run key exists in the store, so its request was counted there.
  EXPECT_EQ(redis_.command({"EXISTS", key("run", "198.51.100.8")}), "1") << "counting is shared again";
  EXPECT_EQ(logged.size(), 2u);
}

TEST_F(SessionProtectionWithStore, SiteWithoutProtectionSendsNothingToTheStore) {
  site_list.sites[1].flags = 0;
  EXPECT_EQ(answers(5), "00000");
  // An unprotected site writes no keys and never makes the server run the count script.
  EXPECT_EQ(redis_.command({"DBSIZE"}), "0");
  EXPECT_EQ(redis_.command({"INFO", "commandstats"}).find("evalsha"), std::string::npos);
}

}  // namespace
}  // namespace bw::test
