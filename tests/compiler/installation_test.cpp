// Whole installations: sites.xml and the site folders compiled, published
// and read back by the engine's loader; a profile written byte by byte in
// the documented layout; the command line's all-or-nothing publishing.
#include <gtest/gtest.h>
#include <syslog.h>

#include <cstdio>

#include "compiler_test_support.h"
#include "engine/config/profile_writer.h"
#include "tests/config/profile_test_support.h"
#include "tools/bwcompile/installation.h"

namespace bw::compiler_test {
namespace {

using namespace bw::compiler;
using bw::test::Payload;

// The smallest site.xml these tests need. The mode doubles as the display name, responses are
// checked, and errors answer with a plain HTTP status, 403 unless given.
std::string site_xml(const std::string& mode, const std::string& status = "403") {
  return "<site>\n\t<display_name>" + mode + " site</display_name>\n\t<check_response>true</check_response>\n"
         "\t<operation_mode>" + mode +
         "</operation_mode>\n\t<error_handling>\n\t\t<type>http_status</type>\n\t\t<http_status>" + status +
         "</http_status>\n\t</error_handling>\n</site>\n";
}

// One SQL Injection rule over the RECOMMENDED location alias. The keyword goes into the XML as
// given, so callers pass it already escaped.
std::string one_rule(const std::string& keyword) {
  return rules_xml(request_rule(keyword, "<location_alias>RECOMMENDED</location_alias>",
                                "<category_id>SQL Injection</category_id>"));
}

// Lists the names in the given order. The tests below expect the compiled profiles to follow this
// order.
std::string sites_xml(const std::vector<std::string>& names) {
  std::string xml = "<sites>\n";
  for (const std::string& n : names) xml += "\t<site_id>" + n + "</site_id>\n";
  return xml + "</sites>\n";
}

// An installation laid out as the migration tools leave it, under in/.
struct Fixture {
  TempDir dir;
  Paths paths;
  // Inputs go under in/ and output under out/. Only out/ is created up front; the in/ folders
  // appear as files are written into them.
  Fixture() {
    paths.sites_xml = dir.path("in/sites.xml");
    paths.sites_dir = dir.path("in/sites");
    paths.output_dir = dir.path("out");
    std::filesystem::create_directories(paths.output_dir);
  }
  // An empty rules text writes no rules.xml at all, which lets tests build sites without a rules
  // file.
  void site(const std::string& name, const std::string& site, const std::string& rules) {
    dir.write("in/sites/" + name + "/site.xml", site);
    if (!rules.empty()) dir.write("in/sites/" + name + "/rules.xml", rules);
  }
  void list(const std::vector<std::string>& names) { dir.write("in/sites.xml", sites_xml(names)); }
};

// Five sites cover every operation mode. Compilation and publishing must succeed, and each
// published profile must load back equal to its compiled record.
TEST(Installation, CompiledProfilesReadBackFieldByField) {
  Fixture f;
  f.list({"shop.test", "blog.test", "old.test", "off.test", "default"});
  f.site("default", site_xml("protection"), one_rule("union.+select"));
  f.site("shop.test", site_xml("protection", "406"), one_rule("&amp;#60;script"));
  f.site("blog.test", site_xml("monitoring"), one_rule("etc/passwd"));
  f.site("old.test", site_xml("use_default"), "");
  f.site("off.test", site_xml("disabled"), "");

  Installation inst;
  Diagnostics diag;
  ASSERT_TRUE(compile_installation(f.paths, &inst, diag)) << ::testing::PrintToString(diag.errors());
  std::string error;
  ASSERT_EQ(publish_installation(inst, f.paths.output_dir, &error), 0) << error;

  // load_global reads the published global file. The test expects the on switch set and
  // use_x_forwarded_for clear.
  LoadedModel model;
  ASSERT_TRUE(model.load_global(f.dir.path("out/velmont.gmf")));
  const ssites_t& g = *model.get();
  EXPECT_EQ(g.on, 1);
  EXPECT_EQ(g.use_x_forwarded_for, 0);
  // In the global list "default" is published as "0" and moves to the front, while the other sites
  // keep their list order. use_default is expected only for "0" and old.test.
  const std::vector<std::pair<std::string, int>> expected_list = {
      {"0", 1}, {"shop.test", 0}, {"blog.test", 0}, {"old.test", 1}, {"off.test", 0}};
  ASSERT_EQ(g.num_site_list, expected_list.size());
  for (size_t i = 0; i < expected_list.size(); ++i) {
    EXPECT_EQ(std::string(g.small_list[i].site_id), expected_list[i].first);
    EXPECT_EQ(g.small_list[i].use_default, expected_list[i].second) << expected_list[i].first;
  }

  ASSERT_EQ(inst.profiles.size(), 5u);
  // "0" loads into slot 0 as the default profile, and every other profile reuses slot 1. Each one
  // is compared right after its own load, before the next load replaces it.
  for (const auto& [name, profile] : inst.profiles) {
    std::string path = f.dir.path("out/smf/" + name + ".smf");
    int slot = name == "0" ? 0 : 1;
    ASSERT_TRUE(model.load_site(path, slot)) << name;
    expect_same_site(profile.site(), model.slot(slot), name);
  }
  // Index 1 is shop.test because the profiles follow the published order, with "0" first.
  const ssite_t& shop = inst.profiles[1].second.site();
  EXPECT_EQ(shop.http_status, 406u);
  // The keyword was written "&amp;#60;script", which XML parsing turns into "&#60;script". The
  // pattern is still expected to be "<script", so the character reference must be decoded a second
  // time.
  EXPECT_EQ(std::string(shop.request_rules[0].searches[0].pattern), "<script");
  EXPECT_EQ(inst.profiles[0].second.site().flags & SITE_DEFAULT_PROFILE, SITE_DEFAULT_PROFILE);
  EXPECT_EQ(inst.profiles[2].second.site().flags & SITE_TEST_MODE, SITE_TEST_MODE);
  EXPECT_EQ(inst.profiles[4].second.site().flags & SITE_DISABLED, SITE_DISABLED);
  // A use_default site is expected to be published as a byte copy of the default profile. No file
  // named after "default" is written.
  EXPECT_EQ(f.dir.read("out/smf/old.test.smf"), f.dir.read("out/smf/0.smf")) << "use_default: the default profile";
  EXPECT_FALSE(f.dir.exists("out/smf/default.smf"));
  // check_response is true in site.xml, yet the flag must be clear because the site has no
  // response rules.
  EXPECT_EQ(shop.flags & SITE_CHECK_RESPONSE, 0u) << "no response rules: responses are not held back";
  // No velmont.gmf.new may remain after a successful publish.
  EXPECT_FALSE(f.dir.exists("out/velmont.gmf.new"));
}

// The documented layout written out by hand, item by item: the compiler
// must produce exactly these bytes, and the loader the same record.
TEST(Installation, HandWrittenProfileDecompilesToTheCompiledModel) {
  Fixture f;
  // A site with every setting, plus rules holding one request rule, one response rule and one
  // server-mask action. The display name has a trailing blank, which the expected bytes below
  // leave out.
  f.site("shop", R"(<site>
	<display_name>Shop </display_name>
	<operation_mode>monitoring</operation_mode>
	<check_url_encoding>true</check_url_encoding>
	<check_response>true</check_response>
	<sqlite_log>false</sqlite_log>
	<syslog><enabled>true</enabled><facility>LOG_LOCAL0</facility><level>LOG_NOTICE</level></syslog>
	<big_request><size>4096</size><action>block</action></big_request>
	<big_response><size>8192</size><action>pass</action></big_response>
	<byte_range><enabled>true</enabled><low>32</low><high>126</high></byte_range>
	<session_protection><enabled>true</enabled><request_count>20</request_count><page_interval>5</page_interval><blocked_time>3</blocked_time></session_protection>
	<error_handling><type>http_status_and_custom_error_page</type><http_status>406</http_status><custom_error_page>/var/www/err.html</custom_error_page><error_page_email>a@shop.test</error_page_email></error_handling>
</site>)",
         rules_xml(request_rule("union.+select",
                                "<dynamic_location><type>PARAMETER_VALUE</type><value>id</value></dynamic_location>",
                                "<category_id>SQL Injection</category_id><subcategory_id>S1</subcategory_id>"
                                "<severity>5</severity>"),
                   "<response_rules><response_rule><action>deny</action><category_id>Leak</category_id>"
                   "<primary_search><keyword>ORA-[0-9]+</keyword><locations><fixed_location>RESPONSE_BODY"
                   "</fixed_location></locations></primary_search></response_rule></response_rules>"
                   "<server_mask_actions><server_mask_action><type>add</type><header>X-A</header><value>b</value>"
                   "</server_mask_action></server_mask_actions>"));
  SiteSettings settings;
  RuleSet rules;
  Diagnostics diag;
  std::string dir = f.paths.sites_dir + "/shop";
  ASSERT_TRUE(compile_site(dir + "/site.xml", dir + "/rules.xml", "shop", false, &settings, &rules, diag))
      << ::testing::PrintToString(diag.errors());
  SiteProfile compiled(settings, rules);
  std::string error;
  ASSERT_EQ(write_site_profile(f.dir.path("compiled.smf"), compiled.site(), &error), 0) << error;

