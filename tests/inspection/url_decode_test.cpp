// Decoding, path normalization and argument splitting, as tables of cases.
#include "engine/inspection/args_parser.h"
#include "engine/inspection/url_decode.h"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

std::array<unsigned char, 256> allow(int low, int high) {
  std::array<unsigned char, 256> bytes{};
  for (int b = low; b <= high && b < 256; ++b) bytes[b] = 1;
  return bytes;
}
const auto kPrintable = allow(0x20, 0x7E);
const auto kAll = allow(0, 255);

struct DecodeCase {
  const char* in;
  int check;
  const std::array<unsigned char, 256>* bytes;
  bool ok;
  std::string out;  // the text afterwards, also after a failure
};

TEST(UrlDecode, Cases) {
  const DecodeCase cases[] = {
      {"a+b%41%5a", 0, &kPrintable, true, "a bAZ"},
      {"%4", 0, &kPrintable, true, " 4"},   // cut short: a space, then the digit as text
      {"%4", 1, &kPrintable, false, "%4"},
      {"%", 0, &kPrintable, true, " "},
      {"%zz", 0, &kPrintable, true, "%zz"},
      {"%zz", 1, &kPrintable, false, "%zz"},
      {"\\x41", 0, &kPrintable, true, "A"},
      {"\\xzz", 0, &kPrintable, true, "%zz"},
      {"\\q", 0, &kPrintable, true, "\\q"},
      {"\\x4", 0, &kPrintable, true, " 4"},
      {"%0a", 0, &kPrintable, false, "%0a"},  // not an allowed byte, check or no check
      {"ab%41%0acd", 0, &kPrintable, false, "abA41%0acd"},
      {"%00", 0, &kAll, true, " "},
      {"a\tb", 0, &kAll, true, "a\tb"},
      {"a\tb", 0, &kPrintable, false, "a\tb"},
      {"%u0041", 0, &kPrintable, true, "%u0041"},
      {"%%41", 0, &kPrintable, true, "%A"},
      {"", 1, &kPrintable, true, ""},
  };
  for (const auto& c : cases) {
    std::string buf = c.in;
    char* rc = url_decode(buf.data(), c.check, c.bytes->data());
    EXPECT_EQ(rc != nullptr, c.ok) << c.in;
    EXPECT_EQ(std::string(buf.c_str()), c.out) << c.in;
  }
}

// The decoder moves plain bytes sixteen at a time and notes on the way
// whether the path step has anything to do; a byte-at-a-time decoder written
// from the documented rules must agree with it on every text, including the
// text left behind by a failure, and so must normalization with the path
// step after it.
std::pair<bool, std::string> decode_byte_at_a_time(const std::string& in, int check, const unsigned char* bytes) {
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  auto value = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : std::tolower(c) - 'a' + 10; };
  std::string out;
  size_t rd = 0;
  auto failed = [&] { return std::make_pair(false, out + in.substr(out.size())); };
  while (rd < in.size()) {
    const char c = in[rd];
    unsigned char d;
    if (c == '+') {
      d = ' ';
      ++rd;
    } else if (c == '%' || (c == '\\' && rd + 1 < in.size() && in[rd + 1] == 'x')) {
      const size_t esc = rd + (c == '%' ? 1 : 2);
      if (esc + 1 >= in.size()) {  // cut short by the end
        if (check) return failed();
        d = ' ';
        rd = esc;
      } else if (!hex(in[esc]) || !hex(in[esc + 1])) {
        if (check) return failed();
        d = '%';
        rd = esc;
      } else {
        d = static_cast<unsigned char>(value(in[esc]) * 16 + value(in[esc + 1]));
        rd = esc + 2;
      }
    } else {
      d = static_cast<unsigned char>(c);
      ++rd;
    }
    if (!bytes[d]) return failed();
    out += d == 0 ? ' ' : static_cast<char>(d);
  }
  return {true, out};
}

