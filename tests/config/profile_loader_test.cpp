// Profile loaders: layout, refused and damaged files, change detection.
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <string>

#include "engine/config/profile_loader.h"
#include "engine/config/profile_watch.h"
#include "engine/config/profile_writer.h"
#include "engine/core/velmont_paths.h"
#include "profile_fixture.h"
#include "profile_test_support.h"

namespace bw::test {
namespace {

// Tests the site (.smf) and global (.gmf) profile loaders: written files loading field by field,
// hand-built byte streams matching the writer's output, how refused, truncated and missing files
// are reported and what the model keeps, and when a file is examined again. The fixture gives each
// test fresh site slots and fresh loader state, writes files through the profile writer or as raw
// bytes with a chosen modification time, and releases the model afterwards. A successful load
// returns the file's modification time, so every write sets the time explicitly and the tests
// compare against kT1 and its successors; -1 and -2 mark a refused file and a file that cannot be
// examined. load_smf with a third argument of 0 fills slot 1, and with 1 fills slot 0, which also
// gets SITE_DEFAULT_PROFILE.
constexpr time_t kT1 = 1700000000;

// Lets EXPECT_EQ compare a possibly null char* with a string and print it without dereferencing
// null.
std::string str(const char* s) { return s != nullptr ? s : "<null>"; }

class ProfileLoaderTest : public ::testing::Test {
 protected:
  // Slots must exist before any load, and the loader keeps state between calls, such as which
  // failures it has already reported, so that state is reset for each test.
  void SetUp() override {
    ASSERT_EQ(init_site_slots(&model_), 0);
    reset_profile_loader_state();
  }
  // Frees whatever the loads placed in the model.
  void TearDown() override { release_model(&model_); }

  ssite_t& slot(int i) { return model_.sites[i]; }

  // Writes `desc` to `name` with mtime t and returns the path.
  std::string site_file(const std::string& name, const TestSite& desc, time_t t = kT1) {
    // The time is set after the write because loaders decide on a reload by comparing modification
    // times.
    std::string path = dir_.file(name), error;
    EXPECT_EQ(write_test_site(path, desc, &error), 0) << error;
    set_mtime(path, t);
    return path;
  }
  std::string global_file(const TestGlobals& desc, time_t t = kT1, const std::string& name = "velmont.gmf") {
    std::string path = dir_.file(name), error;
    EXPECT_EQ(write_test_globals(path, desc, &error), 0) << error;
    set_mtime(path, t);
    return path;
  }
  // Writes the bytes exactly as given, for damaged or hand-built files the writer would not
  // produce.
  std::string raw_file(const std::string& name, const Bytes& bytes, time_t t) {
    std::string path = dir_.file(name);
    write_file(path, bytes);
    set_mtime(path, t);
    return path;
  }