  // The expected file is built by hand: the raw header, the flag word, then strings, bytes and
  // 32-bit integers in the order listed. The display name appears as "Shop", without its trailing
  // blank, and the syslog address is written as 0.
  Payload p;
  p.raw("$SMF").raw("100")
      .i32(static_cast<int32_t>(SITE_TEST_MODE | SITE_CHECK_URL_ENCODING | SITE_CHECK_RESPONSE | SITE_SYSLOG |
                                SITE_SESSION_PROTECTION))
      .str("shop").str("Shop").byte(32).byte(126).i32(406).str("/var/www/err.html").str("a@shop.test")
      .i32(4096).i32(8192).i32(LOG_LOCAL0).i32(LOG_NOTICE).i32(0)  // syslog address: not carried
      .i32(20).i32(5).i32(3).i32(0).i32(0).i32(0)
      .i32(1)  // request rules
      .i32(E_deny).i32(SEC_ACTION_LOG).i32(0).str("").str("SQL Injection").str("S1").i32(6).i32(0).i32(5)
      .i32(E_any).i32(1).str("union.+select").i32(0).i32(TEXT_PARAMETER_VALUE).str("id")
      .i32(1)  // response rules
      .i32(E_deny).i32(SEC_ACTION_LOG).i32(0).str("").str("Leak").str("").i32(0).i32(0).i32(0)
      .i32(E_any).i32(1).str("ORA-[0-9]+").i32(0).i32(TEXT_RESPONSE_HTML).str("")
      .i32(1).i32(SM_ACTION_ADD).str("X-A").str("b");
  bw::test::write_file(f.dir.path("hand.smf"), bw::test::container_of(p.bytes()));

