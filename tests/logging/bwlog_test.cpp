// bwlog: the administrators' reader over a small attack log.
#include "tools/bwlog/bwlog.h"
#include "tools/bwlog/json_lines.h"

#include "engine/logging/attack_log.h"
#include "tests/logging/log_test_support.h"

#include <sstream>
#include <string>
#include <vector>

namespace {

// Tests the bwlog reader against a database seeded with four events. SetUp writes the events
// through the engine's own insert call and closes that connection. Each run then calls bwlog
// in-process with --db pointing at the file and captures stdout and stderr in string streams, so a
// test checks both the exit code and the text. The exit codes are 0 on success, 1 when show finds
// no event and 2 on a usage error. The date parser and the JSON string encoder are tested
// directly, with no database.
class BwlogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The engine's connection is closed again at the end of SetUp, so bwlog opens the file fresh
    // and sees all four committed rows.
    ASSERT_EQ(velmont_sqlite3_open(db_.c_str()), SQLITE_OK);
    add("shop", "SQL", 1000, "aaaa-0000-0000-0001", "1.1.1.1");
    add("shop", "XSS", 2000, "aaaa-0000-0000-0002", "2.2.2.2");
    add("blog", "SQL", 3000, "aaaa-0000-0000-0003", "1.1.1.1");
    add("shop", "SQL", 4000, "aaaa-0000-0000-0004", "3.3.3.3");
    velmont_sqlite3_close();
  }

  // With the sample fields below, rows 1 to 4 get times 1000 to 4000 in the order of the add
  // calls.
  void add(const char* host, const char* category, time_t when, const char* ref, const char* ip) {
    sqlite_log_event_t e = bw::test::sample_event(host, category, when, ref);
    e.client_ip = ip;
    // The quote and line feed in the pattern let the export test check JSON escaping.
    e.matched_pattern = "say \"hi\"\n";
    ASSERT_EQ(velmont_sqlite3_insert_into_log_table(&e), SQLITE_OK);
  }

  int run(std::vector<const char*> args) {
    // The program name and --db come first, so every command reads the fixture database; the
    // test's own arguments follow them.
    args.insert(args.begin(), {"bwlog", "--db", db_.c_str()});
    // Both streams are emptied so that assertions see only this run's output.
    out_.str("");
    err_.str("");
    return bw::bwlog::run(static_cast<int>(args.size()), args.data(), out_, err_);
  }

  // std::getline drops each '\n' and yields no empty element after a final line feed, so the count
  // equals the number of printed lines.
  std::vector<std::string> out_lines() const {
    std::vector<std::string> lines;
    std::istringstream in(out_.str());
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  bw::test::TempDir dir_;
  // db_ is declared after dir_ and is initialised after it, so the temporary directory already
  // exists when the path is built.
  std::string db_ = dir_.file("Brakewell_db.bwb");
  std::ostringstream out_, err_;
};

TEST_F(BwlogTest, RecentPagesNewestFirstWithFilters) {
  ASSERT_EQ(run({"recent", "-n", "2"}), 0) << err_.str();
  std::vector<std::string> lines = out_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 2), "4\t");
  EXPECT_NE(lines[1].find("aaaa-0000-0000-0004\tSQL\t3.3.3.3"), std::string::npos);
  EXPECT_EQ(lines[2].substr(0, 2), "3\t");

  // Page 2 continues with rows 2 and 1.
  ASSERT_EQ(run({"recent", "-n", "2", "--page", "2"}), 0);
  lines = out_lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[1].substr(0, 2), "2\t");

  // The filters combine. shop with SQL matches rows 1 and 4, and --from 1500 drops row 1 (time
  // 1000), leaving the header and row 4.
  ASSERT_EQ(run({"recent", "--site", "shop", "--category", "SQL", "--from", "1500"}), 0);
  lines = out_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(0, 2), "4\t");
}

TEST_F(BwlogTest, ShowPrintsOneEventOrFails) {
  ASSERT_EQ(run({"show", "aaaa-0000-0000-0002"}), 0) << err_.str();
  const std::string out = out_.str();
  for (const char* want : {"rowid: 2\n", "site: shop\n", "category: XSS\n", "client_ip: 2.2.2.2\n",
                           "severity: 3\n", "data: \"a=1 union select\"\n"})
    EXPECT_NE(out.find(want), std::string::npos) << want;

  // An unknown reference ID is a lookup failure, with exit code 1 rather than the usage code 2.
  EXPECT_EQ(run({"show", "ffff-ffff-ffff-ffff"}), 1);
  EXPECT_NE(err_.str().find("no event with reference ID ffff-ffff-ffff-ffff"), std::string::npos);
}

