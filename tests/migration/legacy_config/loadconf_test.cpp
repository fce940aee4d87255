// The legacy configuration reader: every message a bad line can produce,
// byte for byte, and the records that good lines make.
#include "migration/legacy_config/loadconf.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "migration/legacy_config/syslog_names.h"
#include "migration/legacy_config/velmont_getopt.h"

namespace {

// Loads text as a configuration file; returns what went to standard error.
std::string load(const std::string& text, int keep_disabled = 1) {
  // The image holds a header followed by room for the text. The ImageHeaderAndEndOfText test shows
  // a NUL right after the text, so the text ends even though memcpy copies no terminator.
  char* image = conf_image_alloc(text.size(), 0);
  std::memcpy(conf_image_text(image), text.data(), text.size());
  // Capture starts only after the image is built, so the returned string holds loadconf's messages
  // alone.
  testing::internal::CaptureStderr();
  // loadconf returns 1 even when lines are rejected; rejection shows up only as messages and
  // missing records. Each call rebuilds the global conf, so checks after a load see only that
  // text.
  EXPECT_EQ(loadconf(image, keep_disabled), 1);
  return testing::internal::GetCapturedStderr();
}

// Performs no bounds check; callers assert the array's num before they index.
template <typename T>
T* at(const ARRAY_PTR& array, int i) {
  return static_cast<T*>(array.data[i]);
}

// Reads the global conf left by the latest load().
conf_site_t* site(int i) { return at<conf_site_t>(conf->sites, i); }

// Lists the sites in their stored order, which after loading is sorted, with names lowercased.
std::vector<std::string> site_names() {
  std::vector<std::string> names;
  for (int i = 0; i < conf->sites.num; ++i) names.push_back(site(i)->name);
  return names;
}

struct MessageCase {
  const char* text;
  const char* expected;
};

// Each case is a separate load, so only the records of the last case remain in conf afterwards;
// the text is attached to any failure.
void expect_messages(const std::vector<MessageCase>& cases) {
  for (const MessageCase& c : cases) EXPECT_EQ(load(c.text), c.expected) << "config: " << c.text;
}

TEST(Loadconf, LineLevelMessages) {
  // "addsite -s a" is three words, and 97 more make exactly 100, which is accepted; the next case
  // adds one more, 101 words, and is refused.
  std::string words100 = "addsite -s a";
  for (int i = 0; i < 97; ++i) words100 += " w";
  expect_messages({
      {"bogus -x", "Line 1: Error: unknown command \"bogus\"\n"},
      {"Addsite -s a", "Line 1: Error: unknown command \"Addsite\"\n"},
      {"addsite -s 'a", "Line 1: Parse error\n"},
      {"addsite -s \"a'", "Line 1: Parse error\n"},
      {"\n\n  \n# comment\n%\nbogus", "Line 6: Error: unknown command \"bogus\"\n"},
      {words100.c_str(), ""},
      {(words100 + " w").c_str(), "Line 1: too many arguments\n"},
      {"addsite -s a ''  \"\" -T", ""},  // empty words are dropped
  });
  // site(0) comes from the last case, which shows that -T after the two empty quoted words was
  // still read as an option.
  EXPECT_EQ(site(0)->test_mode, 1u);
}

TEST(Loadconf, OverlongLineIsRefusedAndTheNextLineRuns) {
  // The prefix "addsite -s a " is 13 characters, so 4096 - 13 padding bytes make a line of exactly
  // 4096.
  const std::string long_line = "addsite -s a " + std::string(4096 - 13, 'x');
  ASSERT_EQ(long_line.size(), 4096u);
  EXPECT_EQ(load(long_line + "\nbogus\n"),
            "Line 1: Error: string is too long\nLine 2: Error: unknown command \"bogus\"\n");
  EXPECT_EQ(conf->sites.num, 0);

  // At 4095 characters the line fits, so 4096 is the first length refused.
  const std::string just_fits = "addsite -s a " + std::string(4095 - 13, 'x');
  EXPECT_EQ(load(just_fits + "\n"), "");
  EXPECT_EQ(conf->sites.num, 1);
}

TEST(Loadconf, OptionParserMessagesCarryLineAndCommand) {
  expect_messages({
      {"addsite --lo 3 -s a", "Line 1: addsite: option `--lo' is ambiguous\n"},
      {"addsite --check -s a", "Line 1: addsite: option `--check' is ambiguous\n"},
      {"addsite -s a --x", "Line 1: addsite: unrecognized option `--x'\n"},
      {"addsite -s a --log=1", "Line 1: addsite: option `--log' doesn't allow an argument\n"},
      {"addsite --site", "Line 1: addsite: option `--site' requires an argument\n"},
      {"addsite -s a -z", "Line 1: addsite: invalid option -- z\n"},
      {"\naddsite -s", "Line 2: addsite: option requires an argument -- s\n"},
      {"setopts -z", "Line 1: Error: unknown argument 'z'\n"},
  });
}

TEST(Loadconf, PosixlyCorrectChangesTheTextAndStopsAtNonOptions) {
  // With POSIXLY_CORRECT set, option scanning uses the "illegal option" wording and stops at the
  // first non-option word, so "junk" hides the -s after it. Without the variable,
  // AddsiteFillsEveryField shows that "junk" is skipped.
  setenv("POSIXLY_CORRECT", "1", 1);
  const std::string illegal = load("addsite -s a -z");
  const std::string stopped = load("addsite junk -s a");
  // The results are kept in locals so that the variable is cleared before any assertion runs and
  // does not reach later tests.
  unsetenv("POSIXLY_CORRECT");
  EXPECT_EQ(illegal, "Line 1: addsite: illegal option -- z\n");
  EXPECT_EQ(stopped, "Line 1: Error: --site must be specified\n");
}

TEST(Loadconf, SiteMessages) {
  // Site names are lowercased before the duplicate check and in messages ("SHOP" clashes with
  // 'shop'), while group names keep their case. The --low and --high range message has no colon
  // after the line number. "-t lx" prints nothing, yet the line is rejected, as the check below
  // shows.
  expect_messages({
      {"addsite -T", "Line 1: Error: --site must be specified\n"},
      {"addsite -s a -T -T", "Line 1: Error: --test_mode is specified more than once\n"},
      {"addsite -s a --site b", "Line 1: Error: --site is specified more than once\n"},
      {"addsite -s a -e x -e y", "Line 1: Error: --email is specified more than once\n"},
      {"addsite -s a -l 4", "Line 1: Error: invalid --log_level 4\n"},
      {"addsite -s a -l 0", "Line 1: Error: invalid --log_level 0\n"},
      {"addsite -s a -l x", "Line 1: Error: invalid --log_level x\n"},
      {"addsite -s a -t lx", ""},
      {"addsite -s a --default_action block",
       "Line 1: Error: default_action has illegal value 'block'\n"},
      {"addsite -s a --error_handling_type page",
       "Line 1: Error: error_handling_type has illegal value 'page'\n"},
      {"addsite -s a --low 256", "Line 1 '256' is out of valid range '0-255'\n"},
      {"addsite -s a --high -1", "Line 1 '-1' is out of valid range '0-255'\n"},
      {"addsite -s Shop\naddsite -s SHOP", "Line 2: site 'shop' is already defined\n"},
      {"addgroup -g g -s NoSite", "Line 1: Error: \"addsite\" command is missing for site \"nosite\"\n"},
      {"addsite -s a\naddgroup -s a", "Line 2: Error: --group must be specified\n"},
      {"addgroup -g g", "Line 1: Error: --site must be specified\n"},
      {"addsite -s a\naddgroup -g g -s a -c x -c y", "Line 2: Error: --cookies is specified more than once\n"},
      {"addsite -s a\naddgroup -g G -s a\naddgroup -g G -s A", "Line 3: Group 'G' already exists\n"},
  });
  // -t with a bad letter rejects the line silently.
  load("addsite -s a -t lx");
  // This load replaced conf, so zero sites means the "-t lx" line stored nothing.
  EXPECT_EQ(conf->sites.num, 0);
}

TEST(Loadconf, ServerMessages) {
  expect_messages({
      {"adddb -f /x", "Line 1: Error: --db_name must be specified\n"},
      {"adddb -n d", "Line 1: Error: conflicting or missing arguments\n"},
      {"adddb -n d -i 1.2.3.4", "Line 1: Error: conflicting or missing arguments\n"},
      {"adddb -n d -f /x -i 1.2.3.4 -p 5", "Line 1: Error: conflicting or missing arguments\n"},
      {"adddb -n d -f rel", "Line 1: Error: absolute file path is required\n"},
      {"adddb -n d -i 0.0.0.0 -p 1", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"adddb -n d -i 1.2.3 -p 1", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"adddb -n d -i 1.2.3.4 -p 65536", "Line 1: Error: --port: Invalid argument syntax\n"},
      {"adddb -n d -i 1.2.3.4 -p 0", "Line 1: Error: --port: Invalid argument syntax\n"},
      {"adddb -n d -n e -f /x", "Line 1: Error: --db_name is specified more than once\n"},
      {"adddb -n d -f /x\nadddb -n d -f /y", "Line 2: adddb --db_name d is specified more than once\n"},
      {"webserverplugin -i 1.2.3.4", "Line 1: Error: conflicting or missing arguments\n"},
      {"webserverplugin -i 0.0.0.0 -p 80", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"webserverplugin -i 1.2.3.4 -p 80\nwebserverplugin -i 1.2.3.4 -p 80",
       "Line 2: Error: command \"webserverplugin\" is specified more than once\n"},
      {"applicationserver", "Line 1: Error: conflicting or missing arguments\n"},
      {"applicationserver -p 70000", "Line 1: Error: --port: Invalid argument syntax\n"},
      {"applicationserver -p 8080\napplicationserver -p 8081",
       "Line 2: Error: command \"applicationserver\" is specified more than once\n"},
  });
}

TEST(Loadconf, SetoptsMessages) {
  // -m accepts 1..2147483647 and nothing trailing ("12a"). Syslog names must be upper case, so
  // LOG_user fails.
  expect_messages({
      {"setopts\nsetopts", "Line 2: Error: command \"setopts\" is specified more than once\n"},
      {"setopts -r A -r b", "Line 1: Error: 'remotelog address' is specified more than once\n"},
      {"setopts -m 0", "Line 1: Error: --logdir_size_limit is out of range (1-2147483647)\n"},
      {"setopts -m 2147483648", "Line 1: Error: --logdir_size_limit is out of range (1-2147483647)\n"},
      {"setopts -m 12a", "Line 1: Error: --logdir_size_limit is out of range (1-2147483647)\n"},
      {"setopts -f LOG_user", "Line 1: Error: --syslog_facility has illegal value 'LOG_user'\n"},
      {"setopts -L LOG_BAD", "Line 1: Error: --syslog_level has illegal value 'LOG_BAD'\n"},
      {"setopts -l 9", "Line 1: Error: invalid --log_level 9\n"},
  });
  // A failed setopts changes nothing.
  load("setopts -U 5 -f LOG_BAD");
  // The failing -f rejects the whole line, so the -U 5 earlier on the same line is not applied
  // either.
  EXPECT_EQ(conf->request_count, 0u);
}

TEST(Loadconf, FileSystemRuleMessages) {
  // fsrulealias refuses both the % prefix and -s. Site names in messages are lowercased
  // ('nosite'). A rule that names an alias may not also give --file, --directory or --log_to. The
  // ordering of checks decides which message appears first; for example, with both -A and -N the
  // duplicate check wins.
  expect_messages({
      {"%fsrulealias -n a -f /x -A r", "Line 1: Error: 'fsrulealias' command cannot be disabled\n"},
      {"fsrulealias -f /x -A r", "Line 1: Error: --alias_name must be specified\n"},
      {"fsrulealias -n a -A r", "Line 1: Error: one of --file or --directory must be specified\n"},
      {"fsrulealias -n a -d /x -A r", "Line 1: Error: --extension must be specified for --directory\n"},
      {"fsrulealias -n a -f /x -e c -A r", "Line 1: Error: --extension is unexpected for --file\n"},
      {"fsrulealias -n a -f /x -R -A r", "Line 1: Error: --recursive is unexpected for --file\n"},
      {"fsrulealias -n a -f /x", "Line 1: Error: one of --access or --no_access must be specified\n"},
      {"fsrulealias -n a -f x -A r", "Line 1: Error: absolute file or directory path is required\n"},
      {"fsrulealias -n a -f /x -d /y", "Line 1: Error: --file or --directory is specified more than once\n"},
      {"fsrulealias -n a -f /x -A r -N", "Line 1: Error: --access or --no_access is specified more than once\n"},
      {"fsrulealias -n a -f /x -A rq", ""},
      {"fsrulealias -n a -f /x -A r -s s", "Line 1: fsrulealias: invalid option -- s\n"},
      {"fsaccessrule -f /x -A r -s NoSite", "Line 1: Error: 'addsite' command is missing for --site 'nosite'\n"},
      {"fsaccessrule -f /x -A r -g g", "Line 1: Error: --site is missing for --group\n"},
      {"addsite -s a\nfsaccessrule -f /x -A r -s a -g g", "Line 2: Error: group 'g' is not defined for site 'a'\n"},
      {"fsaccessrule -n x -A r", "Line 1: Error: command \"fsrulealias\" is missing for --alias_name \"x\"\n"},
      {"fsrulealias -n x -f /a -A r\nfsaccessrule -n x -f /b", "Line 2: Error: --file is unexpected with --alias_name\n"},
      {"fsrulealias -n x -f /a -A r\nfsaccessrule -t l -n x", "Line 2: Error: --log_to is unexpected with --alias_name\n"},
      {"fsrulealias -n x -f /a -A r\nfsaccessrule -n x -d /b", "Line 2: Error: --directory is unexpected with --alias_name\n"},
  });
}

TEST(Loadconf, NetworkAndDatabaseRuleMessages) {
  // A CIDR prefix above 32, a three-part address and an empty prefix are all invalid. A port range
  // may not start at 0 or be left open-ended; a reversed range such as 90:80 is accepted, as
  // NetworkRules shows.
  expect_messages({
      {"netaccessrule -I -i 10.0.0.0/33 -p 80 -A", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"netaccessrule -I -i 10.0.0/8 -p 80 -A", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"netaccessrule -I -i 10.0.0.0/ -p 80 -A", "Line 1: Error: --ip: Invalid argument syntax\n"},
      {"netaccessrule -I -i 1.2.3.4 -p 0:80 -A", "Line 1: Error: --port: Invalid argument syntax\n"},
      {"netaccessrule -I -i 1.2.3.4 -p 80: -A", "Line 1: Error: --port: Invalid argument syntax\n"},
      {"netaccessrule -i 1.2.3.4 -p 1 -A", "Line 1: Error: one of --incoming or --outgoing must be specified\n"},
      {"netaccessrule -I -O -f /x -A", "Line 1: Error: --incoming or --outgoing is specified more than once\n"},
      {"netaccessrule -I -i 1.2.3.4 -A", "Line 1: Error: conflicting or missing arguments\n"},
      {"netaccessrule -I -f /x -p 80 -A", "Line 1: Error: conflicting or missing arguments\n"},
      {"netaccessrule -I -f x -A", "Line 1: Error: absolute file path is required\n"},
      {"netaccessrule -I -f /x -A -N", "Line 1: Error: --allow or --deny is specified more than once\n"},
      {"netaccessrule -I -f /x", "Line 1: Error: one of --allow or --deny must be specified\n"},
      {"netaccessrule -I -f /x -A -s nosite", "Line 1: Error: 'addsite' command is missing for --site 'nosite'\n"},
      {"dbaccessrule -n nodb -f /x -A", "Line 1: Error: db 'nodb' is not defined\n"},
      {"dbaccessrule -f /x -A", "Line 1: Error: --db_name must be specified\n"},
      {"adddb -n d -f /db\ndbaccessrule -n d -A", "Line 2: Error: one of --file or --directory must be specified\n"},
      {"adddb -n d -f /db\ndbaccessrule -n d -d /x/ -e c -R", "Line 2: Error: one of --allow or --deny must be specified\n"},
      {"dbaccessrule2 -n d -D x -T y", "Line 1: Error: object_type is specified more than once\n"},
      {"dbaccessrule2 -n d -T t -A sq", "Line 1: Error: Unknown access token: q\n"},
      {"dbaccessrule2 -D d -A A", "Line 1: Error: --db_name must be specified\n"},
      {"dbaccessrule2 -n d -A A",
       "Line 1: Error: one of --database,--table,--column,--view, or --routine must be specified\n"},
      {"dbaccessrule2 -n d -D d", "Line 1: Error: one of --access or --no_access must be specified\n"},
      {"dbaccessrule2 -n d -D d -g g", "Line 1: Error: --site is missing for --group\n"},
  });
}

// dbaccessrule2 does not require the named database to exist, so "-n d" passes here without any
// adddb; the lines fail only on the privilege checks.
TEST(Loadconf, PrivilegeChecks) {
  struct Case {
    const char* object;
    const char* tokens;
    const char* message;  // null: accepted
  } cases[] = {
      {"-D d", "As", "When the A token is specified, no other tokens are allowed"},
      {"-T t", "A", "The full access privilege can be only granted on the database level"},
      {"-V v", "s", "The SELECT privilege can be only applied to tables and columns"},
      {"-D d", "u", "The UPDATE privilege can be only applied to tables and columns"},
      {"-R r", "i", "The INSERT privilege can be only applied to tables and columns"},
      {"-C c", "d", "The DELETE privilege can be only applied to tables and views"},
      {"-T t", "x", "The EXECUTE privilege can be only applied to routines"},
      {"-C c", "c", "The CREATE privilege can be only applied to databases, tables, and views"},
      {"-R r", "D", "The DROP privilege can be only applied to databases, tables, and views"},
      {"-V v", "a", "The ALTER privilege can be only applied to tables"},
      {"-C c", "I", "The INDEX privilege can be only applied to tables"},
      {"-T t", "S", "The SHOW privilege can be only applied to views"},
      {"-D d", "sui", "The SELECT privilege can be only applied to tables and columns"},  // SELECT is checked first
      {"-D d", "A", nullptr},
      {"-T t", "cDadIisu", nullptr},
      {"-C c", "sui", nullptr},
      {"-V v", "cDdS", nullptr},
      {"-R r", "x", nullptr},
  };
  for (const Case& c : cases) {
    // Builds a line such as "dbaccessrule2 -n d -T t -A cDadIisu" from the object switch and the
    // token string.
    const std::string line = std::string("dbaccessrule2 -n d ") + c.object + " -A " + c.tokens;
    const std::string expected = c.message ? std::string("Line 1: Error: ") + c.message + "\n" : "";
    EXPECT_EQ(load(line), expected) << line;
    // Counting the stored rules confirms that a refused line stores nothing and an accepted one
    // stores exactly one.
    EXPECT_EQ(conf->db_object_rules.num, c.message ? 0 : 1) << line;
  }
}

TEST(Loadconf, SitesSortDefaultFirstThenByteOrder) {
  // Names are lowercased first, so "Default" becomes "default" and goes to the front; the rest
  // follow byte order, where '_' (0x5F) comes before 'a' (0x61) and "b" before its extension "b2".
  EXPECT_EQ(load("addsite -s b\naddsite -s Default\naddsite -s a\naddsite -s B2\naddsite -s _z\n"), "");
  EXPECT_EQ(site_names(), (std::vector<std::string>{"default", "_z", "a", "b", "b2"}));
}

TEST(Loadconf, DisabledLines) {
  // White space before % and between % and the command are both allowed. A disabled line is still
  // fully parsed (site d keeps test_mode) and only marked disabled; the same holds for a group.
  EXPECT_EQ(load("  %addsite -s d -T\n% addsite -s e\naddsite -s f\n%addgroup -g g -s f\n"), "");
  ASSERT_EQ(conf->sites.num, 3);
  EXPECT_EQ(site(0)->disabled, 1u);
  EXPECT_EQ(site(0)->test_mode, 1u);
  EXPECT_EQ(site(1)->disabled, 1u);
  EXPECT_EQ(site(2)->disabled, 0u);
  EXPECT_EQ(at<conf_group_t>(site(2)->groups, 0)->disabled, 1u);

  // Without keep_disabled such lines are left out, silently.
  EXPECT_EQ(load("%addsite -s d\n%fsrulealias -n a -f /x -A r\naddsite -s f\n", 0), "");
  // With keep_disabled at 0, even a disabled fsrulealias, which is an error when kept, is dropped
  // before any check, so it prints nothing.
  EXPECT_EQ(site_names(), (std::vector<std::string>{"f"}));
}

TEST(Loadconf, AddsiteFillsEveryField) {
  // The stray words "junk" and "more" are skipped while options on both sides of them are read.
  EXPECT_EQ(load("addsite junk -s Shop -F -N -D -W -Y -X -Z -T -l 2 -t ls -K -e Admin@Example.COM -U -P -S"
                 " -b 3 -i 4 -r 5 --log --default_action redirect --error_handling_type redirect"
                 " --http_status 302 --redirect_url 'http://x/?a=1&b=2' --redirect_url http://y/"
                 " --custom_error_page /p.html --check_url_encoding --check_byte_range --low 32 --high 126 more"),
            "");
  ASSERT_EQ(conf->sites.num, 1);
  const conf_site_t& s = *site(0);
  EXPECT_EQ(s.name, "shop");
  EXPECT_EQ(s.protect, 15u);
  EXPECT_EQ(s.filter_stat + s.allow_non_tcp + s.http_request_filters + s.test_mode, 4u);
  EXPECT_EQ(s.log_level, 2u);
  EXPECT_EQ(s.log_to, CONF_LOG_TO_LOCAL | CONF_LOG_TO_SYSLOG);
  EXPECT_EQ(s.cookie_tampering + s.use_default + s.pci_compliance + s.check_session + s.log, 5u);
  // The e-mail address is lowercased, just as site names are.
  EXPECT_EQ(s.email, "admin@example.com");
  EXPECT_EQ(s.blocked_time, 3u);
  EXPECT_EQ(s.page_interval, 4u);
  EXPECT_EQ(s.request_count, 5u);
  EXPECT_EQ(s.default_action, CONF_ACTION_REDIRECT);
  EXPECT_EQ(s.error_handling_type, CONF_ERROR_REDIRECT);
  EXPECT_EQ(s.http_status, 302);
  EXPECT_EQ(s.redirect_url, "http://y/");  // the last one counts
  EXPECT_EQ(s.custom_error_page, "/p.html");
  EXPECT_EQ(s.check_url_encoding + s.check_byte_range, 2u);
  EXPECT_EQ(s.low, 32);
  EXPECT_EQ(s.high, 126);

  // A site with no options gets the full byte range 0..255 and an empty e-mail.
  EXPECT_EQ(load("addsite -s plain"), "");
  EXPECT_EQ(site(0)->low, 0);
  EXPECT_EQ(site(0)->high, 255);
  EXPECT_EQ(site(0)->email, "");
}

TEST(Loadconf, QuotesAndComments) {
  // "#" starts a comment only at the beginning of a word: inside quotes or in the middle of a word
  // it is literal.
  EXPECT_EQ(load("addsite -s a --redirect_url 'http://x/a b#c' -e \"it's\" #-T\n"
                 "addsite -s b --custom_error_page x#y -T\n"
                 "addsite -s c --custom_error_page 'p'q -U\r\n"),
            "");
  EXPECT_EQ(site(0)->redirect_url, "http://x/a b#c");
  EXPECT_EQ(site(0)->email, "it's");
  EXPECT_EQ(site(0)->test_mode, 0u);  // "#-T" starts a comment
  EXPECT_EQ(site(1)->custom_error_page, "x#y");
  EXPECT_EQ(site(1)->test_mode, 1u);
  // The "q" that follows is a separate word, which is skipped as a non-option.
  EXPECT_EQ(site(2)->custom_error_page, "p");  // the closing quote ends the word
  EXPECT_EQ(site(2)->use_default, 1u);         // and CR is white space
}

TEST(Loadconf, GlobalOptions) {
  EXPECT_EQ(load("addsite -s early\n"), "");
  // Defaults before any setopts: log level 2, facility 8 (LOG_USER) and level 6 (LOG_INFO).
  EXPECT_EQ(conf->log_level, 2u);
  EXPECT_EQ(conf->syslog_facility, 8);
  EXPECT_EQ(conf->syslog_level, 6);
  EXPECT_EQ(conf->remotelog, "");

  EXPECT_EQ(load("addsite -s early\n"
                 "setopts -r LogHost -l 3 -t ls -m 100 -T -U 1 -Q 2 -P 3 -M 4 -S -f LOG_LOCAL3 -L LOG_ERR -p -n\n"
                 "addsite -s late\n"),
            "");
  // The remote log host is lowercased.
  EXPECT_EQ(conf->remotelog, "loghost");
  EXPECT_EQ(conf->log_level, 3u);
  // "-t ls" gives 3, the same LOCAL|SYSLOG pair that AddsiteFillsEveryField checks by name.
  EXPECT_EQ(conf->log_to, 3u);
  EXPECT_EQ(conf->logdir_size_limit, 100u);
  EXPECT_EQ(conf->test_mode, 1u);
  EXPECT_EQ(conf->max_conn, 4u);
  // LOG_LOCAL3 maps to 152 and LOG_ERR to 3.
  EXPECT_EQ(conf->syslog_facility, 152);
  EXPECT_EQ(conf->syslog_level, 3);
  EXPECT_EQ(conf->syslog_pid + conf->nowebgui, 2u);
  // A site takes the global session numbers of the moment its line is read.
  const conf_site_t& early = *site(0);
  const conf_site_t& late = *site(1);
  // Mapping traced from the late site: -U 1 sets request_count, -Q 2 page_interval, -P 3
  // blocked_time and -S check_session.
  EXPECT_EQ(early.request_count + early.page_interval + early.blocked_time + early.check_session, 0u);
  EXPECT_EQ(late.request_count, 1u);
  EXPECT_EQ(late.page_interval, 2u);
  EXPECT_EQ(late.blocked_time, 3u);
  EXPECT_EQ(late.check_session, 1u);

  // Options a setopts line does not name fall back; log level and log_to stay.
  EXPECT_EQ(load("setopts -U 9"), "");
  // This is a fresh load, so every option left out of the setopts line is back at its default
  // (facility 8, log level 2), and only request_count takes the new value.
  EXPECT_EQ(conf->log_level, 2u);
  EXPECT_EQ(conf->syslog_facility, 8);
  EXPECT_EQ(conf->request_count, 9u);
}

TEST(Loadconf, SyslogNameTables) {
  // Facilities are syslog codes shifted left by three, so 8 is LOG_USER and 184 is LOG_LOCAL7; a
  // value such as 9 that is not in the table gives "UNKNOWN".
  EXPECT_STREQ(get_syslog_facility_name(8), "LOG_USER");
  EXPECT_STREQ(get_syslog_facility_name(184), "LOG_LOCAL7");
  EXPECT_STREQ(get_syslog_facility_name(9), "UNKNOWN");
  EXPECT_STREQ(get_syslog_level_name(6), "LOG_INFO");
  EXPECT_STREQ(get_syslog_level_name(8), "UNKNOWN");
  // Lookups by name are case-sensitive and return -1 on no match, including the empty string.
  EXPECT_EQ(get_syslog_facility_value("LOG_DAEMON"), 24);
  EXPECT_EQ(get_syslog_facility_value("log_daemon"), -1);
  EXPECT_EQ(get_syslog_level_value("LOG_DEBUG"), 7);
  EXPECT_EQ(get_syslog_level_value(""), -1);
}

TEST(Loadconf, GroupsAndDatabases) {
  // "-s A" finds site "a" because site names match without regard to case.
  EXPECT_EQ(load("addsite -s a\n"
                 "addgroup -g Zed -s A\n"
                 "addgroup -g Admins -s a -L /login -c sid -C sess\n"
                 "adddb -n users -i 10.1.2.3 -p 3306\n"
                 "adddb -n Archive -f /var/db/a\n"),
            "");
  const conf_site_t& s = *site(0);
  ASSERT_EQ(s.groups.num, 2);
  // Groups are kept sorted, so "Admins" comes before "Zed" even though it was added later; the
  // name keeps its case.
  EXPECT_EQ(at<conf_group_t>(s.groups, 0)->name, "Admins");
  EXPECT_EQ(at<conf_group_t>(s.groups, 0)->session_cookie, "sess");
  // The -L login path on the group marks its site as having a login entry point.
  EXPECT_EQ(s.has_login_entry_point, 1u);
  ASSERT_EQ(conf->databases.num, 2);
  EXPECT_EQ(at<conf_db_t>(conf->databases, 0)->db_name, "Archive");
  EXPECT_EQ(at<conf_db_t>(conf->databases, 1)->ip, 0x0A010203u);
  EXPECT_EQ(at<conf_db_t>(conf->databases, 1)->port, 3306u);
}

TEST(Loadconf, FileSystemRulesAndAliases) {
  // The alias "web" is defined twice and used twice, and the last rule is disabled but kept, since
  // keep_disabled defaults to 1.
  EXPECT_EQ(load("addsite -s a\n"
                 "addgroup -g g -s a\n"
                 "fsrulealias -n web -d /srv/www -e ANY -R -A rw -l 1 -t s\n"
                 "fsrulealias -n web -f /etc/passwd -A r\n"
                 "fsrulealias -n tmp -d /tmp/ -e NULL -N\n"
                 "fsaccessrule -n web -s A -g g -A x\n"
                 "fsaccessrule -n web\n"
                 "%fsaccessrule -d /opt -e so -A x\n"),
            "");
  ASSERT_EQ(conf->fs_aliases.num, 3);
  const conf_fsalias_t& www = *at<conf_fsalias_t>(conf->fs_aliases, 0);
  // Directory paths gain a trailing slash, "-e ANY" is stored as "*", and "-A rw" becomes
  // READ|WRITE.
  EXPECT_EQ(www.target.path, "/srv/www/");
  EXPECT_EQ(www.target.extension, "*");
  EXPECT_EQ(www.target.access, CONF_ACCESS_READ | CONF_ACCESS_WRITE);
  // A path that already ends in a slash does not get a second one, and "-e NULL" is stored as an
  // empty extension.
  EXPECT_EQ(at<conf_fsalias_t>(conf->fs_aliases, 2)->target.path, "/tmp/");
  EXPECT_EQ(at<conf_fsalias_t>(conf->fs_aliases, 2)->target.extension, "");

  // Four alias rules were made; only the first carrying the name "web" stays.
  ASSERT_EQ(conf->fs_rules.num, 2);
  const conf_fsrule_t* from_alias = nullptr;
  const conf_fsrule_t* direct = nullptr;
  // The rules are told apart by whether they carry an alias name, so the test does not depend on
  // their stored order.
  for (int i = 0; i < 2; ++i) {
    const conf_fsrule_t* rule = at<conf_fsrule_t>(conf->fs_rules, i);
    (rule->alias_name.empty() ? direct : from_alias) = rule;
  }
  ASSERT_TRUE(from_alias && direct);
  EXPECT_EQ(from_alias->target.path, "/srv/www/");
  // The rule takes its target, including "-t s" (syslog), from the first "web" alias definition,
  // and its site and group from its own line.
  EXPECT_EQ(from_alias->target.log_to, CONF_LOG_TO_SYSLOG);
  EXPECT_EQ(from_alias->site, site(0));
  EXPECT_EQ(from_alias->group->name, "g");
  EXPECT_EQ(direct->target.path, "/opt/");
  EXPECT_EQ(direct->disabled, 1u);
}

TEST(Loadconf, NetworkRules) {
  // The reversed port range "90:80" is stored as low 80 and high 90.
  EXPECT_EQ(load("netaccessrule -O -i 10.0.0.0/8 -p 90:80 -N -l 3\n"
                 "netaccessrule --incoming --ip 0.0.0.0 --port 443 --allow\n"
                 "netaccessrule -I -f /etc/hosts.allow -A\n"),
            "");
  ASSERT_EQ(conf->net_rules.num, 3);
  bool saw_range = false;
  // The rule is found by its address, so the order of net_rules does not matter.
  for (int i = 0; i < 3; ++i) {
    const conf_netrule_t& rule = *at<conf_netrule_t>(conf->net_rules, i);
    if (rule.ip != 0x0A000000u) continue;
    saw_range = true;
    EXPECT_EQ(rule.prefix_len, 8u);
    EXPECT_EQ(rule.port_low, 80u);
    EXPECT_EQ(rule.port_high, 90u);
    EXPECT_EQ(rule.outgoing, 1u);
    EXPECT_EQ(rule.allow, 0u);
  }
  EXPECT_TRUE(saw_range);
}

TEST(Loadconf, DatabaseObjectRulesRecordPositions) {
  // Positions are taken after sorting: the sites become a, b, so b has index 1; the databases
  // become adb, zdb, so zdb has index 1; b's groups become x, y, so y has index 1.
  EXPECT_EQ(load("addsite -s b\naddsite -s a\naddgroup -g y -s b\naddgroup -g x -s b\n"
                 "adddb -n zdb -f /z\nadddb -n adb -f /a\n"
                 "dbaccessrule2 -n zdb -s b -g y -V v -A c\n"
                 "dbaccessrule2 -n nodb -D d -N\n"
                 "dbaccessrule -n adb -d /data -e db -R -s a -A\n"),
            "");
  ASSERT_EQ(conf->db_object_rules.num, 2);
  const conf_dbobjrule_t* view = at<conf_dbobjrule_t>(conf->db_object_rules, 0);
  const conf_dbobjrule_t* none = at<conf_dbobjrule_t>(conf->db_object_rules, 1);
  // The rules are put in a fixed order by database name so that the checks do not depend on
  // storage order.
  if (view->db_name != "zdb") std::swap(view, none);
  EXPECT_EQ(view->privileges, CONF_PRIV_CREATE_VIEW);
  EXPECT_EQ(view->object_type, CONF_OBJECT_VIEW);
  EXPECT_EQ(view->site_index, 1);
  EXPECT_EQ(view->db_index, 1);
  EXPECT_EQ(view->group_index, 1);
  // A rule naming an undefined database and no site or group records -1 for all three positions.
  EXPECT_EQ(none->site_index, -1);
  EXPECT_EQ(none->db_index, -1);
  EXPECT_EQ(none->group_index, -1);

  ASSERT_EQ(conf->db_rules.num, 1);
  const conf_dbrule_t& rule = *at<conf_dbrule_t>(conf->db_rules, 0);
  EXPECT_EQ(rule.db->db_name, "adb");
  // The dbaccessrule path gains a trailing slash, and the rule points at the database record
  // itself rather than at an index.
  EXPECT_EQ(rule.path, "/data/");
  EXPECT_EQ(rule.recursive, 1u);
}

TEST(Loadconf, ServerRecords) {
  // A disabled webserverplugin line is still stored, with its disabled flag set.
  EXPECT_EQ(load("%webserverplugin -i 127.0.0.1 -p 8080\napplicationserver --port 9000\n"), "");
  ASSERT_NE(conf->webserver_plugin, nullptr);
  EXPECT_EQ(conf->webserver_plugin->ip, 0x7F000001u);
  EXPECT_EQ(conf->webserver_plugin->disabled, 1u);
  ASSERT_NE(conf->application_server, nullptr);
  EXPECT_EQ(conf->application_server->port, 9000u);
}

TEST(Loadconf, OnceStateResetsBetweenLoads) {
  // The second identical load reports no "more than once" errors, so the state of the once-only
  // commands is cleared at the start of each load.
  EXPECT_EQ(load("setopts\nwebserverplugin -i 1.1.1.1 -p 1\napplicationserver -p 1\n"), "");
  EXPECT_EQ(load("setopts\nwebserverplugin -i 1.1.1.1 -p 1\napplicationserver -p 1\n"), "");
}

TEST(Loadconf, MessagesOnlyWhenOptErrIsOn) {
  // Clearing velmont_opterr silences the loader's own messages as well as the option parser's; all
  // three bad lines print nothing. It is set back before the check so that later tests see
  // messages again.
  velmont_opterr = 0;
  const std::string quiet = load("bogus\naddsite -z\naddsite\n");
  velmont_opterr = 1;
  EXPECT_EQ(quiet, "");
}

TEST(Loadconf, ImageHeaderAndEndOfText) {
  // The second argument lands in the third header word, the second word is 2, and a NUL is placed
  // right after the three text bytes.
  char* image = conf_image_alloc(3, 1234);
  uint32_t words[4];
  std::memcpy(words, image, sizeof words);
  EXPECT_EQ(words[1], 2u);
  EXPECT_EQ(words[2], 1234u);
  EXPECT_EQ(image[CONF_IMAGE_HEADER_SIZE + 3], '\0');
  std::free(image);

  // The text ends at its first NUL byte.
  EXPECT_EQ(load(std::string("addsite -s a\n\0bogus\n", 20)), "");
  // The string is built with an explicit length of 20 (13 bytes of "addsite -s a\n", the NUL, and
  // 6 of "bogus\n") so the NUL stays in. Only the site is stored and no message about bogus
  // appears, so reading stops at the NUL.
  EXPECT_EQ(conf->sites.num, 1);
  // With no image, loadconf returns 0 and still leaves conf with no sites, clearing the site from
  // the load above.
  EXPECT_EQ(loadconf(nullptr, 1), 0);
  EXPECT_EQ(conf->sites.num, 0);
}

}  // namespace
