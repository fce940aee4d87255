// get_site over a hand-built httpd request record: the Host header, the
// virtual server's aliases and the local address reach the decision, and
// the decision reaches host_tolog and the event record.
#include <apr_pools.h>
#include <apr_tables.h>
#include <gtest/gtest.h>
#include <httpd.h>

#include <cstring>

#include "engine/config/profile_release.h"
#include "engine/config/site_hooks.h"
#include "engine/config/site_selection.h"
#include "engine/core/globals.h"
#include "engine/logging/event_record.h"

namespace {

class SiteHooksTest : public ::testing::Test {
 protected:
  // Order matters: APR must be initialized before the pool is made, and the slots must exist
  // before slot 1 gets the display name that the profile checks expect.
  void SetUp() override {
    apr_initialize();
    apr_pool_create(&pool_, nullptr);
    ASSERT_EQ(bw::init_site_slots(&site_list), 0);
    site_list.sites[1].display_name = strdup("Shop profile");
    site_list.small_list = static_cast<ssite_list_t*>(calloc(2, sizeof(ssite_list_t)));
    site_list.num_site_list = 2;
    // Entries keep use_default 0, so "shop.test", the second entry, maps to slot 1.
    site_list.small_list[0] = {strdup("first.test"), 0};
    site_list.small_list[1] = {strdup("shop.test"), 0};
    // Only the exact lowercase "shop.test" resolves (strcmp), so the alias below can be chosen
    // only after it becomes the canonical server name.
    bw::set_host_resolver([](const char* host) { return std::strcmp(host, "shop.test") == 0; });
    // Starts a new request, so per-request answers from an earlier test are not reused.
    bw::site_lookup_begin_request();

    server_.server_hostname = const_cast<char*>("shop.test");
    // One alias for the virtual server; get_site matches the Host value against it.
    server_.names = apr_array_make(pool_, 1, sizeof(char*));
    *static_cast<const char**>(apr_array_push(server_.names)) = "www.shop.test";
    // The value host_tolog falls back to when there is no Host header.
    conn_.local_ip = const_cast<char*>("192.0.2.7");
    request_.pool = pool_;
    request_.server = &server_;
    request_.connection = &conn_;
    request_.headers_in = apr_table_make(pool_, 4);
    // A stale value, so a test can tell whether get_site wrote host_name or left it.
    event_log->event.host_name = "previous request";
  }
  // The resolver is cleared and the model released before the pool goes, and the request tables
  // die with the pool.
  void TearDown() override {
    bw::set_host_resolver(nullptr);
    bw::release_model(&site_list);
    apr_pool_destroy(pool_);
  }

  apr_pool_t* pool_ = nullptr;
  // The records are zero-filled; only the fields set in SetUp are ever read.
  server_rec server_{};
  conn_rec conn_{};
  request_rec request_{};
};

TEST_F(SiteHooksTest, AliasHostSelectsTheCanonicalSite) {
  // The alias is matched whatever its case and replaced by server_hostname; slot 1 follows because
  // "shop.test" is the second list entry.
  apr_table_set(request_.headers_in, "host", "WWW.shop.test");  // header names are case-blind
  EXPECT_STREQ(get_site(&request_), "shop.test");
  EXPECT_EQ(velmont_site_index, 1);
  EXPECT_STREQ(host_tolog, "shop.test");
  EXPECT_STREQ(event_log->event.site_id, "shop.test");
  EXPECT_STREQ(event_log->event.host_name, "shop.test");
  EXPECT_STREQ(event_log->event.site_profile, "Shop profile");
}

TEST_F(SiteHooksTest, NoHostHeaderIsTheDefaultProfileOnTheLocalAddress) {
  // Preset to 1, so the test shows that get_site resets it to 0 rather than keeping the previous
  // request's slot.
  velmont_site_index = 1;
  EXPECT_STREQ(get_site(&request_), "0");
  EXPECT_EQ(velmont_site_index, 0);
  EXPECT_STREQ(host_tolog, "192.0.2.7");
  EXPECT_STREQ(event_log->event.site_id, "0");
  EXPECT_STREQ(event_log->event.host_name, "previous request") << "left as it was";
  // This fixed name is expected, not slot 0's display name, which SetUp leaves unset.
  EXPECT_STREQ(event_log->event.site_profile, "Default Security Profile");
}

TEST_F(SiteHooksTest, SiteSettingsFollowTheChosenSlot) {
  site_list.sites[1].flags = SITE_TEST_MODE;
  // A blocked time of 2 minutes is expected as 120 seconds; SITE_DISABLED is not set, so
  // site_is_disabled stays 0.
  site_list.sites[1].session_protection.blocked_time = 2;
  apr_table_set(request_.headers_in, "Host", "shop.test");
  site_settings(&request_);
  EXPECT_EQ(testmode, 1);
  EXPECT_EQ(site_is_disabled, 0);
  EXPECT_EQ(Dos_block_time, 120);
}

}  // namespace
