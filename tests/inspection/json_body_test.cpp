// A JSON body as parameters: the argument text, and the values laid out one
// after another behind it, each ended by a NUL, as the prefilter reads them.
#include "engine/inspection/json_body.h"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using bw::detection::JsonOutcome;
using bw::inspection::JsonBody;
using bw::inspection::read_json_body;

class JsonBodyRead : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    site_.json_body = JSON_BODY_REFUSE;
  }
  void TearDown() override { apr_pool_destroy(pool_); }

  JsonBody read(const std::string& body) { return read_json_body(pool_, body.data(), body.size(), &site_); }

  apr_pool_t* pool_ = nullptr;
  ssite_t site_{};
};

// The values as the table gives them, after checking that they lie one
// after another right behind the argument text.
std::vector<std::string> laid_out_values(const JsonBody& json) {
  std::vector<std::string> values;
  const char* expected_at = json.arg_text + std::strlen(json.arg_text) + 1;
  for (size_t i = 0; i < json.values->num; ++i) {
    EXPECT_EQ(json.values->ptrs[i], expected_at) << i;
    EXPECT_EQ(json.values->lens[i], std::strlen(json.values->ptrs[i])) << i;
    values.emplace_back(json.values->ptrs[i], json.values->lens[i]);
    expected_at += json.values->lens[i] + 1;
  }
  EXPECT_EQ(json.values->ptrs[json.values->num], nullptr);
  return values;
}

struct BodyCase {
  std::string body;
  std::string arg_text;
  std::vector<std::string> values;
};

TEST_F(JsonBodyRead, ArgumentTextAndValues) {
  const BodyCase cases[] = {
      {R"({"user":{"name":"ann","tags":["a","b"]},"n":1.50,"ok":true})",
       "user.name=ann&user.tags[0]=a&user.tags[1]=b&n=1.50&ok=true",
       {"ann", "a", "b", "1.50", "true"}},
      {"[[1,[2]],[[],{\"\":null}]]", "[0][0]=1&[0][1][0]=2&[1][1].=null", {"1", "2", "null"}},
      {R"("top")", "=top", {"top"}},
      {"{}", "", {}},
      // Empty values and keys, escapes in keys and values.
      {R"({"":"","k\"\u00e9":"a\tb"})", "=&k\"\xC3\xA9=a\tb", {"", "a\tb"}},
      // A NUL is left out of paths and values alike.
      {R"({"a\u0000b":"x\u0000<y>\u0000"})", "ab=x<y>", {"x<y>"}},
      {R"(["\u0000","z"])", "[0]=&[1]=z", {"", "z"}},
      // A backslash before "u0000" is no NUL.
      {R"(["\\u0000"])", "[0]=\\u0000", {"\\u0000"}},
  };
  for (const BodyCase& c : cases) {
    JsonBody json = read(c.body);
    ASSERT_EQ(json.outcome, JsonOutcome::ok) << c.body;
    ASSERT_NE(json.arg_text, nullptr) << c.body;
    EXPECT_EQ(std::string(json.arg_text), c.arg_text) << c.body;
    EXPECT_EQ(laid_out_values(json), c.values) << c.body;
  }
}

TEST_F(JsonBodyRead, ManyAndLongLeavesAfterShortBodies) {
  // Buffers kept from an earlier, smaller body must grow without losing
  // what was written before.
  read(R"({"a":1})");
  const std::string long_key(300, 'k');
  const std::string long_value(5000, 'v');
  std::string body = "{\"" + long_key + "\":{\"list\":[";
  std::string expected_text;
  std::vector<std::string> expected_values;
  for (int i = 0; i < 2000; ++i) {
    const std::string value = i == 1000 ? long_value : std::to_string(i);
    body += (i ? "," : "") + (i == 1000 ? "\"" + value + "\"" : value);
    expected_text += (i ? "&" : "") + long_key + ".list[" + std::to_string(i) + "]=" + value;
    expected_values.push_back(value);
  }
  body += "]}}";
  JsonBody json = read(body);
  ASSERT_EQ(json.outcome, JsonOutcome::ok);
  EXPECT_EQ(std::string(json.arg_text), expected_text);
  EXPECT_EQ(laid_out_values(json), expected_values);

  // A smaller body after it reads as if alone.
  json = read(R"({"b":[true]})");
  ASSERT_EQ(json.outcome, JsonOutcome::ok);
  EXPECT_EQ(std::string(json.arg_text), "b[0]=true");
  EXPECT_EQ(laid_out_values(json), (std::vector<std::string>{"true"}));
}

TEST_F(JsonBodyRead, LimitsComeFromTheSiteAndFailuresGiveNoValues) {
  site_.json_max_values = 2;
  site_.json_max_depth = 2;
  JsonBody json = read("[1,2]");
  ASSERT_EQ(json.outcome, JsonOutcome::ok);
  EXPECT_EQ(json.values->num, 2u);

  const std::pair<std::string, JsonOutcome> failures[] = {
      {"[1,2,3]", JsonOutcome::too_many_values},
      {"[[[1]]]", JsonOutcome::too_deep},
      {R"({"a":1,)", JsonOutcome::malformed},
      {R"(["\udc00"])", JsonOutcome::malformed},
  };
  for (const auto& [body, outcome] : failures) {
    json = read(body);
    EXPECT_EQ(json.outcome, outcome) << body;
    EXPECT_EQ(json.arg_text, nullptr) << body;
    EXPECT_EQ(json.values, nullptr) << body;
  }

  site_.max_request_size = 4;
  EXPECT_EQ(read("[1,2]").outcome, JsonOutcome::too_large);
}

}  // namespace
