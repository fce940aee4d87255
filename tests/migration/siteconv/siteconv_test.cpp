// siteconv as a program: a temporary installation root with a legacy
// configuration and filter files in, sites.xml and site.xml files out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_text(const fs::path& path, const std::string& text) {
  // The parent directories are created first, so filter and profile paths can be written before
  // the program has made them.
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Extracts the text of the first <tag>...</tag>.
std::string value_of(const std::string& xml, const std::string& tag) {
  // Returns "<missing>" when either tag is absent. Otherwise it returns the text between the first
  // opening tag and the first closing tag.
  const size_t start = xml.find("<" + tag + ">");
  const size_t end = xml.find("</" + tag + ">");
  if (start == std::string::npos || end == std::string::npos) return "<missing>";
  return xml.substr(start + tag.size() + 2, end - start - tag.size() - 2);
}

class Siteconv : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/siteconv_test.XXXXXX";
    // ASSERT inside SetUp ends the test before root_ can be used while still empty.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    // etc/filters is created even for tests that write no filter file. etc/sites is not created,
    // so the program must create it.
    fs::create_directories(root_ / "etc" / "filters");
  }
  void TearDown() override { fs::remove_all(root_); }

  // The file is rewritten on each call, so one test can run the program a second time against new
  // text.
  void config(const std::string& text) { write_text(root_ / "etc" / "velmont.conf", text); }
  void filter(const std::string& site, const std::string& text) {
    write_text(root_ / "etc" / "filters" / ("site_" + site + ".conf"), text);
  }
  std::string profile(const std::string& site) { return read_text(root_ / "etc" / "sites" / site / "site.xml"); }
  std::string sites_xml() { return read_text(root_ / "etc" / "sites.xml"); }

  // Runs the program as "siteconv" with this root; stdout and stderr apart.
  RunResult run() {
    const fs::path out = root_ / "stdout", err = root_ / "stderr";
    const pid_t pid = fork();
    // The environment change and the redirection happen only in the child, leaving the test
    // process untouched.
    if (pid == 0) {
      setenv("VELMONT_ROOT", root_.c_str(), 1);
      // Exit code 126 means the redirection failed, and 127 below means execv failed; the tests'
      // status checks see either of these.
      if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
      char name[] = "siteconv";
      // argv[0] is "siteconv", so messages start with "siteconv:" whatever the binary's path is.
      char* argv[] = {name, nullptr};
      execv(SITECONV_BIN, argv);
      _exit(127);
    }
    RunResult result;
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_text(out);
    result.err = read_text(err);
    // The capture files are removed so they are not left inside the root between runs.
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  fs::path root_;
};

TEST_F(Siteconv, SitesAreListedDescendingWithDefaultLast) {
  // "A" is listed as "a", and sites come in descending order with default last, whatever order the
  // configuration gives them in.
  config("addsite -s default\naddsite -s b\naddsite -s A\n");
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(sites_xml(),
            "<sites>\n\t<site_id>b</site_id>\n\t<site_id>a</site_id>\n\t<site_id>default</site_id>\n</sites>\n");
  EXPECT_EQ(value_of(profile("default"), "display_name"), "Default Security Profile");
  EXPECT_EQ(value_of(profile("a"), "display_name"), "a");
  EXPECT_EQ(value_of(profile("b"), "display_name"), "b");
  // No filter files: each site reports the missing file and takes the initial model.
  const std::string filters = (root_ / "etc" / "filters").string();
  EXPECT_EQ(result.out, "error init '" + filters + "/site_b.conf'\nerror init '" + filters +
                            "/site_a.conf'\nerror init '" + filters + "/site_default.conf'\n");
  // Each site prints one default_action status line to standard error, here 500 because there are
  // no filter files.
  EXPECT_EQ(result.err,
            "mods->default_action.status:[500]\nmods->default_action.status:[500]\n"
            "mods->default_action.status:[500]\n");
}

TEST_F(Siteconv, OperationModeAndSyslog) {
  // A line starting with "%addsite" gives operation_mode disabled. -U with -T gives use_default,
  // and -T alone gives monitoring.
  config("%addsite -s off -T\naddsite -s mon -T -t le\naddsite -s prot -t s\naddsite -s dflt -U -T\n");
  ASSERT_EQ(run().status, 0);
  EXPECT_EQ(value_of(profile("off"), "operation_mode"), "disabled");
  EXPECT_EQ(value_of(profile("mon"), "operation_mode"), "monitoring");
  EXPECT_EQ(value_of(profile("prot"), "operation_mode"), "protection");
  EXPECT_EQ(value_of(profile("dflt"), "operation_mode"), "use_default");
  EXPECT_EQ(value_of(profile("mon"), "enabled"), "false");  // syslog: l and e only
  EXPECT_EQ(value_of(profile("prot"), "enabled"), "true");
}