// The byte tables the random tests decode under: every byte, the printable
// range, a range without space (a '+' fails) and a table that is not one
// range (decoded byte at a time).
std::vector<std::array<unsigned char, 256>> random_test_tables() {
  auto holed = kPrintable;
  holed['g'] = 0;
  return {kAll, kPrintable, allow(0x21, 0x7A), holed};
}

// Escapes close together, and long plain runs with a rare odd byte.
const std::string kDense = "%%%++\\\\xx0a9FgZ /.\t\x7f\xc3";
const std::string kSparse = "abcdefghijklmnopqrstuvwxyzABCDEF0123456789=&-_abcdefghijklmnop%+\\x /.\t\x7f\xc3";

std::string random_text(std::mt19937& random, const std::string& alphabet, size_t max_len) {
  std::string text(random() % (max_len + 1), ' ');
  for (char& c : text) c = alphabet[random() % alphabet.size()];
  return text;
}

// normalize_to() of `text`, with `after` readable behind it, into a buffer
// filled with junk so that a missing NUL shows.
std::pair<bool, std::string> normalize_copy(const std::string& text, const std::string& after, int check,
                                            const unsigned char* bytes) {
  const std::string source = text + after;
  std::string out(text.size() + 1 + bw::inspection::kDecodeRoom, '#');
  bool ok;
  const char* end = bw::inspection::normalize_to(bw::inspection::Decoding(check, bytes), source.data(),
                                                 source.data() + text.size(), source.data() + source.size(),
                                                 out.data(), &ok);
  EXPECT_EQ(*end, '\0');
  return {ok, std::string(out.c_str())};
}

TEST(UrlDecode, AgreesWithByteAtATimeDecoding) {
  const auto tables = random_test_tables();
  std::mt19937 random(20261216);
  for (int i = 0; i < 100000; ++i) {
    const std::string text = random_text(random, i % 2 ? kDense : kSparse, 120);
    const std::string after = random_text(random, kSparse, 20);
    for (const auto& bytes : tables) {
      for (int check : {0, 1}) {
        const auto [ok, expected] = decode_byte_at_a_time(text, check, bytes.data());
        std::string buf = text;
        const bool decoded = url_decode(buf.data(), check, bytes.data()) != nullptr;
        ASSERT_EQ(decoded, ok) << "'" << text << "' check " << check;
        ASSERT_EQ(std::string(buf.c_str()), expected) << "'" << text << "' check " << check;
        std::string normalized = expected;
        if (ok) path_normalization(normalized.data());
        normalized.resize(std::strlen(normalized.c_str()));
        buf = text;
        ASSERT_EQ(normalization(buf.data(), check, bytes.data()) != nullptr, ok);
        ASSERT_EQ(std::string(buf.c_str()), normalized) << "'" << text << "' check " << check;
        // Into a buffer of its own, with the text ending where the buffer
        // does and with more text behind it that must not be decoded.
        for (const std::string& behind : {std::string(), after}) {
          ASSERT_EQ(normalize_copy(text, behind, check, bytes.data()), std::make_pair(ok, normalized))
              << "'" << text << "' then '" << behind << "' check " << check;
        }
      }
    }
  }
}

TEST(UrlDecode, PlusFailsWhenSpaceIsNotAllowed) {
  const auto no_space = allow(0x21, 0x7E);
  std::string buf = "a+b";
  EXPECT_EQ(url_decode(buf.data(), 0, no_space.data()), nullptr);
}

TEST(UrlDecode, InvertedRangeAllowsNothing) {
  const auto none = allow(200, 100);
  std::string buf = "a";
  EXPECT_EQ(url_decode(buf.data(), 0, none.data()), nullptr);
  EXPECT_EQ(url_decode(nullptr, 0, kAll.data()), nullptr);
}