  // Byte equality with the hand-built file pins the layout. Loading that file must then give the
  // compiled record, so the writer and the loader agree.
  EXPECT_EQ(f.dir.read("compiled.smf"), f.dir.read("hand.smf"));
  LoadedModel model;
  ASSERT_TRUE(model.load_site(f.dir.path("hand.smf"), 1));
  expect_same_site(compiled.site(), model.slot(1), "hand-written");
}

// A list without "default" fails with exactly one error. Once paths.default_profile points at a
// fallback folder, that folder supplies profile "0", as its keyword b shows.
TEST(Installation, DefaultProfileComesFromTheListOrTheFallbackFolder) {
  Fixture f;
  f.list({"shop.test"});
  f.site("shop.test", site_xml("protection"), one_rule("a"));
  Installation inst;
  Diagnostics diag;
  EXPECT_FALSE(compile_installation(f.paths, &inst, diag));
  ASSERT_EQ(diag.errors().size(), 1u);
  EXPECT_NE(diag.errors()[0].find("no site named \"default\""), std::string::npos) << diag.errors()[0];

  f.dir.write("fallback/site.xml", site_xml("protection"));
  f.dir.write("fallback/rules.xml", one_rule("b"));
  f.paths.default_profile = f.dir.path("fallback");
  Installation again;
  Diagnostics diag2;
  ASSERT_TRUE(compile_installation(f.paths, &again, diag2)) << ::testing::PrintToString(diag2.errors());
  EXPECT_EQ(again.profiles[0].first, "0");
  EXPECT_EQ(std::string(again.profiles[0].second.site().request_rules[0].searches[0].pattern), "b");
}

TEST(Installation, SiteNamesMustBeSafeFileNames) {
  // Each bad name must fail with an error that mentions site_id. The list includes "0", the name
  // the default profile is published under, and ".." as well as names with slashes or blanks.
  for (const char* bad : {"../etc", "0", "a b", "x/y", ".."}) {
    Fixture f;
    f.list({"default", bad});
    f.site("default", site_xml("protection"), one_rule("a"));
    Installation inst;
    Diagnostics diag;
    EXPECT_FALSE(compile_installation(f.paths, &inst, diag)) << bad;
    EXPECT_NE(::testing::PrintToString(diag.errors()).find("site_id"), std::string::npos) << bad;
  }
  Fixture f;
  // A name listed twice is an error, reported as "listed twice", even though no site folders exist
  // for it.
  f.list({"default", "a.test", "a.test"});
  Installation inst;
  Diagnostics diag;
  EXPECT_FALSE(compile_installation(f.paths, &inst, diag));
  EXPECT_NE(::testing::PrintToString(diag.errors()).find("listed twice"), std::string::npos);
}

// A protection site without rules.xml fails with a "can't read" error. In the first test the
// use_default and disabled sites compiled without one.
TEST(Installation, MissingRulesFileIsAnErrorForAProtectedSite) {
  Fixture f;
  f.list({"default", "shop.test"});
  f.site("default", site_xml("protection"), one_rule("a"));
  f.site("shop.test", site_xml("protection"), "");
  Installation inst;
  Diagnostics diag;
  EXPECT_FALSE(compile_installation(f.paths, &inst, diag));
  EXPECT_NE(::testing::PrintToString(diag.errors()).find("shop.test/rules.xml: can't read"), std::string::npos);
}

// Publishing into a path that is an existing regular file must return -1 with a "can't create"
// message.
TEST(Installation, PublishingIntoAnUnusableFolderFails) {
  Fixture f;
  f.list({"default"});
  f.site("default", site_xml("protection"), one_rule("a"));
  Installation inst;
  Diagnostics diag;
  ASSERT_TRUE(compile_installation(f.paths, &inst, diag));
  std::string error;
  f.dir.write("file", "x");
  EXPECT_EQ(publish_installation(inst, f.dir.path("file"), &error), -1);
  EXPECT_NE(error.find("can't create"), std::string::npos) << error;
}

// The program itself: every error reported, nothing replaced.
class Command : public ::testing::Test {
 protected:
  // Exit status and combined output of bwcompile with `args`.
  std::pair<int, std::string> run(const std::string& args) {
    // stderr is merged into the pipe, so the returned text holds every message. The status is -1
    // when the process did not exit normally, for example when a signal ended it.
    std::string cmd = std::string(BWCOMPILE_PATH) + " " + args + " 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = ::pclose(p);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
  }
  std::string args() const {
    return "-s " + f_.paths.sites_xml + " -d " + f_.paths.sites_dir + " -o " + f_.paths.output_dir;
  }
  Fixture f_;
};

// The first run publishes a baseline whose bytes are kept. After one valid change and two faults
// in different files, a run must report both errors, exit with 1, leave every published file
// byte-identical, and leave nothing but .smf files in out/smf.
TEST_F(Command, NoProfileIsReplacedUnlessEveryInputCompiles) {
  f_.list({"default", "shop.test", "blog.test"});
  f_.site("default", site_xml("protection"), one_rule("a"));
  f_.site("shop.test", site_xml("protection"), one_rule("b"));
  f_.site("blog.test", site_xml("protection"), one_rule("c"));
  auto [status, out] = run(args());
  ASSERT_EQ(status, 0) << out;
  const std::vector<std::string> files = {"out/velmont.gmf", "out/smf/0.smf", "out/smf/shop.test.smf",
                                          "out/smf/blog.test.smf"};
  std::vector<std::string> before;
  for (const std::string& file : files) before.push_back(f_.dir.read(file));

  // One good change and two faults in different files.
  f_.site("default", site_xml("monitoring"), one_rule("changed"));
  f_.site("shop.test", site_xml("protection"), one_rule("x(y"));
  // blog.test's rule names an unknown location alias. Each expected message gives the file, rule 7
  // and the element path.
  f_.site("blog.test", site_xml("protection"), rules_xml(request_rule("c", "<location_alias>NOWHERE</location_alias>")));
  std::tie(status, out) = run(args());
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("shop.test/rules.xml: request_rule 7: primary_search/keyword: pattern 'x(y' does not compile"),
            std::string::npos) << out;
  EXPECT_NE(out.find("blog.test/rules.xml: request_rule 7: primary_search/locations: unknown alias 'NOWHERE'"),
            std::string::npos) << out;
  EXPECT_NE(out.find("2 error(s); no profile written"), std::string::npos) << out;
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(f_.dir.read(files[i]), before[i]) << files[i];
  for (const auto& entry : std::filesystem::directory_iterator(f_.dir.path("out/smf")))
    EXPECT_EQ(entry.path().extension(), ".smf") << entry.path() << " left behind";

