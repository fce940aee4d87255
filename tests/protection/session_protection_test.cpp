// check_session_per_site as rule evaluation calls it: with a connection, the
// configuration model and the request settings of the selected site.
#include "engine/protection/session_protection.h"

#include <apr_network_io.h>
#include <httpd.h>

#include <cstring>
#include <string>

#include "engine/core/globals.h"
#include "engine/logging/event_record.h"
#include "tests/protection/private_table.h"

namespace bw::test {
namespace {

// Fixture for check_session_per_site: PrivateTable's setup runs first, then each test starts with
// reset counters, slot 1 serving "a.test" with session protection, a limit of 3 requests per 1
// second, a 600 second block, and an IPv4 client.
class SessionProtection : public PrivateTable {
 protected:
  void SetUp() override {
    PrivateTable::SetUp();
    // ASSERT_EQ ends SetUp at once if create() fails, so no test runs against a table that was
    // never made.
    ASSERT_EQ(create(), 0);
    // Counts left by an earlier test in the same process would otherwise shift where "001" trips.
    protection::reset_request_counters();
    ASSERT_EQ(bw::init_site_slots(&site_list), 0);
    serve_site(1, "a.test", "Shop A", SITE_SESSION_PROTECTION);
    // With 3 requests per 1 second, the third request inside the second is refused, which is why
    // three requests answer "001"; the event's matched pattern quotes both numbers.
    Dos_req_count = 3;
    Dos_page_ival = 1;
    // The block time reappears as the event's filterstatus, 600, in the refusal test.
    Dos_block_time = 600;
    // The connection keeps a pointer to the fixture's own address_, so set_ipv4 and set_ipv6
    // change the client without touching connection_.
    connection_.client_addr = &address_;
    set_ipv4("198.51.100.7");
  }
  void TearDown() override {
    // The site strings made by strdup in serve_site go with the model, and the slot index goes
    // back to 0 so no later test starts out serving slot 1.
    bw::release_model(&site_list);
    velmont_site_index = 0;
    PrivateTable::TearDown();
  }

  // Loads a profile into `slot` and makes it the serving slot, as site
  // selection and the profile loader would.
  void serve_site(int slot, const char* id, const char* display_name, DWORD flags) {
    ssite_t& site = site_list.sites[slot];
    // The old strings are freed first because a test may serve a slot again, as the shared-slot
    // test does with slot 1.
    free(site.id);
    free(site.display_name);
    site.id = strdup(id);
    site.display_name = strdup(display_name);
    site.flags = flags;
    velmont_site_index = slot;
  }
  void set_ipv4(const char* dotted) {
    // The whole address is zeroed before the family is set, so no bytes of an earlier IPv6 address
    // are left behind an IPv4 one.
    address_ = apr_sockaddr_t{};
    address_.family = AF_INET;
    inet_pton(AF_INET, dotted, &address_.sa.sin.sin_addr);
  }
  void set_ipv6(const char* text) {
    address_ = apr_sockaddr_t{};
    address_.family = AF_INET6;
    inet_pton(AF_INET6, text, &address_.sa.sin6.sin6_addr);
  }
  // One digit per request, the value check_session_per_site returned: "001" is two passes and then
  // a refusal.
  std::string answers(int requests) {
    std::string out;
    for (int i = 0; i < requests; ++i) out += std::to_string(check_session_per_site(&connection_));
    return out;
  }

  apr_sockaddr_t address_{};
  conn_rec connection_{};
};

TEST_F(SessionProtection, RefusalFillsTheSessionProtectionEvent) {
  // These fields get stale values first, so the test shows that a refusal clears them instead of
  // leaving the previous request's values.
  event_log->event.dest_url = "http://earlier/request";
  event_log->event.http_headers = "Host: earlier";
  EXPECT_EQ(answers(3), "001");
  EXPECT_STREQ(event_log->event.category, "Session Protection");
  EXPECT_STREQ(event_log->filter_msg, "DoS stop service");
  EXPECT_EQ(event_log->filterstatus, 600);
  EXPECT_STREQ(event_log->block_msg, "Deny");
  EXPECT_STREQ(event_log->event.policy, "Deny");
  EXPECT_STREQ(event_log->event.site_profile, "Shop A");
  EXPECT_STREQ(event_log->event.matched_pattern, "more then 3 requests per 1 sec");
  for (const char* empty : {event_log->event.dest_url, event_log->event.request_method,
                            event_log->event.http_headers, event_log->event.subcategory,
                            event_log->event.error_string, event_log->event.reference_id, event_log->event.text}) {
    EXPECT_STREQ(empty, "");
  }
  EXPECT_EQ(event_log->event.text_len, 0u);
  // -1 at both ends means the event carries no matched span.
  EXPECT_EQ(event_log->event.match_start, -1);
  EXPECT_EQ(event_log->event.match_end, -1);
  EXPECT_GT(event_log->event.time, 0);
}

TEST_F(SessionProtection, SiteWithoutTheFlagNeverRefuses) {
  serve_site(1, "plain.test", "Plain", 0);
  Dos_req_count = 1;
  EXPECT_EQ(answers(20), std::string(20, '0'));
  // A first free entry at the very start of the table means no entry was ever added.
  EXPECT_EQ(DoS_get_first_empty_addr(), DoS_addr()) << "nothing was blocked";
}

// Every listed site but the first is served from slot 1: a block keyed by the
// slot would refuse the client on every one of them.
TEST_F(SessionProtection, SitesSharingASlotAreCountedAndBlockedSeparately) {
  // a.test trips on its third request, as in the first test.
  EXPECT_EQ(answers(3), "001");
  serve_site(1, "b.test", "Shop B", SITE_SESSION_PROTECTION);
  // b.test starts its own count on the same slot, so its first two requests pass.
  EXPECT_EQ(answers(2), "00");
  serve_site(1, "a.test", "Shop A", SITE_SESSION_PROTECTION);
  EXPECT_EQ(answers(1), "1") << "the block on a.test must hold";
  // The key comes from the site and not from the slot number, which is what keeps the counts
  // apart.
  EXPECT_NE(protection::session_site_key(site_list, 1), 1);
}

TEST_F(SessionProtection, Ipv6ClientIsRefusedByItsOwnProcessOnly) {
  set_ipv6("2001:db8::42");
  EXPECT_EQ(answers(3), "001");
  // The third request is still refused, but the shared table stays untouched.
  EXPECT_EQ(DoS_get_first_empty_addr(), DoS_addr()) << "IPv6 clients stay out of the shared table";
}

TEST_F(SessionProtection, ConnectionWithoutClientAddressPasses) {
  connection_.client_addr = nullptr;
  EXPECT_EQ(answers(5), "00000");
  // A null connection also answers 0.
  EXPECT_EQ(check_session_per_site(nullptr), 0);
}

}  // namespace
}  // namespace bw::test