TEST_F(BwlogTest, CountsPerCategoryAndSite) {
  ASSERT_EQ(run({"counts"}), 0) << err_.str();
  // SQL covers rows 1, 3 and 4; shop covers rows 1, 2 and 4. Each table lists the larger count
  // first.
  EXPECT_EQ(out_.str(), "EVENTS\tCATEGORY\n3\tSQL\n1\tXSS\n\nEVENTS\tSITE\n3\tshop\n1\tblog\n");
  ASSERT_EQ(run({"counts", "--client", "1.1.1.1", "--to", "2000"}), 0);
  EXPECT_EQ(out_.str(), "EVENTS\tCATEGORY\n1\tSQL\n\nEVENTS\tSITE\n1\tshop\n");
}

TEST_F(BwlogTest, ExportAfterKnownAndUnknownReferenceIds) {
  // --after takes the events that follow the named one: rows 3 and 4, one JSON object per line,
  // with no warning.
  ASSERT_EQ(run({"export", "--after", "aaaa-0000-0000-0002"}), 0) << err_.str();
  std::vector<std::string> lines = out_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].rfind("{\"rowid\":3,\"date\":3000,", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("\"matched_pattern\":\"say \\\"hi\\\"\\n\""), std::string::npos);
  // The raw text is exported base64-encoded and is the last field of the object.
  EXPECT_NE(lines[0].find("\"text_base64\":\"YT0xIHVuaW9uIHNlbGVjdA==\"}"), std::string::npos);
  EXPECT_EQ(err_.str(), "");

  // An unknown --after ID only gives a warning. The exit code stays 0 and all four events are
  // exported.
  ASSERT_EQ(run({"export", "--after", "nope"}), 0);
  EXPECT_EQ(out_lines().size(), 4u);
  EXPECT_NE(err_.str().find("not found"), std::string::npos);

  // After the newest ID, or since a time later than every event, there is nothing to print.
  ASSERT_EQ(run({"export", "--after", "aaaa-0000-0000-0004"}), 0);
  EXPECT_EQ(out_.str(), "");
  ASSERT_EQ(run({"export", "--since", "5000"}), 0);
  EXPECT_EQ(out_.str(), "");
}

TEST_F(BwlogTest, UsageErrorsExitWith2) {
  // Each case must exit 2 and explain itself on stderr. The cases cover a missing or unknown
  // command, a count of zero or no count, non-numeric page and date values, a stray positional
  // argument, the wrong number of IDs for show, and an unknown option.
  const std::vector<std::vector<const char*>> bad = {
      {},
      {"frobnicate"},
      {"recent", "-n", "0"},
      {"recent", "-n"},
      {"recent", "--page", "x"},
      {"recent", "--from", "tomorrow"},
      {"recent", "extra"},
      {"show"},
      {"show", "a", "b"},
      {"counts", "--bogus"},
  };
  for (const auto& args : bad) {
    EXPECT_EQ(run(args), 2) << (args.empty() ? "(none)" : args[0]);
    EXPECT_FALSE(err_.str().empty());
  }
  EXPECT_EQ(run({"help"}), 0);
  EXPECT_NE(out_.str().find("Usage: bwlog"), std::string::npos);
}

TEST(BwlogDates, AcceptedForms) {
  long long s = 0;
  // A string of digits is read as epoch seconds, unchanged.
  ASSERT_TRUE(bw::bwlog::parse_date("1262300000", false, &s));
  EXPECT_EQ(s, 1262300000);
  long long start = 0, end = 0;
  ASSERT_TRUE(bw::bwlog::parse_date("2009-12-31", false, &start));
  // The second argument set to true makes a date-only value mean the last second of that day,
  // 86399 seconds after its start.
  ASSERT_TRUE(bw::bwlog::parse_date("2009-12-31", true, &end));
  EXPECT_EQ(end - start, 86399);
  // A time of day is added to the day's start: 10:00 is 36000 seconds.
  ASSERT_TRUE(bw::bwlog::parse_date("2009-12-31 10:00", false, &s));
  EXPECT_EQ(s - start, 36000);
  // Rejected forms include the empty string, trailing characters, a sign, a slash layout and
  // exponent notation.
  for (const char* bad : {"", "2009-13-45x", "-5", "12/31/2009", "1e9"})
    EXPECT_FALSE(bw::bwlog::parse_date(bad, false, &s)) << bad;
}

TEST(BwlogJson, StringsAreEscapedAndBrokenUtf8Replaced) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain", "\"plain\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {std::string("nul\0x", 5), "\"nul\\u0000x\""},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // a surrogate is not UTF-8
  };
  for (const Case& c : cases) EXPECT_EQ(bw::bwlog::json_string(std::string_view(c.in)), c.want);
  // A null pointer gives the bare JSON literal null, not a quoted string.
  EXPECT_EQ(bw::bwlog::json_string(static_cast<const char*>(nullptr)), "null");
}

}  // namespace
