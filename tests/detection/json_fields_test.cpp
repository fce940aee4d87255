#include "engine/detection/json_fields.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

// Counts allocations while a test asks for it, to hold the reader to its
// promise of none on a warmed-up call. (The library's reader would allocate
// its own stack with malloc, but reading in place it never uses it.)
static bool g_counting = false;
static int g_allocations = 0;

void* operator new(size_t size) {
  if (g_counting) ++g_allocations;
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace bw::detection {

void PrintTo(JsonOutcome outcome, std::ostream* os) { *os << json_outcome_text(outcome); }

namespace {

using Leaves = std::vector<std::pair<std::string, std::string>>;

void collect(void* context, std::string_view path, std::string_view value) {
  static_cast<Leaves*>(context)->emplace_back(path, value);
}

struct Read {
  JsonOutcome outcome;
  Leaves leaves;
};

Read read(std::string_view body, const JsonLimits& limits = {}) {
  Read r;
  r.outcome = read_json_fields(body, limits, collect, &r.leaves);
  return r;
}

std::string printable(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

struct LeafCase {
  std::string body;
  Leaves leaves;
};

TEST(JsonFields, HandsEveryLeafWithItsPath) {
  const LeafCase cases[] = {
      {R"({"user":{"name":"ann","tags":["a","b"]},"items":[{"id":1},{"id":2}]})",
       {{"user.name", "ann"}, {"user.tags[0]", "a"}, {"user.tags[1]", "b"}, {"items[0].id", "1"}, {"items[1].id", "2"}}},
      {"[[1,2],[3],{\"k\":[true]}]", {{"[0][0]", "1"}, {"[0][1]", "2"}, {"[1][0]", "3"}, {"[2].k[0]", "true"}}},
      // Empty containers give no leaf but still take their index.
      {R"({"a":{},"b":[],"c":[[],{},5]})", {{"c[2]", "5"}}},
      {"{}", {}},
      {" [ ] ", {}},
      // Top-level scalars and arrays.
      {R"("x")", {{"", "x"}}},
      {" 42 ", {{"", "42"}}},
      {"null", {{"", "null"}}},
      {R"([1,"a",null,false])", {{"[0]", "1"}, {"[1]", "a"}, {"[2]", "null"}, {"[3]", "false"}}},
      // Numbers stay as written, whatever their size.
      {"[0,-1,1.50,-0.0e-3,2E+10,123456789012345678901234567890,1e308,1e-400]",
       {{"[0]", "0"},
        {"[1]", "-1"},
        {"[2]", "1.50"},
        {"[3]", "-0.0e-3"},
        {"[4]", "2E+10"},
        {"[5]", "123456789012345678901234567890"},
        {"[6]", "1e308"},
        {"[7]", "1e-400"}}},
      {"[" + std::string(300, '9') + "]", {{"[0]", std::string(300, '9')}}},
      // Keys are used as they are, after their escapes are decoded.
      {R"({"a.b":{"c[0]":1,"k\u00e9y":2,"":3}})", {{"a.b.c[0]", "1"}, {"a.b.k\xC3\xA9y", "2"}, {"a.b.", "3"}}},
      // A repeated key is handed each time: the application may take either.
      {R"({"a":1,"a":"<x>"})", {{"a", "1"}, {"a", "<x>"}}},
      // Escapes decode to UTF-8.
      {R"({"s":"\"\\\/\b\f\n\r\t\u00e9\u20AC"})", {{"s", "\"\\/\b\f\n\r\t\xC3\xA9\xE2\x82\xAC"}}},
      {R"(["\ud83d\ude00","\uD834\uDD1E"])", {{"[0]", "\xF0\x9F\x98\x80"}, {"[1]", "\xF0\x9D\x84\x9E"}}},
      {R"(["a\u0000b"])", {{"[0]", std::string("a\0b", 3)}}},
      // Raw UTF-8 passes unchanged; a byte order mark is skipped.
      {"[\"\xC3\xA9\xF0\x9F\x98\x80\"]", {{"[0]", "\xC3\xA9\xF0\x9F\x98\x80"}}},
      {"\xEF\xBB\xBF{\"a\":1}", {{"a", "1"}}},
      {" \t\r\n{ \"a\" : [ 1 , 2 ] }\n", {{"a[0]", "1"}, {"a[1]", "2"}}},
      // An escaped backslash before "u" is no \u escape.
      {R"(["\\udc00","\\\u00e9"])", {{"[0]", "\\udc00"}, {"[1]", "\\\xC3\xA9"}}},
      // Keys with escapes, and a key far longer than any path before it.
      {R"({"a\"b":{"c\\d":[[{"\u0041\n":1}]]}})", {{"a\"b.c\\d[0][0].A\n", "1"}}},
      {"{\"" + std::string(1000, 'k') + "\":{\"x\":[1]},\"y\":2}",
       {{std::string(1000, 'k') + ".x[0]", "1"}, {"y", "2"}}},
  };
  for (const LeafCase& c : cases) {
    Read r = read(c.body);
    EXPECT_EQ(r.outcome, JsonOutcome::ok) << printable(c.body);
    EXPECT_EQ(r.leaves, c.leaves) << printable(c.body);
  }
}