  TempDir dir_;
  ssites_t model_{};
};

// Only the display name differs between such sites, which tells which file a slot currently holds.
TestSite named_site(const std::string& display_name) {
  TestSite s;
  s.display_name = display_name;
  return s;
}

// Every field distinct, sign bits set where the model widens, one search
// with no pattern and one whose pattern does not compile.
TestSite rich_site() {
  TestSite s;
  // The top bit is set so the sign-extended widening shows in the loaded flag word.
  s.flags = 0x80000001;
  s.id = "site-7";
  s.display_name = "Shop";
  s.byte_low = 32;
  s.byte_high = 126;
  s.http_status = 406;
  s.custom_error_page = "/var/www/err.html";
  s.admin_email = "admin@shop.test";
  s.max_request_size = 4096;
  s.max_response_size = 8192;
  s.syslog_facility = 16;
  s.syslog_severity = 4;
  // Also has its top bit set, so it widens the same way (see expect_rich_site).
  s.syslog_ip = 0xC0A80001;
  s.request_count = 20;
  s.page_interval = 5;
  s.blocked_time = 3;

  TestRule xss;
  xss.sec_action = SEC_ACTION_LOG | SEC_ACTION_PAUSE;
  xss.pause_elapse = 250;
  xss.category = "XSS";
  xss.subcategory = "Script tag";
  xss.category_id = 12;
  xss.group_id = 3;
  xss.severity = 5;
  xss.op = E_all;
  // The second search has an empty pattern, so it loads as a null pattern that is never compiled,
  // and it is the inverse one.
  xss.searches = {{"<script", TEXT_PARAMETER_VALUE, "q", 0}, {"", TEXT_REQUEST_HEADER_VALUE, "User-Agent", 1}};
  TestRule broken;
  broken.action = E_skip_group;
  broken.program = "/bin/true";
  // The pattern does not compile, yet the rule still loads, with compiled_ok 0.
  broken.searches = {{"([", TEXT_UNPARSED_URI, "", 0}};
  TestRule leak;
  leak.category = "Leak";
  leak.searches = {{"ORA-[0-9]+", TEXT_RESPONSE_HTML, "", 0}};
  s.request_rules = {xss, broken};
  s.response_rules = {leak};
  // The empty value of the second mask comes back as null.
  s.masks = {{SM_ACTION_MODIFY, "Server", "Apache"}, {SM_ACTION_REMOVE, "X-Powered-By", ""}};
  return s;
}

// extra_flags adds the mark a slot-0 load puts on the flag word.
void expect_rich_site(const ssite_t& s, DWORD extra_flags = 0) {
  EXPECT_EQ(s.flags, 0xFFFFFFFF80000001UL | extra_flags) << "flag word is sign-extended";
  EXPECT_EQ(str(s.id), "site-7");
  EXPECT_EQ(str(s.display_name), "Shop");
  EXPECT_EQ(s.forced_range.byte_range_low, 32);
  EXPECT_EQ(s.forced_range.byte_range_high, 126);
  // bytes[] is the allowed-byte table built from the range: 32 through 126 are 1, and the
  // neighbours 31 and 127 are 0.
  EXPECT_EQ(s.bytes[31], 0);
  EXPECT_EQ(s.bytes[32], 1);
  EXPECT_EQ(s.bytes[126], 1);
  EXPECT_EQ(s.bytes[127], 0);
  EXPECT_EQ(s.http_status, 406u);
  EXPECT_EQ(str(s.custom_error_page), "/var/www/err.html");
  EXPECT_EQ(str(s.admin_email), "admin@shop.test");
  EXPECT_EQ(s.max_request_size, 4096);
  EXPECT_EQ(s.max_response_size, 8192);
  EXPECT_EQ(s.syslog.facility, 16);
  EXPECT_EQ(s.syslog.severity, 4);
  EXPECT_EQ(s.syslog.ip, 0xFFFFFFFFC0A80001UL);
  EXPECT_EQ(s.session_protection.request_count, 20);
  EXPECT_EQ(s.session_protection.page_interval, 5);
  EXPECT_EQ(s.session_protection.blocked_time, 3);
  // The file carries no error-handling type, so it loads as HTTP_STATUS with no redirect URL.
  EXPECT_EQ(s.error_handling_type, HTTP_STATUS);
  EXPECT_EQ(s.redirect_url, nullptr);

  ASSERT_EQ(s.request_num, 2u);
  const srule_t& xss = s.request_rules[0];
  // Ids come from the position in the list: 0 and 1 here, and 0 again for the first response rule.
  EXPECT_EQ(xss.rule_id, 0u);
  EXPECT_EQ(xss.action, E_deny);
  EXPECT_EQ(xss.sec_action, SEC_ACTION_LOG | SEC_ACTION_PAUSE);
  EXPECT_EQ(xss.pause_elapse, 250u);
  EXPECT_EQ(xss.program_to_exec, nullptr);
  EXPECT_EQ(str(xss.category), "XSS");
  EXPECT_EQ(str(xss.subcategory), "Script tag");
  EXPECT_EQ(xss.category_id, 12u);
  EXPECT_EQ(xss.group_id, 3);
  EXPECT_EQ(xss.severity, 5u);
  EXPECT_EQ(xss.operator_, E_all);
  ASSERT_EQ(xss.searches_num, 2u);
  EXPECT_EQ(str(xss.searches[0].pattern), "<script");
  EXPECT_EQ(xss.searches[0].compiled_ok, 1);
  EXPECT_EQ(xss.searches[0].inverse, 0);
  ASSERT_EQ(xss.searches[0].location_num, 1u);
  EXPECT_EQ(xss.searches[0].location[0].location_id, TEXT_PARAMETER_VALUE);
  EXPECT_EQ(str(xss.searches[0].location[0].location_name), "q");
  EXPECT_EQ(regexec(&xss.searches[0].compiled, "a<SCRIPT>", 0, nullptr, 0), 0) << "compiled case-insensitive";
  // The empty pattern came back as null and was not compiled.
  EXPECT_EQ(xss.searches[1].pattern, nullptr);
  EXPECT_EQ(xss.searches[1].compiled_ok, 0);
  EXPECT_EQ(xss.searches[1].inverse, 1);
  EXPECT_EQ(str(xss.searches[1].location[0].location_name), "User-Agent");

  const srule_t& broken = s.request_rules[1];
  EXPECT_EQ(broken.rule_id, 1u);
  EXPECT_EQ(broken.action, E_skip_group);
  EXPECT_EQ(str(broken.program_to_exec), "/bin/true");
  EXPECT_EQ(broken.category, nullptr);
  EXPECT_EQ(str(broken.searches[0].pattern), "([") << "a bad pattern stays in the search";
  EXPECT_EQ(broken.searches[0].compiled_ok, 0);
  EXPECT_EQ(broken.searches[0].location[0].location_name, nullptr);

  ASSERT_EQ(s.response_num, 1u);
  EXPECT_EQ(s.response_rules[0].rule_id, 0u);
  EXPECT_EQ(str(s.response_rules[0].category), "Leak");
  EXPECT_EQ(s.response_rules[0].searches[0].location[0].location_id, TEXT_RESPONSE_HTML);

  ASSERT_EQ(s.server_mask_num, 2u);
  EXPECT_EQ(s.server_mask[0].type, SM_ACTION_MODIFY);
  EXPECT_EQ(str(s.server_mask[0].header), "Server");
  EXPECT_EQ(str(s.server_mask[0].value), "Apache");
  EXPECT_EQ(s.server_mask[1].type, SM_ACTION_REMOVE);
  EXPECT_EQ(s.server_mask[1].value, nullptr);
}

// The version a written site file carries (the payload's first chunk).
std::string version_of(const std::string& path);

// A detector, transformations or a JSON setting raise the written version from 100 to 101, and the
// loader reads all of them back.
TEST_F(ProfileLoaderTest, DetectionFieldsTakeTheLaterFormatAndRoundTrip) {
  // Without detectors, transformations or JSON reading: the base format,
  // which engines that predate them still load.
  EXPECT_EQ(version_of(site_file("plain.smf", rich_site())), "100");

  TestSite site = rich_site();
  site.json_body = JSON_BODY_INSPECT;
  site.json_max_depth = 20;
  site.json_max_values = 500;
  // A detector search with no pattern and two transformation codes.
  TestSearch sql{"", TEXT_PARAMETERS_VALUES, "", 0, DETECTOR_SQL, {4, 11}};
  // Eight transformations, all of them known codes, so the search still compiles.
  TestSearch transformed{"<script", TEXT_PARAMETERS_VALUES, "", 0, DETECTOR_NONE, {1, 2, 3, 4, 5, 6, 7, 8}};
  // A known pattern with one unknown code.
  TestSearch unknown_code{"x", TEXT_PARAMETERS_VALUES, "", 0, DETECTOR_NONE, {200}};
  // Neither a pattern nor a detector the loader knows.
  TestSearch unknown_detector{"", TEXT_PARAMETERS_VALUES, "", 0, 99, {}};
  TestRule detection;
  detection.searches = {sql, transformed, unknown_code, unknown_detector};
  site.request_rules.push_back(detection);
  const std::string path = site_file("detect.smf", site);
  EXPECT_EQ(version_of(path), "101");

  ASSERT_EQ(load_smf(&model_, path.c_str(), 0), kT1);
  const ssite_t& s = slot(1);
  EXPECT_EQ(s.json_body, JSON_BODY_INSPECT);
  EXPECT_EQ(s.json_max_depth, 20);
  EXPECT_EQ(s.json_max_values, 500);
  // The two rules of rich_site plus the detection rule, which sits at index 2.
  ASSERT_EQ(s.request_num, 3u);
  const srule_t& r = s.request_rules[2];
  ASSERT_EQ(r.searches_num, 4u);
  EXPECT_EQ(r.searches[0].detector, DETECTOR_SQL);
  EXPECT_EQ(r.searches[0].pattern, nullptr);
  EXPECT_EQ(r.searches[0].compiled_ok, 1) << "a detector search needs no pattern";
  EXPECT_EQ(std::vector<int>(r.searches[0].transforms, r.searches[0].transforms + r.searches[0].transform_num),
            (std::vector<int>{4, 11}));
  EXPECT_EQ(r.searches[1].transform_num, 8);
  EXPECT_EQ(r.searches[1].compiled_ok, 1);
  EXPECT_EQ(r.searches[2].compiled_ok, 0) << "an unknown transformation never fires";
  EXPECT_EQ(r.searches[3].compiled_ok, 0) << "an unknown detector never fires";
  // The rest of the site reads as in the base format.
  EXPECT_EQ(str(s.request_rules[0].searches[0].pattern), "<script");
  EXPECT_EQ(s.request_rules[0].searches[0].detector, DETECTOR_NONE);
  EXPECT_EQ(s.server_mask_num, 2u);
}

TEST_F(ProfileLoaderTest, WrittenSiteLoadsIntoEitherSlot) {
  std::string path = site_file("rich.smf", rich_site());
  // The uncompilable pattern in the broken rule must load silently; stderr is captured to prove
  // it.
  std::string err = stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 0), kT1); });
  EXPECT_EQ(err, "") << "a bad pattern is not reported";
  expect_rich_site(slot(1));

  // The same file with the same time still loads into slot 0, since that slot was never filled
  // from it.
  EXPECT_EQ(load_smf(&model_, path.c_str(), 1), kT1);
  expect_rich_site(slot(0), SITE_DEFAULT_PROFILE);
}

