// Reference IDs, placeholder substitution, skip events and the request's
// log data.
#include "engine/core/globals.h"
#include "engine/logging/event_record.h"
#include "engine/logging/reference_id.h"
#include "engine/logging/request_log_data.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>

namespace {

// Tests the functions that fill an event record. get_uuid makes reference IDs,
// substitute_reference_id puts one in place of a placeholder, prepare_skip_event fills the global
// event_log for skipped categories, and init_event_log resets it. set_connection_log_data and then
// set_destination_url copy request data into globals and into event_log->event. These functions
// share globals (reference_id, filter_msg, logfilter, host_tolog, destination_url, event_log), so
// each test sets the ones it relies on first.
TEST(ReferenceId, NineteenLowerHexDigitsInFourDashedGroups) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    char id[REFERENCE_ID_SIZE];
    // The buffer is filled with 'X' first, so a missing terminator would show as a length over 19.
    std::memset(id, 'X', sizeof id);
    get_uuid(id, sizeof id);
    ASSERT_EQ(std::strlen(id), 19u) << id;
    for (int p = 0; p < 19; ++p) {
      if (p == 4 || p == 9 || p == 14) {
        EXPECT_EQ(id[p], '-') << id;
      } else {
        EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(id[p])) &&
                    !std::isupper(static_cast<unsigned char>(id[p])))
            << id;
      }
    }
    seen.insert(id);
  }
  // Two hundred calls give two hundred distinct IDs.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(ReferenceId, ShortBufferIsCutAndTerminated) {
  char id[8] = "zzzzzzz";
  // An 8-byte buffer receives 7 characters and the terminator.
  get_uuid(id, sizeof id);
  EXPECT_EQ(std::strlen(id), 7u);
}

// The placeholder is uuid-uuid-uuid-uuid. Only its first occurrence is replaced, it may follow any
// character, and a marker one character short is left alone.
TEST(ReferenceId, OnlyTheFirstPlaceholderIsReplaced) {
  struct Case {
    const char* message;
    const char* want;
  } cases[] = {
      {"a|uuid-uuid-uuid-uuid|uuid-uuid-uuid-uuid\n", "a|0123-4567-89ab-cdef|uuid-uuid-uuid-uuid\n"},
      {"no marker\n", "no marker\n"},
      {"uuid-uuid-uuid-uui", "uuid-uuid-uuid-uui"},
      {"xuuid-uuid-uuid-uuid", "x0123-4567-89ab-cdef"},
  };
  for (const Case& c : cases) {
    char buffer[100];
    std::snprintf(buffer, sizeof buffer, "%s", c.message);
    bw::substitute_reference_id(buffer, "0123-4567-89ab-cdef");
    EXPECT_STREQ(buffer, c.want);
  }
}

TEST(SkipEvent, NotLoggedRuleLeavesReferenceIdAlone) {
  std::snprintf(reference_id, sizeof reference_id, "keep");
  // With logfilter at 0 the event is not prepared, and reference_id keeps its old value.
  logfilter = 0;
  EXPECT_FALSE(bw::prepare_skip_event("shop"));
  EXPECT_STREQ(reference_id, "keep");

  logfilter = 1;
  // With logfilter at 1 a fresh ID is made, copied into the event and put in place of filter_msg's
  // placeholder. The site, skip message, Skip policy and a nonzero time are also set.
  std::snprintf(filter_msg, sizeof filter_msg, "shop|Cat|Sub uuid-uuid-uuid-uuid\n");
  ASSERT_TRUE(bw::prepare_skip_event("shop"));
  EXPECT_EQ(std::strlen(reference_id), 19u);
  EXPECT_STREQ(event_log->event.reference_id, reference_id);
  EXPECT_EQ(std::string(filter_msg), std::string("shop|Cat|Sub ") + reference_id + "\n");
  EXPECT_STREQ(event_log->site, "shop");
  EXPECT_STREQ(event_log->block_msg, "skipcategory");
  EXPECT_STREQ(event_log->event.policy, "Skip");
  EXPECT_NE(event_log->event.time, 0);
}