TEST_F(Siteconv, WithoutSetoptsTheSyslogAndSessionDefaultsApply) {
  config("addsite -s a\naddsite -s b -S -r 7\n");
  ASSERT_EQ(run().status, 0);
  const std::string a = profile("a");
  EXPECT_EQ(value_of(a, "facility"), "LOG_USER");
  EXPECT_EQ(value_of(a, "level"), "LOG_INFO");
  EXPECT_EQ(value_of(a, "use_pid"), "false");
  EXPECT_NE(a.find("<session_protection>\n\t\t<enabled>false</enabled>\n\t\t<request_count>0</request_count> \n"
                   "\t\t<page_interval>0</page_interval> \n\t\t<blocked_time>0</blocked_time> \n"),
            std::string::npos);
  // -S with -r 7 sets the request count even though no setopts line was given.
  EXPECT_EQ(value_of(profile("b"), "request_count"), "7");

  // Running again against the same root, setopts supplies syslog facility, level and pid. Its -U 3
  // gives site c a request count of 3 without any -r.
  config("setopts -f LOG_DAEMON -L LOG_ERR -p -U 3\naddsite -s c\n");
  ASSERT_EQ(run().status, 0);
  const std::string c = profile("c");
  EXPECT_EQ(value_of(c, "facility"), "LOG_DAEMON");
  EXPECT_EQ(value_of(c, "level"), "LOG_ERR");
  EXPECT_EQ(value_of(c, "use_pid"), "true");
  EXPECT_EQ(value_of(c, "request_count"), "3");
}

TEST_F(Siteconv, FilterFileSettings) {
  config("addsite -s enc\naddsite -s range\naddsite -s s403\naddsite -s nostatus\n");
  filter("enc", "SecFilterCheckURLEncoding On\n");
  filter("range", "SecFilterForceByteRange 32 126\n");
  filter("s403", "SecFilterDefaultAction \"deny,log,status:403\"\n");
  filter("nostatus", "SecFilterDefaultAction \"deny,log\"\n");
  const RunResult result = run();
  ASSERT_EQ(result.status, 0);

  const std::string enc = profile("enc");
  EXPECT_EQ(value_of(enc, "check_url_encoding"), "true");
  // SecFilterCheckURLEncoding On also enables byte_range, keeping bounds 0 and 255.
  // SecFilterForceByteRange sets the bounds but leaves enabled false.
  EXPECT_NE(enc.find("<byte_range>\n\t\t<enabled>true</enabled>\n\t\t<low>0</low> \n\t\t<high>255</high> \n"),
            std::string::npos);
  const std::string range = profile("range");
  EXPECT_EQ(value_of(range, "check_url_encoding"), "false");
  EXPECT_NE(range.find("<byte_range>\n\t\t<enabled>false</enabled>\n\t\t<low>32</low> \n\t\t<high>126</high> \n"),
            std::string::npos);
  EXPECT_EQ(value_of(profile("s403"), "http_status"), "403");
  // A default action without a status gives 500 in the profile.
  EXPECT_EQ(value_of(profile("nostatus"), "http_status"), "500");
  EXPECT_NE(result.err.find("mods->default_action.status:[403]\n"), std::string::npos);
}

TEST_F(Siteconv, TextValuesAreEscaped) {
  config("addsite -s a --error_handling_type redirect --redirect_url 'http://x/?a=1&b=2' -e '<Ops>@x'\n");
  ASSERT_EQ(run().status, 0);
  const std::string a = profile("a");
  EXPECT_EQ(value_of(a, "type"), "redirect");
  EXPECT_EQ(value_of(a, "redirect_url"), "http://x/?a=1&amp;b=2");
  // The e-mail value comes out lowercased as well as escaped.
  EXPECT_EQ(value_of(a, "error_page_email"), "&lt;ops&gt;@x");
}

TEST_F(Siteconv, SecondRunReportsDirectoriesAndRewritesFiles) {
  config("addsite -s a\naddsite -s b\n");
  // Empty filter files exist, so the first run prints nothing on standard output.
  filter("a", "");
  filter("b", "");
  RunResult first = run();
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.out, "");
  const std::string original = profile("a");
  // Both files are overwritten with "stale" to prove the second run rewrites them, not that it
  // skips them.
  write_text(root_ / "etc" / "sites" / "a" / "site.xml", "stale");
  write_text(root_ / "etc" / "sites.xml", "stale");

  const RunResult second = run();
  EXPECT_EQ(second.status, 0);
  // On the second run, the directories that already exist each produce one "File exists" line,
  // three in all, and the run still succeeds.
  EXPECT_EQ(second.out,
            "Error creating directory: File exists\nError creating directory: File exists\n"
            "Error creating directory: File exists\n");
  EXPECT_EQ(profile("a"), original);
  EXPECT_EQ(sites_xml(), "<sites>\n\t<site_id>b</site_id>\n\t<site_id>a</site_id>\n</sites>\n");
}