// The bytes are spelled out field by field in file order, then checked against the writer's output
// and loaded back.
TEST_F(ProfileLoaderTest, HandWrittenFilesMatchTheWriter) {
  Payload site;
  // Byte range low and high are single bytes; the other numbers are 32-bit values and strings are
  // length-prefixed, with an empty string for absent ones.
  site.raw("$SMF").raw("100").i32(0x1).str("s1").str("One").byte(0).byte(255).i32(403).str("").str("a@b")
      .i32(100).i32(0).i32(1).i32(2).i32(0).i32(10).i32(2).i32(3).i32(0).i32(0).i32(0)
      .i32(1)  // one request rule
      .i32(E_deny).i32(SEC_ACTION_LOG).i32(0).str("").str("SQL").str("").i32(7).i32(0).i32(2).i32(E_any)
      .i32(1).str("union.+select").i32(0).i32(TEXT_PARAMETER_VALUE).str("id")
      .i32(0)  // no response rules
      .i32(1).i32(SM_ACTION_ADD).str("X-A").str("b");
  Payload global;
  // Magic and version, then three switches (forwarded-for 1, statistics 0, on 1), a count of 2,
  // and each entry's id with its use_default.
  global.raw("$GMF").raw("100").i32(1).i32(0).i32(1).i32(2).str("a.test").i32(0).str("b.test").i32(1);

  TestSite desc;
  desc.flags = 0x1;
  desc.id = "s1";
  desc.display_name = "One";
  desc.admin_email = "a@b";
  desc.max_request_size = 100;
  desc.syslog_facility = 1;
  desc.syslog_severity = 2;
  desc.request_count = 10;
  desc.page_interval = 2;
  desc.blocked_time = 3;
  TestRule sql;
  sql.category = "SQL";
  sql.category_id = 7;
  sql.severity = 2;
  sql.searches = {{"union.+select", TEXT_PARAMETER_VALUE, "id", 0}};
  desc.request_rules = {sql};
  desc.masks = {{SM_ACTION_ADD, "X-A", "b"}};
  TestGlobals gdesc;
  gdesc.use_x_forwarded_for = 1;
  gdesc.sites = {{"a.test", 0}, {"b.test", 1}};

  // The whole written file must equal Payload's bytes, so those bytes include everything the
  // writer puts around the fields.
  EXPECT_EQ(read_file(site_file("w.smf", desc)), container_of(site.bytes()));
  EXPECT_EQ(read_file(global_file(gdesc)), container_of(global.bytes()));

  std::string hand = raw_file("hand.smf", container_of(site.bytes()), kT1);
  ASSERT_EQ(load_smf(&model_, hand.c_str(), 0), kT1);
  const ssite_t& s = slot(1);
  // Flag value 0x1 reads back as SITE_TEST_MODE.
  EXPECT_EQ(s.flags, SITE_TEST_MODE);
  EXPECT_EQ(str(s.display_name), "One");
  // The empty string in the hand-built file loads as null.
  EXPECT_EQ(s.custom_error_page, nullptr);
  EXPECT_EQ(s.session_protection.blocked_time, 3);
  ASSERT_EQ(s.request_num, 1u);
  EXPECT_EQ(str(s.request_rules[0].searches[0].location[0].location_name), "id");
  EXPECT_EQ(s.request_rules[0].searches[0].compiled_ok, 1);
  ASSERT_EQ(s.server_mask_num, 1u);
  EXPECT_EQ(str(s.server_mask[0].value), "b");

  std::string ghand = raw_file("hand.gmf", container_of(global.bytes()), kT1);
  ASSERT_EQ(load_globals(&model_, ghand.c_str(), 0), kT1);
  EXPECT_EQ(model_.use_x_forwarded_for, 1);
  EXPECT_EQ(model_.on, 1);
  ASSERT_EQ(model_.num_site_list, 2u);
  EXPECT_EQ(str(model_.small_list[1].site_id), "b.test");
  EXPECT_EQ(model_.small_list[1].use_default, 1);
}