TEST(EventRecord, InitGivesEmptyTextsAndNoMatch) {
  // A null argument still resets the global record: every text is empty and both match positions
  // are -1.
  init_event_log(nullptr);
  const sqlite_log_event_t& e = event_log->event;
  for (const char* s : {event_log->site, event_log->ip_tolog, event_log->block_msg,
                        event_log->filter_msg, e.peer_ip, e.category, e.subcategory, e.policy,
                        e.client_ip, e.client_port, e.host_name, e.dest_url, e.request_method,
                        e.site_profile, e.matched_pattern, e.error_string, e.reference_id,
                        e.http_headers, e.text, e.site_id})
    EXPECT_STREQ(s, "");
  EXPECT_EQ(e.match_start, -1);
  EXPECT_EQ(e.match_end, -1);
}

TEST(RequestLogData, UrlSchemeHostQueryAndPci) {
  struct Case {
    int port;
    const char* args;
    bool has_host;
    bool pci;
    const char* want;
  } cases[] = {
      {443, nullptr, true, false, "https://shop/p"},
      {8443, nullptr, true, false, "http://shop/p"},
      {80, "a=1&b=2", true, false, "http://shop/p?a=1&b=2"},
      {80, "a=1&b=2", true, true, "http://shop/p"},
      {80, "", true, false, "http://shop/p?"},
      {443, "a=1", false, false, "https://?" "?" "?/p"},
  };
  for (const Case& c : cases) {
    bw::RequestLogInput in;
    in.server_port = c.port;
    in.remote_host = "client.example";
    in.local_ip = "127.0.0.1";
    in.method = "GET";
    in.uri = "/p";
    in.args = c.args;
    bw::set_connection_log_data(in);
    // The test sets host_tolog directly, because set_destination_url reads it.
    host_tolog = "shop";  // what site selection sets
    bw::set_destination_url(in, c.has_host, c.pci);
    EXPECT_STREQ(destination_url, c.want);
    EXPECT_STREQ(event_log->event.dest_url, c.want);
  }
}

TEST(RequestLogData, ConnectionFieldsReachTheEvent) {
  // The stale subcategory shows that set_connection_log_data clears fields left over from an
  // earlier request.
  event_log->event.subcategory = "stale";
  bw::RequestLogInput in;
  in.server_port = 8080;
  // With no remote host, the client IP is empty in all three places, while the port is stored as
  // text.
  in.remote_host = nullptr;  // nothing resolved, no address
  in.local_ip = "10.1.1.1";
  in.method = "POST";
  in.uri = "/";
  bw::set_connection_log_data(in);
  const sqlite_log_event_t& e = event_log->event;
  EXPECT_STREQ(port_tolog, "8080");
  EXPECT_STREQ(e.client_port, "8080");
  EXPECT_STREQ(ip_tolog, "");
  EXPECT_STREQ(e.client_ip, "");
  EXPECT_STREQ(event_log->ip_tolog, "");
  EXPECT_STREQ(e.peer_ip, "10.1.1.1");
  EXPECT_STREQ(e.request_method, "POST");
  EXPECT_STREQ(e.subcategory, "");

  // Without a host, the host becomes Unknown and the site ID becomes "0".
  bw::set_destination_url(in, false, false);
  EXPECT_STREQ(host_tolog, "Unknown");
  EXPECT_STREQ(e.host_name, "Unknown");
  EXPECT_STREQ(e.site_id, "0");
}

TEST(RequestLogData, LongUrlIsCutTo2047Characters) {
  // A 3001-character path makes the URL longer than the field, so dest_url is cut to 2047
  // characters and keeps its scheme and host at the front.
  const std::string path = "/" + std::string(3000, 'a');
  bw::RequestLogInput in;
  in.server_port = 80;
  in.uri = path.c_str();
  bw::set_connection_log_data(in);
  host_tolog = "shop";
  bw::set_destination_url(in, true, false);
  EXPECT_EQ(std::strlen(event_log->event.dest_url), 2047u);
  EXPECT_EQ(std::string(destination_url, 12), "http://shop/");
}

}  // namespace
