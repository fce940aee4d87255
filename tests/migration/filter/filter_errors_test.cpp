// Syntax errors: the messages byte for byte, recovery at the next line,
// line numbers, a second file after a broken one, and damaged input that
// must give messages and a model without crashing or hanging.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>

#include <random>
#include <string>
#include <vector>

#include "migration/legacy_filter/filter_globals.h"
#include "tests/migration/filter/filter_test_util.h"

using filter_test::parse_file;
using filter_test::parse_text;
using filter_test::TempDir;

namespace {

std::string message(const std::string& error, const std::string& text, const std::string& path, int line) {
  return ": " + error + "\n: text begin from: '" + text + "'\n: error in the config file '" + path +
         "', line " + std::to_string(line) + "\n";
}

TEST(FilterErrors, MessagesAreExact) {
  struct Case {
    const char* file;
    const char* error;
    const char* text;  // token the parser stopped at
    int line;          // line ends read when the error was found
    int entries;       // what the rest of the file still gives
  };
  const std::vector<Case> cases = {
      {"SecFilterEngine Bad\nSecFilter abc\n", "syntax error, unexpected PARSE_ERROR, expecting ENGINE_PARAM", "B",
       0, 1},
      {"\n\nSecFilterScanPOST Maybe\n", "syntax error, unexpected PARSE_ERROR, expecting ON_OFF_PARAM", "M", 2, 0},
      {"SecFilter abc severity:9\n",
       "syntax error, unexpected PARSE_ERROR, expecting ACTION_SEVERITY_PARAM", "9", 0, 0},
      {"SecFilter abc id:10-01\n", "syntax error, unexpected PARSE_ERROR, expecting END_OF_LINE or RT_ERROR", "-",
       0, 0},
      {"SecFilter abc redirect :/x\n", "syntax error, unexpected ACTION_STRING_PARAM, expecting ':'", " :/x", 0, 0},
      {"SecFilterSelective !REMOTE_ADDR abc\n",
       "syntax error, unexpected FIXED_LOCATION", "REMOTE_ADDR", 0, 0},
      {"SecFilterSelective !ENV_PATH abc\n", "syntax error, unexpected LOCATION_ENV", "ENV_PATH", 0, 0},
      {"  # indented comment\n", "syntax error, unexpected PARSE_ERROR", "#", 0, 0},
      {"SecFilterCheckCookieFormat On\n",
       "syntax error, unexpected PARSE_ERROR, expecting KEYWORD_USUAL_SYMBOL or KEYWORD_ESCAPED_SYMBOL or '\"'", "C",
       0, 0},
      {"SecFilter \"abc\"deny\n", "syntax error, unexpected PARSE_ERROR, expecting END_OF_LINE or RT_ERROR", "d", 0,
       0},
      // Found while reading the line end: the next line's number.
      {"SecFilterForceByteRange 1\nSecFilter ok\n", "syntax error, unexpected END_OF_LINE, expecting UINT", "\n", 1,
       1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string path = dir.write("site.conf", c.file);
    auto parsed = parse_file(path);
    EXPECT_EQ(parsed->result, 0) << c.file;
    EXPECT_EQ(parsed->err, message(c.error, c.text, path, c.line)) << c.file;
    EXPECT_EQ(parsed->size(), c.entries) << c.file;
  }
}

TEST(FilterErrors, EveryFaultyLineIsReportedAndSkipped) {
  TempDir dir;
  std::string path = dir.write("site.conf",
                               "SecFilter one\n"
                               "junk\n"
                               "more junk\n"
                               "SecFilter two deny junk\n"
                               "SecFilter three\n");
  auto parsed = parse_file(path);
  EXPECT_EQ(parsed->result, 0);
  EXPECT_EQ(parsed->err, message("syntax error, unexpected PARSE_ERROR", "j", path, 1) +
                             message("syntax error, unexpected PARSE_ERROR", "m", path, 2) +
                             message("syntax error, unexpected PARSE_ERROR, expecting END_OF_LINE or RT_ERROR", "j",
                                     path, 3));
  ASSERT_EQ(parsed->size(), 2) << "a line in error adds nothing, even after a complete rule";
  EXPECT_STREQ(parsed->entry(0).keyword, "one");
  EXPECT_STREQ(parsed->entry(1).keyword, "three");
  EXPECT_EQ(parsed->entry(1).action.primary, E_deny);
}

// Action words reduced before the error stay in the work action, which the
// next rule without its own list takes over.
TEST(FilterErrors, ActionsBeforeAnErrorReachTheNextRule) {
  TempDir dir;
  auto parsed = parse_text(dir, "SecFilter bad pass,junk\nSecFilter next\n");
  ASSERT_EQ(parsed->size(), 1);
  EXPECT_EQ(parsed->entry(0).action.primary, E_pass);
  EXPECT_EQ(parsed->entry(0).action.own_primary, 1);
}

TEST(FilterErrors, SecondFileStartsCleanAfterABrokenFirst) {
  TempDir dir;
  // Ends inside a quoted keyword, in the middle of a line.
  std::string first = dir.write("first.conf", "SecFilter ok\nSecFilter \"abc");
  std::string second = dir.write("second.conf", "SecFilter x\n\nSecFilterEngine Bad\n");
  auto broken = parse_file(first);
  EXPECT_EQ(broken->result, 0);
  EXPECT_EQ(broken->size(), 1);
  EXPECT_NE(broken->err.find("line 1\n"), std::string::npos) << broken->err;

  auto parsed = parse_file(second);
  EXPECT_EQ(parsed->result, 0);
  EXPECT_EQ(parsed->err,
            message("syntax error, unexpected PARSE_ERROR, expecting ENGINE_PARAM", "B", second, 2));
  ASSERT_EQ(parsed->size(), 1);
  EXPECT_STREQ(parsed->entry(0).keyword, "x");
}

TEST(FilterErrors, CommentReparseIsSilent) {
  TempDir dir;
  auto parsed = parse_text(dir, "#SecFilterEngine Bad\n# \"unbalanced\n");
  EXPECT_EQ(parsed->err, "");
  ASSERT_EQ(parsed->size(), 2);
  EXPECT_EQ(parsed->entry(0).type, E_COMMENT);
  EXPECT_EQ(parsed->entry(1).type, E_COMMENT);
}

// A path that exists but cannot be opened for reading (a socket).
TEST(FilterErrors, UnopenableFileEndsTheProcess) {
  TempDir dir;
  std::string path = dir.path() + "/site.sock";
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  t_mod_security mods;
  EXPECT_EXIT(init_mods(&mods, path.c_str()), ::testing::ExitedWithCode(1),
              "^: can't open config file '" + path + "'\\.\n$");
  close(fd);
}

// The scanner's own fatal errors end the process with its message and
// status 2: reading a directory fails inside the scanner.
TEST(FilterErrors, ScannerFailureEndsTheProcess) {
  TempDir dir;
  t_mod_security mods;
  EXPECT_EXIT(init_mods(&mods, dir.path().c_str()), ::testing::ExitedWithCode(2),
              "^input in flex scanner failed\n$");
}

TEST(FilterDamaged, HugeKeywordAndManyLines) {
  TempDir dir;
  std::string keyword(1 << 20, 'k');
  auto big = parse_text(dir, "SecFilter " + keyword + " deny\nSecFilter \"" + keyword + " x\"\n");
  EXPECT_EQ(big->err, "");
  ASSERT_EQ(big->size(), 2);
  EXPECT_EQ(std::string(big->entry(0).keyword), keyword);
  EXPECT_EQ(std::string(big->entry(1).keyword), keyword + " x");

  std::string lines;
  for (int k = 0; k < 100000; ++k) lines += "SecFilter rule" + std::to_string(k) + "\n";
  lines += "bad";
  std::string path = dir.write("many.conf", lines);
  auto many = parse_file(path);
  EXPECT_EQ(many->result, 0);
  EXPECT_EQ(many->size(), 100000);
  EXPECT_EQ(many->err, message("syntax error, unexpected PARSE_ERROR", "b", path, 100000));
}

TEST(FilterDamaged, BinaryGarbageGivesMessagesAndAModel) {
  std::mt19937 random(20260101);
  for (int round = 0; round < 20; ++round) {
    std::string garbage;
    for (int k = 0; k < 4096; ++k) garbage += static_cast<char>(random() & 0xFF);
    TempDir dir;
    // Two line ends: a backslash at the garbage's end continues one line.
    auto parsed = parse_text(dir, "SecFilter first\n" + garbage + "\n\nSecFilter last\n");
    EXPECT_EQ(parsed->result, 0);
    ASSERT_GE(parsed->size(), 2);
    EXPECT_STREQ(parsed->entry(0).keyword, "first");
    EXPECT_STREQ(parsed->entry(parsed->size() - 1).keyword, "last");
  }
}

}  // namespace