// One damaged file, with the exact error text it must produce.
struct RefusedCase {
  const char* what;
  Bytes file;
  std::string message;  // %s = path
};

// Builds five damaged variants of an otherwise empty file; magic picks site or global, and
// other_magic is the wrong type for the wrong-magic case.
std::vector<RefusedCase> refused_cases(const char* magic, const char* other_magic) {
  Bytes corrupt = container_of(Payload().raw(magic).raw("100").i32(0).bytes());
  corrupt[2] ^= 0x10;  // inside the first chunk's digest
  return {
      {"version 102", container_of(Payload().raw(magic).raw("102").i32(0).bytes()),
       std::string("File '%s' (") + magic + ") should be version '100' instead of '102'\n"},
      {"wrong digest", corrupt, "Can't read magic number from file '%s' or file corrupted\n"},
      {"empty file", {}, "Can't read magic number from file '%s' or file corrupted\n"},
      {"wrong magic", container_of(Payload().raw(other_magic).raw("100").bytes()),
       std::string("File '%s' should be '") + magic + "', instead of '" + other_magic + "'\n"},
      {"magic only", container_of(Payload().raw(magic).bytes()), "Can't read version from file '%s'\n"},
  };
}

// Substitutes the path for the first %s; every message from refused_cases contains one.
std::string with_path(std::string message, const std::string& path) {
  return message.replace(message.find("%s"), 2, path);
}

// Runs every refused case against both slots.
TEST_F(ProfileLoaderTest, RefusedSiteFileKeepsTheSlotAndIsExaminedAgain) {
  for (int is_dsp : {0, 1}) {
    for (const RefusedCase& c : refused_cases("$SMF", "$GMF")) {
      SCOPED_TRACE(std::string(c.what) + (is_dsp ? " slot 0" : " slot 1"));
      // Reset for each case, so the report-once state from the previous case cannot silence this
      // case's first message.
      reset_profile_loader_state();
      std::string path = site_file("s.smf", named_site("Before"), kT1);
      ASSERT_EQ(load_smf(&model_, path.c_str(), is_dsp), kT1);
      // Replaces the good file with the damaged bytes and a newer time.
      raw_file("s.smf", c.file, kT1 + 1);

      // The slot's earlier version of this file stays in force; the damaged
      // version is examined on every call but reported only once.
      for (int call = 0; call < 3; ++call) {
        // The call returns the damaged file's newer time even though the slot keeps the older
        // contents.
        std::string err = stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), is_dsp), kT1 + 1); });
        EXPECT_EQ(err, call == 0 ? with_path(c.message, path) : "");
      }
      EXPECT_EQ(str(slot(is_dsp ? 0 : 1).display_name), "Before");

      // Repaired in place with the same mtime: the next call loads it.
      site_file("s.smf", named_site("After"), kT1 + 1);
      EXPECT_EQ(load_smf(&model_, path.c_str(), is_dsp), kT1 + 1);
      EXPECT_EQ(str(slot(is_dsp ? 0 : 1).display_name), "After");
    }
  }
}