TEST(PathNormalization, Cases) {
  const std::pair<const char*, const char*> cases[] = {
      {"GET //a/./b/../c//d HTTP/1.1", "GET /a/b/../c/d HTTP/1.1"},
      {"/././x", "/x"},
      {"./x", "./x"},
      {"/a/.", "/a/."},
      {"/.x", "/.x"},
      {"/.../", "/.../"},
      {"a=1&b=//x", "a=1&b=/x"},
      {"a.b./.c", "a.b./.c"},
      {"no slash. at all..", "no slash. at all.."},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    std::string buf = in;
    path_normalization(buf.data());
    EXPECT_EQ(std::string(buf.c_str()), out) << in;
  }
  path_normalization(nullptr);
}

TEST(Normalization, FailedDecodingSkipsThePathStep) {
  std::string ok = "GET /a//%2e/b HTTP/1.1";
  EXPECT_NE(normalization(ok.data(), 1, kPrintable.data()), nullptr);
  EXPECT_STREQ(ok.c_str(), "GET /a/b HTTP/1.1");
  std::string bad = "GET //a%zz HTTP/1.1";
  EXPECT_EQ(normalization(bad.data(), 1, kPrintable.data()), nullptr);
  EXPECT_STREQ(bad.c_str(), "GET //a%zz HTTP/1.1");
}

class ArgsParser : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override { apr_pool_create(&pool_, nullptr); }
  void TearDown() override { apr_pool_destroy(pool_); }
  std::vector<std::string> values(const char* in) {
    std::vector<std::string> out;
    if (args_t* a = bw::inspection::split_args(pool_, in))
      for (size_t i = 0; i < a->num; ++i) out.emplace_back(a->ptrs[i], a->lens[i]);  // the length is the NUL's offset
    return out;
  }
  apr_pool_t* pool_ = nullptr;
};

TEST_F(ArgsParser, Cases) {
  using V = std::vector<std::string>;
  EXPECT_EQ(values("a=1&b=2"), (V{"1", "2"}));
  EXPECT_EQ(values("a=1=2&c"), (V{"1=2"}));
  EXPECT_EQ(values("x&y="), (V{""}));
  EXPECT_EQ(values("=v"), (V{"v"}));
  EXPECT_EQ(values("q=%3Cscript%3E"), (V{"%3Cscript%3E"}));
  EXPECT_EQ(values("&&&=&="), (V{"", ""}));
  EXPECT_EQ(bw::inspection::split_args(pool_, "flag"), nullptr);
  EXPECT_EQ(bw::inspection::split_args(pool_, ""), nullptr);
  EXPECT_EQ(bw::inspection::split_args(pool_, nullptr), nullptr);
}

TEST_F(ArgsParser, TenThousandParameters) {
  std::string in;
  for (int i = 0; i < 10000; ++i) in += "p" + std::to_string(i) + "=" + std::to_string(i) + "&";
  args_t* a = bw::inspection::split_args(pool_, in.c_str());
  ASSERT_NE(a, nullptr);
  ASSERT_EQ(a->num, 10000u);
  EXPECT_STREQ(a->ptrs[9999], "9999");
}

TEST_F(ArgsParser, SplitAndNormalizeAgreesWithSplittingThenNormalizing) {
  const auto tables = random_test_tables();
  const std::string alphabet = kDense + "&&==";
  std::mt19937 random(1216);
  for (int i = 0; i < 20000; ++i) {
    const std::string text = random_text(random, i % 2 ? alphabet : kSparse, 200);
    for (const auto& bytes : tables) {
      for (int check : {0, 1}) {
        std::vector<std::string> expected;
        for (std::string value : values(text.c_str())) {
          normalization(value.data(), check, bytes.data());
          expected.emplace_back(value.c_str());
        }
        std::vector<std::string> got;
        if (args_t* a = bw::inspection::split_and_normalize(pool_, text.c_str(),
                                                            bw::inspection::Decoding(check, bytes.data())))
          for (size_t v = 0; v < a->num; ++v) got.emplace_back(a->ptrs[v], a->lens[v]);
        ASSERT_EQ(got, expected) << "'" << text << "' check " << check;
      }
    }
    apr_pool_clear(pool_);
  }
}

}  // namespace
