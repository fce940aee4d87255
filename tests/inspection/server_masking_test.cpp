// Server masking over plain header tables.
#include "engine/inspection/server_masking.h"

#include <apr_general.h>
#include <apr_tables.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bw::inspection::apply_server_masks;

class ServerMasking : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    out_ = apr_table_make(pool_, 4);
    err_ = apr_table_make(pool_, 4);
  }
  void TearDown() override { apr_pool_destroy(pool_); }

  // Each call builds a new site on the stack over the given masks, but out_ and err_ persist, so
  // later calls act on what earlier calls left.
  void apply(std::vector<sserver_mask_t> masks) {
    ssite_t site{};
    site.server_mask = masks.data();
    site.server_mask_num = masks.size();
    apply_server_masks(site, out_, err_);
  }
  // The fields are brace-initialised in order: type, header, value. value defaults to null.
  static sserver_mask_t mask(e_mask_t type, const char* header, const char* value = nullptr) {
    return {type, const_cast<char*>(header), const_cast<char*>(value)};
  }
  std::vector<std::string> all(apr_table_t* t, const char* name) {
    std::vector<std::string> values;
    // Called once for each entry whose name matches, case-insensitively. Returning 1 keeps the
    // walk going, so every duplicate is collected.
    apr_table_do([](void* v, const char*, const char* value) {
      static_cast<std::vector<std::string>*>(v)->push_back(value);
      return 1;
    }, &values, t, name, nullptr);
    return values;
  }

  apr_pool_t* pool_ = nullptr;
  apr_table_t* out_ = nullptr;
  apr_table_t* err_ = nullptr;
};

TEST_F(ServerMasking, AddAndModifyMerge) {
  // The two adds differ only in case, yet they end as one entry with the values joined as "a, b".
  apply({mask(SM_ACTION_ADD, "X-Shield", "a"), mask(SM_ACTION_ADD, "x-shield", "b")});
  EXPECT_EQ(all(out_, "X-Shield"), std::vector<std::string>{"a, b"});
  apply({mask(SM_ACTION_MODIFY, "Server", "Quiet")});  // absent: added
  EXPECT_STREQ(apr_table_get(out_, "Server"), "Quiet");
  // With no value, the header is still added, with an empty string as its value.
  apply({mask(SM_ACTION_ADD, "X-Empty")});                // empty value in the profile
  EXPECT_STREQ(apr_table_get(out_, "X-Empty"), "");
  EXPECT_TRUE(apr_is_empty_table(err_));
}

TEST_F(ServerMasking, RemoveClearsBothTablesAndOddActionsAreIgnored) {
  apr_table_add(out_, "X-Powered-By", "one");
  apr_table_add(out_, "x-powered-by", "two");
  apr_table_add(err_, "X-Powered-By", "three");
  apr_table_add(out_, "Keep", "k");
  // REMOVE matches case-insensitively and clears the header from both tables. Action 9 and the
  // null header are both expected to leave everything unchanged.
  apply({mask(SM_ACTION_REMOVE, "X-POWERED-BY"), mask(static_cast<e_mask_t>(9), "Keep", "z"),
         mask(SM_ACTION_ADD, nullptr, "v")});
  EXPECT_EQ(apr_table_get(out_, "X-Powered-By"), nullptr);
  EXPECT_EQ(apr_table_get(err_, "X-Powered-By"), nullptr);
  EXPECT_EQ(all(out_, "Keep"), std::vector<std::string>{"k"});
  // Only Keep remains in the output table.
  EXPECT_EQ(apr_table_elts(out_)->nelts, 1);
  apply({});  // no actions: untouched
  EXPECT_EQ(apr_table_elts(out_)->nelts, 1);
}

}  // namespace