// A refused global file keeps the previous global settings; the call with that file's time as the
// last one seen reads nothing.
TEST_F(ProfileLoaderTest, RefusedGlobalFileKeepsTheModelUntilItChanges) {
  for (const RefusedCase& c : refused_cases("$GMF", "$SMF")) {
    SCOPED_TRACE(c.what);
    TestGlobals good;
    good.sites = {{"kept.test", 0}};
    std::string path = global_file(good, kT1);
    ASSERT_EQ(load_globals(&model_, path.c_str(), 0), kT1);
    raw_file("velmont.gmf", c.file, kT1 + 1);

    time_t result = 0;
    // The third argument is the time of the last load; the file is newer, so it is read and
    // refused.
    std::string err = stderr_of([&] { result = load_globals(&model_, path.c_str(), kT1); });
    EXPECT_EQ(result, kT1 + 1);
    EXPECT_EQ(err, with_path(c.message, path));
    EXPECT_EQ(model_.on, 1);
    ASSERT_EQ(model_.num_site_list, 1u);
    EXPECT_EQ(str(model_.small_list[0].site_id), "kept.test");
    // Passing the refused file's own time back marks it as seen, so nothing is read or printed.
    err = stderr_of([&] { EXPECT_EQ(load_globals(&model_, path.c_str(), result), kT1 + 1); });
    EXPECT_EQ(err, "") << "not read again until it changes";
  }
}

// The payload of a written site file (one chunk: skip the digest).
Bytes payload_of(const std::string& path) {
  Bytes file = read_file(path);
  return Bytes(file.begin() + 16, file.end());
}

std::string version_of(const std::string& path) {
  const Bytes payload = payload_of(path);
  // The version is the three characters after the four-character magic; a payload too short to
  // hold them gives an empty string.
  return payload.size() >= 7 ? std::string(payload.begin() + 4, payload.begin() + 7) : std::string();
}

TEST_F(ProfileLoaderTest, SiteFileCutShortAnywhereDisablesTheSite) {
  Bytes full = payload_of(site_file("full.smf", rich_site()));
  ASSERT_LT(full.size(), 65535u);
  // Starts at 7 so magic and version stay intact and every failure comes from the body; e.g. a cut
  // at 7 leaves no flag word at all.
  for (size_t cut = 7; cut < full.size(); ++cut) {
    SCOPED_TRACE("payload cut at " + std::to_string(cut) + " of " + std::to_string(full.size()));
    // Reset so that each cut reports its failure afresh.
    reset_profile_loader_state();
    std::string path = raw_file("cut.smf", container_of(Bytes(full.begin(), full.begin() + cut)), kT1);
    std::string err = stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 0), kT1); });
    ASSERT_EQ(err, "Failed to load '" + path + "' file.\n");
    // A failed body load disables the slot and leaves no rules, no masks and a null id, never a
    // partly filled site.
    ASSERT_EQ(slot(1).flags, SITE_DISABLED);
    ASSERT_EQ(slot(1).request_num + slot(1).response_num + slot(1).server_mask_num, 0u);
    ASSERT_EQ(slot(1).id, nullptr);
  }
  // The untouched site stays disabled until its file changes.
  std::string path = dir_.file("cut.smf");
  // Same path and time: not read again, so the slot stays disabled.
  EXPECT_EQ(load_smf(&model_, path.c_str(), 0), kT1);
  EXPECT_EQ(slot(1).flags, SITE_DISABLED);

  // Slot 0 keeps its default-profile mark; a file cut inside its chunk
  // fails at the digest instead.
  Bytes truncated = container_of(full);
  truncated.resize(truncated.size() - 10);
  path = raw_file("cut0.smf", truncated, kT1);
  // The file shorter by 10 bytes is refused with -1 instead of loading as a disabled site.
  std::string err = stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 1), -1); });
  EXPECT_EQ(err, "Can't read magic number from file '" + path + "' or file corrupted\n");
  // A file short by a single byte reaches the body and fails there like the cuts above, leaving
  // slot 0 disabled with its default-profile mark kept.
  path = raw_file("cut0.smf", container_of(Bytes(full.begin(), full.end() - 1)), kT1);
  EXPECT_EQ(load_smf(&model_, path.c_str(), 1), kT1);
  EXPECT_EQ(slot(0).flags, SITE_DISABLED | SITE_DEFAULT_PROFILE);
}