  f_.site("shop.test", site_xml("protection"), one_rule("b"));
  f_.site("blog.test", site_xml("protection"), one_rule("c"));
  // With the faults removed, --check succeeds but writes nothing, so 0.smf still holds the
  // baseline. Only the plain run after it replaces the default profile with the monitoring one.
  std::tie(status, out) = run(args() + " --check");
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(f_.dir.read(files[1]), before[1]) << "--check writes nothing";
  std::tie(status, out) = run(args());
  EXPECT_EQ(status, 0) << out;
  EXPECT_NE(f_.dir.read(files[1]), before[1]) << "the default profile was replaced";
}

#if defined(SITECONV_PATH) && defined(RULECONV_PATH)
// The legacy fixtures through siteconv, ruleconv and bwcompile, read back
// by the loader: statuses, modes and rules as the filter files declare them.
TEST_F(Command, LegacyInstallationConvertsAndCompiles) {
  // The legacy fixture files are copied into root/etc. Output goes under a separate full/etc, and
  // both roots reach each tool through the VELMONT_ROOT and VELMONT_FULL_ROOT variables.
  const std::string root = f_.dir.path("root"), full = f_.dir.path("full");
  std::filesystem::create_directories(full + "/etc");
  std::filesystem::create_directories(root);
  std::filesystem::copy(source_path("tests/compiler/data/legacy"), root + "/etc",
                        std::filesystem::copy_options::recursive);
  const std::string env = "VELMONT_ROOT=" + root + " VELMONT_FULL_ROOT=" + full + " ";
  // siteconv writes sites.xml and each site's site.xml. ruleconv then turns each legacy filter
  // file into that site's rules.xml, so bwcompile gets a complete installation.
  ASSERT_EQ(std::system((env + SITECONV_PATH + " > /dev/null 2>&1").c_str()), 0);
  for (const char* site : {"default", "127.0.0.20", "127.0.0.21"}) {
    std::string cmd = env + RULECONV_PATH + " " + root + "/etc/filters/site_" + site + ".conf " + root + "/etc/sites/" +
                      site + "/rules.xml > /dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << site;
  }
  auto [status, out] = run("-s " + root + "/etc/sites.xml -d " + root + "/etc/sites -o " + full + "/etc");
  ASSERT_EQ(status, 0) << out;

  LoadedModel model;
  ASSERT_TRUE(model.load_global(full + "/etc/velmont.gmf"));
  ASSERT_EQ(model.get()->num_site_list, 3u);
  EXPECT_EQ(std::string(model.get()->small_list[0].site_id), "0");

  ASSERT_TRUE(model.load_site(full + "/etc/smf/127.0.0.20.smf", 1));
  const ssite_t& shop = model.slot(1);
  EXPECT_EQ(shop.http_status, 406u);
  EXPECT_EQ(shop.flags & (SITE_TEST_MODE | SITE_DISABLED), 0u);
  // Four request rules are expected, because one rule in the filter file is commented out. The
  // fourth rule's search is the method check: an inverted match whose pattern the engine's regex
  // compiler accepts.
  ASSERT_EQ(shop.request_num, 4u) << "the commented rule is left out";
  EXPECT_EQ(std::string(shop.request_rules[0].category), "SQL Injection");
  EXPECT_EQ(shop.request_rules[1].searches[0].location[0].location_id, TEXT_REQUEST_HEADER_VALUE);
  const ssearch_t& method = shop.request_rules[3].searches[0];
  EXPECT_EQ(std::string(method.pattern), "^(GET|HEAD|POST)$");
  EXPECT_EQ(method.inverse, 1);
  EXPECT_EQ(method.compiled_ok, 1);

  // Slot 1 is reused for the second site, which is expected in test mode with status 409. The
  // default profile in slot 0 keeps 403 and its display name.
  ASSERT_TRUE(model.load_site(full + "/etc/smf/127.0.0.21.smf", 1));
  EXPECT_EQ(model.slot(1).flags & SITE_TEST_MODE, SITE_TEST_MODE);
  EXPECT_EQ(model.slot(1).http_status, 409u);
  ASSERT_TRUE(model.load_site(full + "/etc/smf/0.smf", 0));
  EXPECT_EQ(model.slot(0).http_status, 403u);
  EXPECT_EQ(std::string(model.slot(0).display_name), "Default Security Profile");
}
#endif

TEST_F(Command, UsageErrors) {
  // An unknown option or a stray argument exits with 2. An unreadable input file exits with 1, and
  // the message names the file.
  EXPECT_EQ(run("--bogus").first, 2);
  EXPECT_EQ(run("extra-argument").first, 2);
  auto [status, out] = run("-s " + f_.dir.path("missing.xml") + " -o " + f_.paths.output_dir);
  EXPECT_EQ(status, 1);
  EXPECT_NE(out.find("missing.xml: can't read"), std::string::npos) << out;
}

}  // namespace
}  // namespace bw::compiler_test