TEST(JsonFields, MalformedBodiesAreRefused) {
  const std::string bodies[] = {
      "", "   ", "{", R"({"a":1)", R"({"a":)", R"(["a)", R"({"a" 1})", "[1 2]", "[1,]", R"({"a":1,})",
      "{'a':1}", "{a:1}", "[01]", "[1.]", "[.5]", "[+1]", "[1e]", "[-]", "[tru]", "[nul]", "[True]",
      // Escapes and surrogates.
      R"(["\x41"])", R"(["\u12"])", R"(["\ud800"])", R"(["\ud800x"])", R"(["\ud800\u0041"])", R"(["\udc00"])",
      R"({"\udfff":1})", R"(["\ude00\ud83d"])",
      // Bytes that are not UTF-8: stray, overlong, encoded surrogate, above U+10FFFF, cut short.
      "[\"\xFF\"]", "[\"\xC0\xAF\"]", "[\"\xED\xA0\x80\"]", "[\"\xF4\x90\x80\x80\"]", "[\"\xC3\"]", "{\"\x80\":1}",
      // Control characters must be escaped inside strings.
      "[\"a\nb\"]", std::string("[\"a\0b\"]", 7),
      // Extensions some parsers accept.
      "[NaN]", "[Infinity]", "[-Infinity]", "/*c*/{}", "{} // c",
      // Past the range of a double.
      "[1e400]", "[" + std::string(310, '9') + "]",
      // Trailing bytes, including after a NUL that a C string would stop at.
      "{} x", "{}{}", "1 2", R"("a" "b")", std::string("{}\0{\"a\":1}", 10), std::string("[1]\0", 4),
  };
  for (const std::string& body : bodies) {
    EXPECT_EQ(read(body).outcome, JsonOutcome::malformed) << printable(body);
  }
}

TEST(JsonFields, LeavesBeforeAFailureStand) {
  Read r = read(R"({"a":"<script>","b":[1,2,)");
  EXPECT_EQ(r.outcome, JsonOutcome::malformed);
  EXPECT_EQ(r.leaves, (Leaves{{"a", "<script>"}, {"b[0]", "1"}, {"b[1]", "2"}}));

  r = read(R"(["ok","\udc00","late"])");
  EXPECT_EQ(r.outcome, JsonOutcome::malformed);
  EXPECT_EQ(r.leaves, (Leaves{{"[0]", "ok"}}));
}

struct LimitCase {
  std::string body;
  JsonLimits limits;
  JsonOutcome outcome;
  size_t leaves;
};