TEST_F(ProfileLoaderTest, GlobalFileContents) {
  TestGlobals none;
  // An empty list loads as a count of 0 with a null list pointer.
  none.sites = {};
  std::string path = global_file(none, kT1);
  ASSERT_EQ(load_globals(&model_, path.c_str(), 0), kT1);
  EXPECT_EQ(model_.on, 1);
  EXPECT_EQ(model_.num_site_list, 0u);
  EXPECT_EQ(model_.small_list, nullptr);

  // Cut inside the site list: list emptied, engine off, switches read
  // before the failure keep their new values.
  Payload cut;
  // Forwarded-for 1, statistics 1, on 1, two entries, but the second id is cut off in the middle.
  cut.raw("$GMF").raw("100").i32(1).i32(1).i32(1).i32(2).str("a.test").i32(0).str("b.te");
  path = raw_file("velmont.gmf", container_of(cut.bytes()), kT1 + 1);
  std::string err = stderr_of([&] { EXPECT_EQ(load_globals(&model_, path.c_str(), kT1), kT1 + 1); });
  EXPECT_EQ(err, "BW: Failed to load '" + path + "' file.\n");
  EXPECT_EQ(model_.on, 0);
  EXPECT_EQ(model_.use_x_forwarded_for, 1);
  EXPECT_EQ(model_.num_site_list, 0u);

  // An entry count with the sign bit set is taken as unsigned: far more
  // entries than the file holds, refused cleanly.
  Payload huge;
  // A count of -1 is read as a huge unsigned value, and the first entry is all the file holds.
  huge.raw("$GMF").raw("100").i32(0).i32(0).i32(1).i32(-1).str("a.test").i32(0);
  path = raw_file("velmont.gmf", container_of(huge.bytes()), kT1 + 2);
  err = stderr_of([&] { EXPECT_EQ(load_globals(&model_, path.c_str(), kT1 + 1), kT1 + 2); });
  EXPECT_EQ(err, "BW: Failed to load '" + path + "' file.\n");
  EXPECT_EQ(model_.num_site_list, 0u);
}

// Replaces the contents of `path` in place (same inode) and restores its
// modification time: to the loaders the file is untouched.
void rewrite_in_place(const std::string& path, const Bytes& contents, time_t t) {
  write_file(path, contents);
  set_mtime(path, t);
}

TEST_F(ProfileLoaderTest, ReloadsOnlyWhenTheFileChanges) {
  // Both loaders are checked side by side on the same three kinds of change.
  TestGlobals first, second;
  first.sites = {{"first.test", 0}};
  second.sites = {{"second.test", 0}};
  std::string gpath = global_file(first, kT1);
  std::string spath = site_file("0.smf", named_site("First"), kT1);
  ASSERT_EQ(load_globals(&model_, gpath.c_str(), 0), kT1);
  ASSERT_EQ(load_smf(&model_, spath.c_str(), 1), kT1);
  // The replacement contents come from separate files, so gpath and spath keep their own inodes.
  Bytes second_global = read_file(global_file(second, kT1, "second.gmf"));
  Bytes second_site = read_file(site_file("second.smf", named_site("Second"), kT1));

  // New contents, same inode and time: an untouched file is never read again.
  rewrite_in_place(gpath, second_global, kT1);
  rewrite_in_place(spath, second_site, kT1);
  std::string err = stderr_of([&] {
    EXPECT_EQ(load_globals(&model_, gpath.c_str(), kT1), kT1);
    EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1);
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(str(model_.small_list[0].site_id), "first.test");
  EXPECT_EQ(str(slot(0).display_name), "First");

  // Touched: reloaded on the next call.
  set_mtime(gpath, kT1 + 1);
  set_mtime(spath, kT1 + 1);
  EXPECT_EQ(load_globals(&model_, gpath.c_str(), kT1), kT1 + 1);
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1 + 1);
  EXPECT_EQ(str(model_.small_list[0].site_id), "second.test");
  EXPECT_EQ(str(slot(0).display_name), "Second");
  // Slot 0 carries only the default-profile mark, since named_site sets no flags.
  EXPECT_EQ(slot(0).flags, SITE_DEFAULT_PROFILE);

  // Replaced again within the same second (a new file renamed into place,
  // same whole-second time): still a change.
  global_file(first, kT1 + 1);
  site_file("0.smf", named_site("Third"), kT1 + 1);
  EXPECT_EQ(load_globals(&model_, gpath.c_str(), kT1 + 1), kT1 + 1);
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1 + 1);
  EXPECT_EQ(str(model_.small_list[0].site_id), "first.test");
  EXPECT_EQ(str(slot(0).display_name), "Third");
}

