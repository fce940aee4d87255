// Filter-file parser: keywords, comments and sections, locations, action
// lists and default actions, settings, and the model each case gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/migration/filter/filter_test_util.h"

using filter_test::fixed;
using filter_test::named;
using filter_test::parse_text;
using filter_test::TempDir;

namespace {

// Every set flag, fixed locations and named-list markers, as "29,54".
std::string all_flags(const t_location& location) {
  std::string out;
  // Indices are visited in ascending order, so the expected strings list them from low to high; a
  // location with no flag set gives "".
  for (int k = 0; k < E_LAST_LOCATION; ++k) {
    if (!location.fixed[k]) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(k);
  }
  return out;
}

TEST(FilterKeywords, TextIsKeptAsWritten) {
  struct Case {
    const char* file;
    const char* keyword;
    unsigned inverse;
  };
  // Outside quotes, trailing blanks and CRLF are dropped, and a colon or comma does not start an
  // action list; inside quotes spaces and tabs are kept; backslash escapes stay in the text; a
  // leading '!' sets inverse but stays in the keyword.
  const std::vector<Case> cases = {
      {"SecFilter abc", "abc", 0},  // last line without line end
      {"SecFilter abc\r\n", "abc", 0},
      {"SecFilter abc   \n", "abc", 0},
      {"SecFilter \"a  b\"\n", "a  b", 0},
      {"SecFilter \" a\tb \"\n", " a\tb ", 0},
      {"SecFilter \"a\\\"b\"\n", "a\\\"b", 0},  // escaped quote does not close
      {"SecFilter \"\\.\\.\\\\\"\n", "\\.\\.\\\\", 0},  // ends in an escaped backslash
      {"SecFilter \"#filename=*\\.asp\"\n", "#filename=*\\.asp", 0},
      {"SecFilter a:b,c log\n", "a:b,c", 0},
      {"SecFilter !abc\n", "!abc", 1},
      {"SecFilter \"!^GET$\" pass\n", "!^GET$", 1},
      {"SecFilter ab\\\ncd\n", "abcd", 0},  // line continuation inside a keyword
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto parsed = parse_text(dir, c.file);
    ASSERT_EQ(parsed->result, 0) << c.file;
    EXPECT_EQ(parsed->err, "") << c.file;
    ASSERT_EQ(parsed->size(), 1) << c.file;
    EXPECT_EQ(parsed->entry(0).type, E_FILTER);
    EXPECT_STREQ(parsed->entry(0).keyword, c.keyword) << c.file;
    EXPECT_EQ(parsed->entry(0).inverse, c.inverse) << c.file;
    EXPECT_EQ(fixed(parsed->entry(0).location), "24,28") << "plain rules look at THE_REQUEST and POST_PAYLOAD";
  }
}

TEST(FilterComments, CommentedLinesSurviveAsEntries) {
  struct Expected {
    e_string_type type;
    int is_commented;
    const char* keyword;
    const char* title;  // include entries only
  };
  struct Case {
    const char* file;
    std::vector<Expected> entries;
  };
  // '#' before a rule gives a commented rule, while a commented setting or plain text stays a
  // comment holding what follows the first '#'; "###" followed by "Section -" in any case gives a
  // section whose title drops the blanks after the dash, and a fourth '#' comments the section
  // out; an include's title is the rest of the line, with trailing blanks kept.
  const std::vector<Case> cases = {
      {"# SecFilter abc\n", {{E_FILTER, 1, "abc", nullptr}}},
      {"#SecFilterSelective ARGS \"x y\" deny\n", {{E_SELECTIVE, 1, "x y", nullptr}}},
      {"#SecFilterEngine On\n", {{E_COMMENT, 0, "SecFilterEngine On", nullptr}}},
      {"## text\n", {{E_COMMENT, 0, "# text", nullptr}}},
      {"#\n", {{E_COMMENT, 0, "", nullptr}}},
      {"# just words\r\n", {{E_COMMENT, 0, " just words", nullptr}}},
      {"### Section - SQL Injection\n", {{E_SECTION, 0, "SQL Injection", nullptr}}},
      {"###SECTION   -   Probing \n", {{E_SECTION, 0, "Probing ", nullptr}}},
      {"### Section -\n", {{E_SECTION, 0, "", nullptr}}},
      {"#### Section - Paranoid\n", {{E_SECTION, 1, "Paranoid", nullptr}}},
      {"INCLUDE list.txt\n", {{E_INCLUDE, 0, "list.txt", ""}}},
      {"include list.txt   Extra rules  \n", {{E_INCLUDE, 0, "list.txt", "Extra rules  "}}},
      {"#Include list.txt Old\n", {{E_INCLUDE, 1, "list.txt", "Old"}}},
      {"# SecFilter a\nSecFilter b\n", {{E_FILTER, 1, "a", nullptr}, {E_FILTER, 0, "b", nullptr}}},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto parsed = parse_text(dir, c.file);
    ASSERT_EQ(parsed->result, 0) << c.file;
    EXPECT_EQ(parsed->err, "") << c.file;
    ASSERT_EQ(parsed->size(), static_cast<int>(c.entries.size())) << c.file;
    for (size_t k = 0; k < c.entries.size(); ++k) {
      const t_selective& entry = parsed->entry(static_cast<int>(k));
      EXPECT_EQ(entry.type, c.entries[k].type) << c.file;
      EXPECT_EQ(entry.is_commented, c.entries[k].is_commented) << c.file;
      EXPECT_STREQ(entry.keyword, c.entries[k].keyword) << c.file;
      if (c.entries[k].title != nullptr) {
        EXPECT_STREQ(entry.include_title, c.entries[k].title) << c.file;
      }
    }
    // Even "#SecFilterEngine On" leaves the engine at its initial Off.
    EXPECT_EQ(parsed->mods.engine, E_Off) << "settings in comments have no effect";
  }
}

TEST(FilterLocations, ListsGiveFixedFlagsAndNamedLocations) {
  struct Case {
    const char* line;
    const char* fixed;
    const char* http;
    const char* arg;
    const char* xml;
    const char* others;  // env|cookie|file_name|file_size
  };
  // Blanks around '|' and '!' are allowed inside quotes; each named kind sets one marker flag for
  // all its names, so two HTTP_ names give only 52; a negated name keeps its '!' in the named
  // list.
  const std::vector<Case> cases = {
      {"SecFilterSelective \"ARGS|!ARG_id\" abc\n", "29,54", "", "!id", "", "|||"},
      {"SecFilterSelective \"ARGS | ! ARG_id\" abc\n", "29,54", "", "!id", "", "|||"},
      {"SecFilterSelective XML_'/a/b' abc\n", "58", "", "", "/a/b", "|||"},
      {"SecFilterSelective HTTP_Content-Type|HTTP_USER_AGENT abc\n", "52", "Content-Type,USER_AGENT", "", "",
       "|||"},
      {"SecFilterSelective \"TIME|TIME_SEC|ARGS_NAMES\" abc\n", "20,22,30", "", "", "", "|||"},
      {"SecFilterSelective ENV_PATH|!COOKIE_sid|FILE_NAME_f|!FILE_SIZE_g abc\n", "53,55,56,57", "", "", "",
       "PATH|!sid|f|!g"},
      {"SecFilterSelective THE_REQUEST|POST_PAYLOAD abc\n", "24,28", "", "", "", "|||"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto parsed = parse_text(dir, c.line);
    EXPECT_EQ(parsed->err, "") << c.line;
    ASSERT_EQ(parsed->size(), 1) << c.line;
    const t_location& location = parsed->entry(0).location;
    EXPECT_EQ(parsed->entry(0).type, E_SELECTIVE);
    EXPECT_EQ(all_flags(location), c.fixed) << c.line;
    EXPECT_EQ(named(location.http), c.http) << c.line;
    EXPECT_EQ(named(location.arg), c.arg) << c.line;
    EXPECT_EQ(named(location.xml), c.xml) << c.line;
    EXPECT_EQ(named(location.env) + "|" + named(location.cookie) + "|" + named(location.file_name) + "|" +
                  named(location.file_size),
              c.others)
        << c.line;
  }
}

TEST(FilterActions, ActionListsFillTheRuleAction) {
  struct Case {
    const char* line;
    e_action primary;
    int own_primary;
    unsigned log;
    const char* id;
    int severity;
    unsigned skipnext;
    unsigned chain;
    unsigned status;
    const char* param;
  };
  // A rule without a list gets deny, log on, no id, severity -1 and status 500; severity names are
  // matched in any case (warning 4, debug 7); skip means skipnext 1; id, severity, log and skip
  // words leave own_primary at 0; the last primary word wins, so pass after redirect also drops
  // the redirect target.
  const std::vector<Case> cases = {
      {"SecFilter abc\n", E_deny, 0, 1, nullptr, -1, 0, 0, 500, nullptr},
      {"SecFilter abc \"deny,id:1001,severity:warning\"\n", E_deny, 1, 1, "1001", 4, 0, 0, 500, nullptr},
      {"SecFilter abc id:A7,severity:0\n", E_deny, 0, 1, "A7", 0, 0, 0, 500, nullptr},
      {"SecFilter abc severity:DeBuG\n", E_deny, 0, 1, nullptr, 7, 0, 0, 500, nullptr},
      {"SecFilter abc skip,log\n", E_deny, 0, 1, nullptr, -1, 1, 0, 500, nullptr},
      {"SecFilter abc nolog,skipnext:3\n", E_deny, 0, 0, nullptr, -1, 3, 0, 500, nullptr},
      {"SecFilter abc chained\n", E_deny, 0, 1, nullptr, -1, 0, 1, 500, nullptr},
      {"SecFilter abc skip:2,chain\n", E_deny, 0, 1, nullptr, -1, 0, 1, 500, nullptr},
      {"SecFilter abc redirect:http://h/p?q=1\n", E_redirect, 1, 1, nullptr, -1, 0, 0, 500, "http://h/p?q=1"},
      {"SecFilter abc \"redirect:/x,pass\"\n", E_pass, 1, 1, nullptr, -1, 0, 0, 500, nullptr},
      {"SecFilter abc allow,status:403,pause:5,exec:/bin/x\n", E_allow, 1, 1, nullptr, -1, 0, 0, 403, nullptr},
  };
  for (const Case& c : cases) {
    TempDir dir;
    auto parsed = parse_text(dir, c.line);
    EXPECT_EQ(parsed->err, "") << c.line;
    ASSERT_EQ(parsed->size(), 1) << c.line;
    const t_action& action = parsed->entry(0).action;
    EXPECT_EQ(action.primary, c.primary) << c.line;
    EXPECT_EQ(action.own_primary, c.own_primary) << c.line;
    EXPECT_EQ(action.log, c.log) << c.line;
    if (c.id == nullptr) {
      EXPECT_EQ(action.id, nullptr) << c.line;
    } else {
      EXPECT_STREQ(action.id, c.id) << c.line;
    }
    EXPECT_EQ(action.severity, c.severity) << c.line;
    EXPECT_EQ(action.skipnext, c.skipnext) << c.line;
    EXPECT_EQ(action.chain, c.chain) << c.line;
    EXPECT_EQ(action.status, c.status) << c.line;
    if (c.param == nullptr) {
      EXPECT_EQ(action.primary_param, nullptr) << c.line;
    } else {
      EXPECT_STREQ(action.primary_param, c.param) << c.line;
    }
  }
}

TEST(FilterActions, ExecAndPauseAreOwnedByTheRule) {
  TempDir dir;
  // The exec argument runs up to the comma, blanks included.
  auto parsed = parse_text(dir, "SecFilter abc exec:/bin/notify x,pause:250\n");
  ASSERT_EQ(parsed->size(), 1);
  const t_action& action = parsed->entry(0).action;
  EXPECT_STREQ(action.exec, "/bin/notify x");
  EXPECT_EQ(action.own_exec, 1);
  EXPECT_EQ(action.pause, 250u);
  EXPECT_EQ(action.own_pause, 1);
}

TEST(FilterDefaults, DefaultActionAppliesToLaterRules) {
  TempDir dir;
  auto parsed = parse_text(dir,
                           "SecFilter before\n"
                           "SecFilterDefaultAction \"pass,nolog,status:403\"\n"
                           "SecFilter plain\n"
                           "SecFilter own deny\n"
                           "SecFilter after\n");
  ASSERT_EQ(parsed->size(), 4);
  const t_action& fallback = parsed->mods.default_action;
  EXPECT_EQ(fallback.primary, E_pass);
  EXPECT_EQ(fallback.status, 403u);
  // The sum counts own_pause as well, although the list names no pause.
  EXPECT_EQ(fallback.own_primary + fallback.own_log + fallback.own_status + fallback.own_pause, 4);

  // A rule before the default action keeps the built-in deny.
  EXPECT_EQ(parsed->entry(0).action.primary, E_deny);
  const t_action& plain = parsed->entry(1).action;
  EXPECT_EQ(plain.primary, E_pass);
  EXPECT_EQ(plain.log, 0u);
  // The rule takes the default's values but none of its own flags.
  EXPECT_EQ(plain.own_primary + plain.own_log + plain.own_status, 0) << "values without own flags";
  const t_action& own = parsed->entry(2).action;
  EXPECT_EQ(own.primary, E_deny);
  EXPECT_EQ(own.own_primary, 1);
  // The rule's own list sets only the primary action; nolog still comes from the default held in
  // the work action.
  EXPECT_EQ(own.log, 0u) << "log comes from the work action";
  EXPECT_EQ(own.own_log, 0);
  EXPECT_EQ(parsed->entry(3).action.primary, E_pass) << "an own list resets the work action to the default";
}

TEST(FilterDefaults, IdDoesNotCarryOverToTheNextRule) {
  TempDir dir;
  // Neither id nor severity passes to the next rule: b has no id and severity returns to -1.
  auto parsed = parse_text(dir, "SecFilter a id:5,severity:2\nSecFilter b\n");
  ASSERT_EQ(parsed->size(), 2);
  EXPECT_STREQ(parsed->entry(0).action.id, "5");
  EXPECT_EQ(parsed->entry(1).action.id, nullptr);
  EXPECT_EQ(parsed->entry(1).action.severity, -1);
}

// A commented-out default action must not change the rules after it, even
// though its action words are read while the comment is parsed again.
TEST(FilterDefaults, CommentedDefaultActionHasNoEffect) {
  TempDir dir;
  auto parsed = parse_text(dir, "#SecFilterDefaultAction pass,nolog\nSecFilter a\n");
  ASSERT_EQ(parsed->size(), 2);
  EXPECT_EQ(parsed->entry(0).type, E_COMMENT);
  const t_action& action = parsed->entry(1).action;
  // The rule keeps the built-in deny with logging on, and the default action itself is unchanged.
  EXPECT_EQ(action.primary, E_deny);
  EXPECT_EQ(action.log, 1u);
  EXPECT_EQ(action.own_primary, 0);
  EXPECT_EQ(parsed->mods.default_action.primary, E_deny);
}

TEST(FilterSettings, SwitchesAndByteRange) {
  TempDir dir;
  auto parsed = parse_text(dir,
                           "SecFilterEngine DynamicOnly\n"
                           "SecFilterScanPOST On\n"
                           "SecFilterInheritance Off\n"
                           "SecFilterCheckURLEncoding On\n"
                           "SecFilterCheckUnicodeEncoding On\n"
                           "SecFilterForceByteRange 32 126\n");
  EXPECT_EQ(parsed->err, "");
  EXPECT_EQ(parsed->mods.engine, E_DynamicOnly);
  EXPECT_EQ(parsed->mods.scanpost, E_On);
  EXPECT_EQ(parsed->mods.inheritance, E_Off);
  EXPECT_EQ(parsed->mods.check_url_encoding, E_On);
  EXPECT_EQ(parsed->mods.check_unicode_encoding, E_On);
  EXPECT_EQ(parsed->mods.low_byte, 32u);
  EXPECT_EQ(parsed->mods.high_byte, 126u);
  int allowed = 0;
  // Both bounds are inclusive: 126 - 32 + 1 = 95 allowed bytes.
  for (int b = 0; b < 256; ++b) allowed += parsed->mods.bytes[b];
  EXPECT_EQ(allowed, 95);
  EXPECT_EQ(parsed->mods.bytes[31], 0);
  EXPECT_EQ(parsed->mods.bytes[32], 1);
  EXPECT_EQ(parsed->mods.bytes[126], 1);
  EXPECT_EQ(parsed->mods.bytes[127], 0);

  // Each parse_text call makes a new model, so the earlier range does not carry over.
  auto high = parse_text(dir, "SecFilterForceByteRange 300 400\n");
  int high_allowed = 0;
  for (int b = 0; b < 256; ++b) high_allowed += high->mods.bytes[b];
  EXPECT_EQ(high_allowed, 0) << "a low value above 255 sets none";
}

TEST(FilterInit, MissingFileLeavesTheInitialModel) {
  TempDir dir;
  std::string path = dir.path() + "/absent.conf";
  auto parsed = filter_test::parse_file(path);
  // A missing file is not a failure: the result is 0 and the message goes to standard output, not
  // to the error stream.
  EXPECT_EQ(parsed->result, 0);
  EXPECT_EQ(parsed->out, "error init '" + path + "'\n");
  EXPECT_EQ(parsed->size(), 0);
  // The initial model has inheritance On, a high byte of 255 and a default status of 500.
  EXPECT_EQ(parsed->mods.inheritance, E_On);
  EXPECT_EQ(parsed->mods.high_byte, 255u);
  EXPECT_EQ(parsed->mods.default_action.status, 500u);
}

}  // namespace
