// Request-text checks offered by the filter library: URL decoding against
// the byte range, UTF-8 validation and path normalisation.
#include "migration/legacy_filter/mod_security_check_func.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "migration/legacy_filter/mod_security.h"
#include "migration/legacy_filter/regex_binding.h"

namespace {

// nullptr in `expected` means the text is rejected.
struct Case {
  std::string input;
  const char* expected;
};

// text is taken by value, so the check works on a private, writable copy; the result is copied out
// before that copy goes out of scope.
std::string run(char* (*check)(char*, const t_mod_security*), const t_mod_security& mods, std::string text,
                bool* rejected) {
  char* result = check(&text[0], &mods);
  *rejected = result == nullptr;
  return result != nullptr ? std::string(result) : std::string();
}

class CheckFuncTest : public ::testing::Test {
 protected:
  // Holds the default settings: malformed escapes are tolerated and UTF-8 is not validated, as the
  // first tests show.
  void SetUp() override { mod_security_init(&mods); }
  void TearDown() override { mod_security_fini(&mods); }
  void expect_all(char* (*check)(char*, const t_mod_security*), const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      bool rejected = false;
      std::string out = run(check, mods, c.input, &rejected);
      if (c.expected == nullptr) {
        EXPECT_TRUE(rejected) << c.input;
      } else {
        EXPECT_FALSE(rejected) << c.input;
        EXPECT_EQ(out, c.expected) << c.input;
      }
    }
  }
  t_mod_security mods;
};

TEST_F(CheckFuncTest, UrlDecodeLenient) {
  // In lenient mode '+' becomes a space and both %XX and \xXX decode; a bad %-escape is kept as
  // written, while a bad \x-escape is rewritten in % form; an escape cut short by the end of the
  // text and a decoded zero byte both turn into a space, and an unknown backslash escape stays as
  // it is.
  expect_all(url_decode, {
                             {"a+b%41%7e", "a bA~"},
                             {"\\x41\\x6A", "Aj"},
                             {"%zz1", "%zz1"},
                             {"\\xzz", "%zz"},
                             {"ab%4", "ab 4"},
                             {"%00x", " x"},
                             {"\\q", "\\q"},
                         });
}

TEST_F(CheckFuncTest, UrlDecodeStrictAndByteRange) {
  mods.check_url_encoding = E_On;
  // With the check on, a bad or cut-short escape of either form rejects the whole text.
  expect_all(url_decode, {{"%41", "A"}, {"%zz", nullptr}, {"%4", nullptr}, {"\\x4", nullptr}});
  mods.check_url_encoding = E_Off;
  mod_security_init_byte_range(&mods, 32, 126);
  // The range 32 to 126 is checked after decoding, so %0a and %7F are rejected like the raw byte
  // 0x01, while plain printable text passes.
  expect_all(url_decode, {{"plain text", "plain text"}, {"%0a", nullptr}, {"%7F", nullptr}, {"\x01", nullptr}});
}

TEST(CheckFunc, UnicodeSymbolLengthsAndFaults) {
  struct Symbol {
    const char* bytes;
    int result;
  };
  // A valid sequence gives its length in bytes; -2 marks a sequence cut short by the end of the
  // text, -1 an invalid lead or continuation byte, and -3 an overlong form.
  const std::vector<Symbol> symbols = {
      {"A", 1},          {"\xC3\xA9", 2},  {"\xE2\x82\xAC", 3}, {"\xF0\x9F\x98\x80", 4},
      {"\xC3", -2},      {"\xC3(", -1},    {"\x80", -1},        {"\xFF", -1},
      {"\xC0\xAF", -3},  {"\xE0\x80\xAF", -3},
  };
  for (const Symbol& s : symbols) EXPECT_EQ(is_unicode_symbol(s.bytes), s.result) << s.bytes;
}

TEST_F(CheckFuncTest, UnicodeDecodeValidatesOnlyWhenOn) {
  // With validation off, even an overlong sequence passes through unchanged.
  expect_all(unicode_decode, {{"\xC0\xAF", "\xC0\xAF"}});
  mods.check_unicode_encoding = E_On;
  expect_all(unicode_decode, {{"caf\xC3\xA9", "caf\xC3\xA9"}, {"a\xC0\xAF", nullptr}, {"a\xC3", nullptr}});
}

TEST_F(CheckFuncTest, PathNormalisation) {
  // path_normalization takes no settings, so the lambda adapts it to the check signature; it
  // collapses repeated slashes and "/./" but keeps "..", a trailing "/." and a leading "./".
  expect_all([](char* text, const t_mod_security*) { return path_normalization(text); },
             {
                 {"//a///b", "/a/b"},
                 {"/a/./b/./c", "/a/b/c"},
                 {"/a/././b", "/a/b"},
                 {"/a/../b", "/a/../b"},
                 {"/a/.", "/a/."},
                 {"./a/.b", "./a/.b"},
             });
  // normalization decodes first, so %2e becomes a '.' and the "/./" that results is then removed,
  // "//" collapses and '+' becomes a space.
  expect_all(normalization, {{"/a/%2e/b//c+d", "/a/b/c d"}});
}

}  // namespace

namespace {

// The C library's regex functions are bound when the program starts.
TEST(RegexBinding, BoundAtProgramStart) {
  regex_t compiled;
  ASSERT_EQ(legacy_filter::regcomp_velmont(&compiled, "se.+ct", REG_EXTENDED | REG_ICASE | REG_NOSUB), 0);
  EXPECT_EQ(legacy_filter::regexec_velmont(&compiled, "x SELECT y", 0, nullptr, 0), 0);
  // ".+" needs at least one character between "se" and "ct", and "sect" has none, so it does not
  // match.
  EXPECT_EQ(legacy_filter::regexec_velmont(&compiled, "sect", 0, nullptr, 0), REG_NOMATCH);
  char message[64];
  // regerror returns the buffer size the message needs, terminator included, so anything above 1
  // means a non-empty message.
  EXPECT_GT(legacy_filter::regerror_velmont(REG_NOMATCH, &compiled, message, sizeof(message)), 1u);
  legacy_filter::regfree_velmont(&compiled);
}

}  // namespace
