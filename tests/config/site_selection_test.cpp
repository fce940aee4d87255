// Site selection: which name and slot serve a Host value, what is logged,
// and the request settings that follow.
#include <gtest/gtest.h>
#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config/profile_release.h"
#include "engine/config/site_selection.h"
#include "engine/core/globals.h"

namespace bw {
namespace {

int resolver_calls = 0;
long now_ms = 1000;

// Stands in for the name service: a few names resolve, in any case; a
// value with a port never does.
bool fake_resolves(const char* host) {
  ++resolver_calls;
  for (const char* known : {"first.test", "shop.test", "shared.test", "canon.test", "www.canon.test", "unlisted.test"})
    if (::strcasecmp(host, known) == 0) return true;
  return false;
}

class SiteSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(init_site_slots(&site_list), 0);
    site_list.sites[0].display_name = strdup("Default");
    site_list.sites[1].display_name = strdup("Other");
    set_list({{"first.test", 0}, {"Shop.test", 0}, {"shared.test", 1}, {"canon.test", 0}, {"hidden.test", 0}});
    set_host_resolver(fake_resolves);
    set_lookup_clock([] { return now_ms; });
    site_lookup_begin_request();
    resolver_calls = 0;
  }
  void TearDown() override {
    release_model(&site_list);
    set_host_resolver(nullptr);
    set_lookup_clock(nullptr);
  }
  void set_list(const std::vector<std::pair<const char*, int>>& entries) {
    free_small_list(&site_list);
    if (entries.empty()) return;
    site_list.small_list = static_cast<ssite_list_t*>(calloc(entries.size(), sizeof(ssite_list_t)));
    site_list.num_site_list = entries.size();
    for (size_t i = 0; i < entries.size(); ++i)
      site_list.small_list[i] = {strdup(entries[i].first), entries[i].second};
  }
};

std::string str(const char* s) { return s != nullptr ? s : "<unchanged>"; }