TEST(JsonFields, LimitsHoldAtTheirBoundAndRefuseOnePast) {
  JsonLimits depth2;
  depth2.max_depth = 2;
  JsonLimits depth0;
  depth0.max_depth = 0;
  // The ceiling that keeps recursion off the end of the thread's stack.
  JsonLimits depth5000;
  depth5000.max_depth = 5000;
  JsonLimits values3;
  values3.max_values = 3;
  JsonLimits values1000;
  values1000.max_values = 1000;
  std::string many_leaves = "{\"a\":[";
  for (int i = 0; i < 1000; ++i) many_leaves += i ? ",{\"b\":\"x\"}" : "{\"b\":\"x\"}";
  many_leaves += "]}";
  JsonLimits values0;
  values0.max_values = 0;
  const std::string body7 = R"({"a":1})";
  JsonLimits bytes7;
  bytes7.max_bytes = 7;
  JsonLimits bytes6;
  bytes6.max_bytes = 6;

  const LimitCase cases[] = {
      {"[[1]]", depth2, JsonOutcome::ok, 1},
      {R"({"a":{"b":1}})", depth2, JsonOutcome::ok, 1},
      {"[[[1]]]", depth2, JsonOutcome::too_deep, 0},
      {R"([1,{"a":{"b":2}}])", depth2, JsonOutcome::too_deep, 1},
      // Siblings do not add up to depth.
      {"[[1],[2],[3]]", depth2, JsonOutcome::ok, 3},
      {"7", depth0, JsonOutcome::ok, 1},
      {"[]", depth0, JsonOutcome::too_deep, 0},
      {std::string(1000, '[') + std::string(1000, ']'), depth5000, JsonOutcome::ok, 0},
      {std::string(1001, '[') + std::string(1001, ']'), depth5000, JsonOutcome::too_deep, 0},
      {"[1,2,3]", values3, JsonOutcome::ok, 3},
      {R"({"a":[1,2],"b":{"c":null}})", values3, JsonOutcome::ok, 3},
      {"[1,2,3,4]", values3, JsonOutcome::too_many_values, 3},
      {many_leaves, values1000, JsonOutcome::ok, 1000},
      {"[0," + many_leaves + "]", values1000, JsonOutcome::too_many_values, 1000},
      {"[[],{}]", values0, JsonOutcome::ok, 0},
      {"[null]", values0, JsonOutcome::too_many_values, 0},
      {body7, bytes7, JsonOutcome::ok, 1},
      {body7, bytes6, JsonOutcome::too_large, 0},
  };
  for (const LimitCase& c : cases) {
    Read r = read(c.body, c.limits);
    EXPECT_EQ(r.outcome, c.outcome) << c.body;
    EXPECT_EQ(r.leaves.size(), c.leaves) << c.body;
  }
}

TEST(JsonFields, DeepNestingIsRefusedWithoutExhaustingTheStack) {
  const size_t depth = 100000;
  std::string arrays = std::string(depth, '[') + std::string(depth, ']');
  EXPECT_EQ(read(arrays).outcome, JsonOutcome::too_deep);
  std::string objects;
  for (size_t i = 0; i < depth; ++i) objects += "{\"a\":";
  EXPECT_EQ(read(objects).outcome, JsonOutcome::too_deep);
  // Unclosed: the limit is met before the truncation is.
  EXPECT_EQ(read(std::string(depth, '[')).outcome, JsonOutcome::too_deep);
  // A limit set far too high still cannot take the reader off its stack.
  JsonLimits unbounded;
  unbounded.max_depth = UINT32_MAX;
  EXPECT_EQ(read(arrays, unbounded).outcome, JsonOutcome::too_deep);
}

TEST(JsonFields, PathsRecoverAfterDeepAndLongSiblings) {
  Read r = read(R"({"a":{"bbbbbbbbbbbbbbbb":{"c":1}},"d":2,"e":[[10,11],[12]],"f":3})");
  EXPECT_EQ(r.outcome, JsonOutcome::ok);
  EXPECT_EQ(r.leaves, (Leaves{{"a.bbbbbbbbbbbbbbbb.c", "1"},
                              {"d", "2"},
                              {"e[0][0]", "10"},
                              {"e[0][1]", "11"},
                              {"e[1][0]", "12"},
                              {"f", "3"}}));
}

// Strings are scanned in aligned blocks: every length and every place of
// an escape or a multi-byte character around a block's edges must read the
// same.
TEST(JsonFields, StringsOfEveryLengthAcrossBlockEdges) {
  for (size_t length = 0; length <= 70; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text.push_back(static_cast<char>('a' + i % 26));
    Read r = read("[\"" + text + "\"]");
    ASSERT_EQ(r.outcome, JsonOutcome::ok) << length;
    EXPECT_EQ(r.leaves, (Leaves{{"[0]", text}})) << length;

    for (const auto& [escape, decoded] : {std::pair<std::string, std::string>{"\\n", "\n"},
                                          {"\\u00e9", "\xC3\xA9"},
                                          {"\xC3\xA9", "\xC3\xA9"}}) {
      const size_t at = length / 2;
      r = read("{\"" + text.substr(0, at) + escape + "\":\"" + text.substr(at) + escape + "\"}");
      ASSERT_EQ(r.outcome, JsonOutcome::ok) << length << escape;
      EXPECT_EQ(r.leaves, (Leaves{{text.substr(0, at) + decoded, text.substr(at) + decoded}})) << length << escape;
    }
  }
}