// A process that watches the folder examines a file again only after the
// kernel reported a change there, or once a second as a safety net. A change
// made through a hard link in another folder goes unreported, which shows
// both: the file is not examined until the net catches it.
TEST_F(ProfileLoaderTest, WatchedFolderIsExaminedAfterEachReportedChange) {
  // Outside the watched folder, so a write through the link there goes unreported.
  TempDir elsewhere;
  TestGlobals first, second;
  first.sites = {{"first.test", 0}};
  second.sites = {{"second.test", 0}};
  const std::string gpath = global_file(first, kT1);
  const std::string spath = site_file("0.smf", named_site("First"), kT1);
  const Bytes second_site = read_file(site_file("second.smf", named_site("Second"), kT1));
  const Bytes third_site = read_file(site_file("third.smf", named_site("Third"), kT1));
  const std::string link = elsewhere.file("0.smf");
  // A hard link: both names share one inode, so a write through either changes the watched file's
  // contents.
  ASSERT_EQ(::link(spath.c_str(), link.c_str()), 0);

  ASSERT_TRUE(config::watch_profile_folders({dir_.path()}));
  // Stops the watch on every exit from the test, including a failed ASSERT.
  struct StopWatching {
    ~StopWatching() { config::stop_watching_profile_folders(); }
  } stop;
  ASSERT_EQ(load_globals(&model_, gpath.c_str(), 0), kT1);
  ASSERT_EQ(load_smf(&model_, spath.c_str(), 1), kT1);

  rewrite_in_place(link, second_site, kT1 + 1);  // unreported
  // Still kT1: the folder has reported nothing, so the file is not examined.
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1);
  EXPECT_EQ(str(slot(0).display_name), "First");

  // Any reported change in the folder, even to another file, ends the skip.
  global_file(second, kT1 + 2);
  EXPECT_EQ(load_globals(&model_, gpath.c_str(), kT1), kT1 + 2);
  EXPECT_EQ(str(model_.small_list[0].site_id), "second.test");
  // The site file is examined again and the change made through the link is found.
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1 + 1);
  EXPECT_EQ(str(slot(0).display_name), "Second");

  rewrite_in_place(link, third_site, kT1 + 3);
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1 + 1);
  // Longer than the one-second safety net, so the next call examines the file despite no report.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), kT1 + 3);
  EXPECT_EQ(str(slot(0).display_name), "Third");

  // Removed: reported, examined, and the failure answered as before.
  ASSERT_EQ(::unlink(spath.c_str()), 0);
  // The removal is reported, and the missing file answers -2 as an unwatched one does.
  stderr_of([&] { EXPECT_EQ(load_smf(&model_, spath.c_str(), 1), -2); });
}

// With nothing watched, the folders never count as unchanged, so loaders never skip an
// examination.
TEST(ProfileWatch, FolderThatCannotBeWatchedMeansNoSkipping) {
  EXPECT_FALSE(config::watch_profile_folders({"/nonexistent/folder"}));
  EXPECT_FALSE(config::profile_folders_unchanged_since(config::profile_watch_mark()));
}

// Slot 1 remembers which file it holds, so equal times on different files still cause a reload.
TEST_F(ProfileLoaderTest, AlternatingSitesReloadSlotOne) {
  std::string a = site_file("a.smf", named_site("A"), kT1);
  std::string b = site_file("b.smf", named_site("B"), kT1);
  Bytes a2 = read_file(site_file("a2.smf", named_site("A2"), kT1));
  ASSERT_EQ(load_smf(&model_, a.c_str(), 0), kT1);
  EXPECT_EQ(str(slot(1).display_name), "A");

  rewrite_in_place(a, a2, kT1);
  // Same file, same time: the rewritten contents are not read.
  EXPECT_EQ(load_smf(&model_, a.c_str(), 0), kT1);
  EXPECT_EQ(str(slot(1).display_name), "A") << "same site, untouched: not reloaded";

  EXPECT_EQ(load_smf(&model_, b.c_str(), 0), kT1);
  EXPECT_EQ(str(slot(1).display_name), "B") << "equal times must not hide a change of site";
  // Back to a after b: the slot held another file, so a is read and its rewritten contents appear.
  EXPECT_EQ(load_smf(&model_, a.c_str(), 0), kT1);
  EXPECT_EQ(str(slot(1).display_name), "A2");
  EXPECT_EQ(str(slot(0).display_name), "<null>") << "slot 0 untouched";
}

TEST_F(ProfileLoaderTest, SlotZeroTellsTheDefaultProfileFromASiteServedThere) {
  // The first listed site and the default profile share slot 0; files
  // written in the same second must not stand in for each other.
  std::string site = site_file("first.test.smf", named_site("First site"), kT1);
  std::string def = site_file("0.smf", named_site("Default"), kT1);
  // Both files have time kT1; the slot must tell them apart by file, not by time.
  ASSERT_EQ(load_smf(&model_, def.c_str(), 1), kT1);
  ASSERT_EQ(load_smf(&model_, site.c_str(), 1), kT1);
  EXPECT_EQ(str(slot(0).display_name), "First site");
  ASSERT_EQ(load_smf(&model_, def.c_str(), 1), kT1);
  EXPECT_EQ(str(slot(0).display_name), "Default");
}

TEST_F(ProfileLoaderTest, MissingFileCannotBeExamined) {
  std::string path = dir_.file("missing.smf");
  // The exact text includes the system error string and a trailing blank.
  std::string expected = "Error: Can't stat '" + path + "'.[No such file or directory] \n";
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 1), -2); }), expected);
  // Every request examines the file; the error log hears of it once until
  // the file has been seen again.
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(load_globals(&model_, path.c_str(), 0), -2); }), "");
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 1), -2); }), "");
  // A missing file leaves the slot untouched rather than disabling it.
  EXPECT_EQ(slot(0).flags, 0u);
  site_file("missing.smf", named_site("Back"), kT1);
  // Seeing the file again clears the report state, so the next removal is reported again.
  EXPECT_EQ(load_smf(&model_, path.c_str(), 1), kT1);
  std::remove(path.c_str());
  EXPECT_EQ(stderr_of([&] { EXPECT_EQ(load_smf(&model_, path.c_str(), 1), -2); }), expected);
}