TEST_F(Siteconv, MissingConfigurationExitsWithMessage) {
  const RunResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "siteconv: Can't open '" + (root_ / "etc" / "velmont.conf").string() +
                            "': No such file or directory\n");
  EXPECT_FALSE(fs::exists(root_ / "etc" / "sites.xml"));
  EXPECT_FALSE(fs::exists(root_ / "etc" / "sites"));
}

TEST_F(Siteconv, UnreadableConfigurationIsAShortRead) {
  // A directory at the configuration path can be opened but not read. Where stat reports its size
  // as 0, the check is skipped.
  fs::create_directories(root_ / "etc" / "velmont.conf");  // a directory opens but does not read
  struct stat info {};
  ASSERT_EQ(stat((root_ / "etc" / "velmont.conf").c_str(), &info), 0);
  if (info.st_size == 0) GTEST_SKIP() << "this file system gives directories no size";
  const RunResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.err, "siteconv: can't read file '" + (root_ / "etc" / "velmont.conf").string() + "'\n");
}

TEST_F(Siteconv, ConfigurationErrorsDoNotStopTheRun) {
  config("addsite -s a\nbogus\naddsite -s a\naddsite -s b -l 9\n");
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  // Only the text before the first "mods->" line is compared, leaving out the per-site status
  // lines.
  EXPECT_EQ(result.err.substr(0, result.err.find("mods->")),
            "Line 2: Error: unknown command \"bogus\"\nLine 3: site 'a' is already defined\n"
            "Line 4: Error: invalid --log_level 9\n");
  // The duplicate "a" and site "b", whose log level is invalid, are both left out; only the first
  // "a" is listed.
  EXPECT_EQ(sites_xml(), "<sites>\n\t<site_id>a</site_id>\n</sites>\n");
}

TEST_F(Siteconv, NulByteInConfigurationIsReported) {
  // Passing the length 27 keeps the embedded NUL. "addsite -s a\n" is 13 bytes, so the NUL sits at
  // offset 13 and the b line after it is ignored.
  config(std::string("addsite -s a\n\0addsite -s b\n", 27));
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err.substr(0, result.err.find("mods->")),
            "siteconv: '" + (root_ / "etc" / "velmont.conf").string() +
                "' holds a NUL byte at offset 13; the rest of the file is ignored\n");
  EXPECT_EQ(sites_xml(), "<sites>\n\t<site_id>a</site_id>\n</sites>\n");
}

TEST_F(Siteconv, ProfileThatCannotBeCreatedEndsTheRunWithoutSitesXml) {
  config("addsite -s a\naddsite -s b\n");
  // A directory at a's site.xml path makes opening it for output fail with EISDIR.
  fs::create_directories(root_ / "etc" / "sites" / "a" / "site.xml");  // blocks the file
  const RunResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("siteconv: Can't open '" + (root_ / "etc" / "sites" / "a" / "site.xml").string() +
                            "' for output: Is a directory\n"),
            std::string::npos);
  // Sites are written in descending order, so b's profile exists before a fails.
  EXPECT_TRUE(fs::exists(root_ / "etc" / "sites" / "b" / "site.xml"));  // written before it, kept
  EXPECT_FALSE(fs::exists(root_ / "etc" / "sites.xml"));
}

TEST_F(Siteconv, SitesXmlThatCannotBeCreated) {
  config("addsite -s a\n");
  // A directory at the sites.xml path makes opening it for output fail, and the run exits with 1.
  fs::create_directories(root_ / "etc" / "sites.xml");
  const RunResult result = run();
  EXPECT_EQ(result.status, 1);
  EXPECT_NE(result.err.find("siteconv: Cant open '" + (root_ / "etc" / "sites.xml").string() +
                            "' for output: Is a directory\n"),
            std::string::npos);
}

TEST_F(Siteconv, SiteNamesThatAreNotDirectoryNamesAreSkipped) {
  // Besides "../escape" and "..", the 1024-character name is also left out of sites.xml; only "ok"
  // is listed.
  config("addsite -s ../escape\naddsite -s ..\naddsite -s ok\naddsite -s " + std::string(1024, 'n') + "\n");
  const RunResult result = run();
  EXPECT_EQ(result.status, 0);
  EXPECT_FALSE(fs::exists(root_ / "etc" / "escape"));
  EXPECT_NE(result.err.find("siteconv: site name '../escape' cannot be used as a directory name; site skipped\n"),
            std::string::npos);
  EXPECT_EQ(sites_xml(), "<sites>\n\t<site_id>ok</site_id>\n</sites>\n");
}

}  // namespace