TEST(JsonFields, IndicesPastNineAreWrittenInFull) {
  std::string body = "[";
  for (int i = 0; i < 1001; ++i) body += (i ? ",0" : "0");
  body += "]";
  Read r = read(body);
  ASSERT_EQ(r.leaves.size(), 1001u);
  EXPECT_EQ(r.leaves[10].first, "[10]");
  EXPECT_EQ(r.leaves[1000].first, "[1000]");
}

// A sink may read a JSON text found inside a value; the outer walk must not
// be disturbed by it.
void read_inner(void* context, std::string_view path, std::string_view value) {
  auto* leaves = static_cast<Leaves*>(context);
  leaves->emplace_back(path, value);
  if (path == "inner") {
    Leaves inner;
    EXPECT_EQ(read_json_fields(value, JsonLimits{}, collect, &inner), JsonOutcome::ok);
    for (auto& leaf : inner) leaves->emplace_back("inner>" + leaf.first, leaf.second);
  }
}

TEST(JsonFields, ASinkMayReadNestedJson) {
  Leaves leaves;
  JsonOutcome outcome =
      read_json_fields(R"({"inner":"{\"x\":[1,{\"y\":2}]}","after":{"z":3}})", {}, read_inner, &leaves);
  EXPECT_EQ(outcome, JsonOutcome::ok);
  EXPECT_EQ(leaves, (Leaves{{"inner", R"({"x":[1,{"y":2}]})"},
                            {"inner>x[0]", "1"},
                            {"inner>x[1].y", "2"},
                            {"after.z", "3"}}));
}

void ignore(void*, std::string_view, std::string_view) {}

TEST(JsonFields, AWarmedUpCallAllocatesNothing) {
  const std::string body =
      R"({"user":{"name":"ann\u00e9","roles":["a","b"]},"items":[{"id":1,"tags":{"deep":{"x":null}}}]})";
  JsonLimits limits;
  read_json_fields(body, limits, ignore, nullptr);
  read_json_fields("[" + std::string(200, '1') + "]", limits, ignore, nullptr);
  g_allocations = 0;
  g_counting = true;
  JsonOutcome first = read_json_fields(body, limits, ignore, nullptr);
  JsonOutcome second = read_json_fields("[1,[2,{\"a\":\"b\"}]]", limits, ignore, nullptr);
  JsonOutcome third = read_json_fields("[[[[[[[[1]]]]]]]]", limits, ignore, nullptr);
  g_counting = false;
  EXPECT_EQ(first, JsonOutcome::ok);
  EXPECT_EQ(second, JsonOutcome::ok);
  EXPECT_EQ(third, JsonOutcome::ok);
  EXPECT_EQ(g_allocations, 0);
}

TEST(JsonFields, ContentTypes) {
  const std::pair<const char*, bool> cases[] = {
      {"application/json", true},
      {"Application/JSON", true},
      {"application/json; charset=utf-8", true},
      {"  application/json ;charset=UTF-8", true},
      {"application/vnd.api+json", true},
      {"application/merge-patch+json", true},
      {"APPLICATION/LD+JSON;profile=x", true},
      // Some server frameworks bind text/json as JSON: leaving it unread
      // would let a body past inspection.
      {"text/json", true},
      {"", false},
      {"application/jsonp", false},
      {"application/x-json-stream", false},
      {"application/+json", false},
      {"application/x+json+xml", false},
      {"application/vnd api+json", false},
      {"application/json5", false},
      {"json", false},
      {"text/plain", false},
      {"text/x-json", false},
      {"multipart/form-data; boundary=json", false},
      {"application/x-www-form-urlencoded", false},
      {"image/svg+json", false},
  };
  for (const auto& [type, expected] : cases) {
    EXPECT_EQ(is_json_content_type(type), expected) << type;
  }
}

}  // namespace
}  // namespace bw::detection