// A damaged file is refused without a slot to fall back on when the slot
// holds another site's profile: that profile must not serve this site.
TEST_F(ProfileLoaderTest, RefusedFileOfAnotherSiteLeavesTheRequestUninspected) {
  std::string other = site_file("other.smf", named_site("Other"), kT1);
  ASSERT_EQ(load_smf(&model_, other.c_str(), 0), kT1);
  // The version-102 file from the refused cases.
  std::string damaged = raw_file("damaged.smf", refused_cases("$SMF", "$GMF")[0].file, kT1);
  for (int call = 0; call < 2; ++call) {
    // -1 on each call, because the slot holds another site's profile and cannot stand in for this
    // one.
    std::string err = stderr_of([&] { EXPECT_EQ(load_smf(&model_, damaged.c_str(), 0), -1); });
    EXPECT_EQ(err.empty(), call != 0) << err;
  }
  EXPECT_EQ(str(slot(1).display_name), "Other");
}

// A null site gives 0.smf; a name is followed by .smf.
TEST(SmfPath, FormsThePathUnderTheFullRoot) {
  std::string dir = velmont_full_root() + "/etc/smf/";
  EXPECT_EQ(std::string(get_smf_path(nullptr)), dir + "0.smf");
  EXPECT_EQ(std::string(get_smf_path("shop.test")), dir + "shop.test.smf");
  std::string cut = get_smf_path(std::string(2000, 'h').c_str());
  // A 2000-character name is cut so that the whole path is 1023 characters.
  EXPECT_EQ(cut.size(), 1023u);
}

TEST(ByteRange, TableFollowsTheRange) {
  struct Case {
    int low, high;
    int allowed;  // number of allowed bytes
    int first;    // lowest allowed byte, -1 for none
  } cases[] = {{0, 255, 256, 0}, {65, 90, 26, 65}, {10, 5, 0, -1}, {200, 300, 56, 200}, {7, 7, 1, 7}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.low) + ".." + std::to_string(c.high));
    ssite_t site{};
    // Pre-filled with 1 so that bytes the function fails to clear are counted.
    std::memset(site.bytes, 1, sizeof site.bytes);
    set_byte_range(&site, c.low, c.high);
    int allowed = 0, first = -1;
    for (int b = 0; b < 256; ++b) {
      allowed += site.bytes[b];
      if (site.bytes[b] && first < 0) first = b;
    }
    EXPECT_EQ(allowed, c.allowed);
    EXPECT_EQ(first, c.first);
  }
}

// The loaded site sits in slot 0, so the dumped flag word adds the default-profile mark to
// 0x80000001 and is printed as 32 bits; the labels are matched as print_all spells them.
TEST_F(ProfileLoaderTest, PrintAllDumpsEveryLevel) {
  std::string path = site_file("rich.smf", rich_site());
  ASSERT_EQ(load_smf(&model_, path.c_str(), 1), kT1);
  // Set because the dump's first line prints this switch.
  model_.on = 1;
  std::string dump = stderr_of([&] { print_all(&model_); });
  for (const char* line : {"bw on:[1]\n========================\nid:[site-7]\n", "flags:[0x80000021]\n",
                           "byte_tange->low:[32]\n", "resquest_num:[2]\n\tx:[0]\n\t\trule_id:[0]\n",
                           "\t\t\tpattern:[<script]\n", "\t\t\t\tlocation_name:[q]\n", "mask_num:[2]\n\tj:[0]\n\ttype:[2]\n"}) {
    EXPECT_NE(dump.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace bw::test

namespace bw::test {
namespace {

// Lists the names in dir that do not start with a dot, so . and .. are skipped.
std::vector<std::string> names_in(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.c_str()), ::closedir);
  while (dirent* e = ::readdir(d.get()))
    if (e->d_name[0] != '.') names.push_back(e->d_name);
  return names;
}

// A published file must be readable by others, a refused write must leave the old file and no
// stray temporary, and a missing directory must fail with the system's message.
TEST(ProfileWriter, PublishesReadableFilesOrNothing) {
  TempDir dir;
  std::string path = dir.file("shop.smf"), error;
  TestSite site;
  site.display_name = "v1";
  ASSERT_EQ(write_test_site(path, site, &error), 0) << error;
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u) << "server children must read it";
  Bytes v1 = read_file(path);

  // A string the reader could not read back: refused, old file untouched,
  // no temporary left behind.
  site.display_name = std::string(65536, 'n');
  EXPECT_EQ(write_test_site(path, site, &error), -1);
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_EQ(read_file(path), v1);
  // Only the published file remains, so a temporary from the refused write would show up here.
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"shop.smf"});

  // The directory does not exist, so the write fails and the error carries the system's message.
  EXPECT_EQ(write_test_globals(dir.file("no/such/dir/velmont.gmf"), TestGlobals{}, &error), -1);
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;
}

}  // namespace
}  // namespace bw::test