TEST_F(SiteSelectionTest, HostSelectsNameSlotAndLogFields) {
  const char* aliases[] = {"alias.test", "www.canon.test", "second.canon.test"};
  struct Case {
    const char* what;
    const char* host;
    const char* name;
    int slot;
    const char* host_tolog;
    const char* site_id;
    const char* host_name;  // nullptr: left unchanged
    const char* profile;
  } cases[] = {
      {"no Host header", nullptr, "0", 0, "10.0.0.1", "0", nullptr, "Default Security Profile"},
      {"first entry, use_default 0: slot 0", "first.test", "first.test", 0, "first.test", "first.test",
       "first.test", "Default"},
      {"second entry: slot 1", "Shop.test", "Shop.test", 1, "Shop.test", "Shop.test", "Shop.test", "Other"},
      {"use_default: slot 0", "shared.test", "shared.test", 0, "shared.test", "shared.test", "shared.test",
       "Default"},
      {"list lookup is case-sensitive", "shop.test", "0", 0, "shop.test", "shop.test", "shop.test",
       "Default Security Profile"},
      {"port is part of the name", "Shop.test:8080", "0", 0, "10.0.0.1", "0", "10.0.0.1",
       "Default Security Profile"},
      {"unresolvable but listed", "hidden.test", "hidden.test", 1, "10.0.0.1", "0", "10.0.0.1", "Other"},
      {"unlisted", "unlisted.test", "0", 0, "unlisted.test", "unlisted.test", "unlisted.test",
       "Default Security Profile"},
      {"alias, any case, becomes the canonical name", "WWW.Canon.TEST", "canon.test", 1, "canon.test",
       "canon.test", "canon.test", "Other"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    site_lookup_begin_request();
    velmont_site_index = 1;  // whatever the previous request used
    SiteRequest request;
    request.host = c.host;
    request.local_ip = "10.0.0.1";
    request.server_hostname = "canon.test";
    request.aliases = aliases;
    request.alias_count = 3;
    SiteChoice choice = choose_site(request);
    EXPECT_STREQ(choice.name, c.name);
    EXPECT_EQ(choice.slot, c.slot);
    EXPECT_EQ(velmont_site_index, c.slot);
    EXPECT_STREQ(choice.host_tolog, c.host_tolog);
    EXPECT_STREQ(choice.event_site_id, c.site_id);
    EXPECT_EQ(str(choice.event_host_name), str(c.host_name));
    EXPECT_STREQ(choice.event_site_profile, c.profile);
  }
}

TEST_F(SiteSelectionTest, EmptySiteListServesEveryHostByTheDefaultProfile) {
  set_list({});
  SiteRequest request;
  request.host = "first.test";
  SiteChoice choice = choose_site(request);
  EXPECT_STREQ(choice.name, "0");
  EXPECT_EQ(choice.slot, 0);
  EXPECT_EQ(find_host_in_list("first.test"), 0);
}

TEST_F(SiteSelectionTest, NameServiceAskedOncePerRequestAndKeptForAWhile) {
  SiteRequest request;
  request.host = "Shop.test";
  for (int i = 0; i < 3; ++i) EXPECT_STREQ(choose_site(request).name, "Shop.test");
  EXPECT_EQ(resolver_calls, 1);

  request.host = "hidden.test";  // another Host value is a new question
  EXPECT_STREQ(choose_site(request).event_site_id, "0");
  EXPECT_EQ(resolver_calls, 2);

  // Later requests of the process take the kept answer until it expires.
  site_lookup_begin_request();
  request.host = "Shop.test";
  choose_site(request);
  EXPECT_EQ(resolver_calls, 2);
  now_ms += kLookupCacheMillis - 1;
  site_lookup_begin_request();
  choose_site(request);
  EXPECT_EQ(resolver_calls, 2);
  now_ms += 1;
  site_lookup_begin_request();
  choose_site(request);
  EXPECT_EQ(resolver_calls, 3);
}

// The hooks ask several times per request; each answer must be what a fresh
// choice would give, after the slots or the Host value changed too.
TEST_F(SiteSelectionTest, RepeatedQuestionsOfARequestFollowEveryChange) {
  char host[32] = "Shop.test";
  SiteRequest request;
  request.host = host;
  EXPECT_STREQ(choose_site(request).event_site_profile, "Other");

  velmont_site_index = 0;  // as another part of the request might leave it
  EXPECT_EQ(choose_site(request).slot, 1);
  EXPECT_EQ(velmont_site_index, 1);

  free_site(&site_list.sites[1]);  // the slot reloaded during the request
  site_list.sites[1].display_name = strdup("Reloaded under another name");
  EXPECT_STREQ(choose_site(request).event_site_profile, "Reloaded under another name");

  std::strcpy(host, "first.test");  // the same buffer, another value
  SiteChoice choice = choose_site(request);
  EXPECT_STREQ(choice.name, "first.test");
  EXPECT_EQ(choice.slot, 0);

  set_list({{"other.test", 0}});  // the site list replaced
  EXPECT_STREQ(choose_site(request).name, "0");
}

TEST_F(SiteSelectionTest, KeptAnswersAreBounded) {
  // More distinct names than the cache holds: the oldest answers make room.
  SiteRequest request;
  std::vector<std::string> names;
  for (int i = 0; i < 40; ++i) names.push_back("host" + std::to_string(i) + ".test");
  for (const std::string& name : names) {
    site_lookup_begin_request();
    request.host = name.c_str();
    EXPECT_EQ(choose_site(request).event_site_id, std::string("0"));
  }
  EXPECT_EQ(resolver_calls, 40);
  site_lookup_begin_request();
  request.host = names.back().c_str();  // recent: kept
  choose_site(request);
  EXPECT_EQ(resolver_calls, 40);
  site_lookup_begin_request();
  request.host = names.front().c_str();  // the oldest made room: asked again
  choose_site(request);
  EXPECT_EQ(resolver_calls, 41);
}

TEST_F(SiteSelectionTest, RequestSettingsComeFromTheChosenSlot) {
  ssite_t& other = site_list.sites[1];
  other.flags = SITE_TEST_MODE | SITE_DISABLED | SITE_PCI_COMPLIANCE;
  other.session_protection = {0, 20, 5, 3};
  def_is_disabled = 0;
  def_test_mode = 0;
  def_pci_compliance = 1;
  def_Dos_req_count = 50;
  def_Dos_page_ival = 1;
  def_Dos_block_time = 600;

  velmont_site_index = 1;
  apply_site_settings("Shop.test");
  EXPECT_EQ(site_is_disabled, 1);
  EXPECT_EQ(testmode, 1);
  EXPECT_EQ(pci_compliance, 1);
  EXPECT_EQ(Dos_req_count, 20);
  EXPECT_EQ(Dos_page_ival, 5);
  EXPECT_EQ(Dos_block_time, 180) << "minutes become seconds";

  apply_site_settings("0");  // default profile values, not slot 0's
  EXPECT_EQ(site_is_disabled, 0);
  EXPECT_EQ(testmode, 0);
  EXPECT_EQ(pci_compliance, 1);
  EXPECT_EQ(Dos_req_count, 50);
  EXPECT_EQ(Dos_page_ival, 1);
  EXPECT_EQ(Dos_block_time, 600);
}

}  // namespace
}  // namespace bw
