// Response inspection without a server: the response rule loop over
// hand-built request records, and holding back real APR brigades.
#include "engine/inspection/response_filter.h"

#include <apr_buckets.h>
#include <apr_file_io.h>
#include <apr_general.h>
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/logging/event_record.h"

namespace {

using namespace std::string_literals;
using namespace bw::inspection;

struct SearchSpec {
  const char* pattern;
  int location;
  const char* name = nullptr;
};

struct RuleSpec {
  std::vector<SearchSpec> searches;
  e_action_t action = E_deny;
  const char* category = nullptr;
  const char* subcategory = nullptr;
  int group_id = 0;
  e_operator_t op = E_any;
};

// Owns the C records of a profile slot with response rules.
class Profile {
 public:
  // Builds one srule_t per spec, with every pointer it holds aimed into this object's own
  // containers, so a Profile must outlive any use of list().
  explicit Profile(const std::vector<RuleSpec>& specs) {
    for (const RuleSpec& spec : specs) {
      srule_t rule{};
      rule.category = const_cast<char*>(spec.category);
      rule.subcategory = const_cast<char*>(spec.subcategory);
      rule.action = spec.action;
      rule.group_id = spec.group_id;
      rule.operator_ = spec.op;
      rule.sec_action = SEC_ACTION_LOG;
      // The deque keeps earlier elements in place on emplace_back, so the searches pointer stored
      // in an earlier rule stays valid while later rules are added.
      auto& searches = searches_.emplace_back();
      for (const SearchSpec& s : spec.searches) {
        // Each search gets its own location_t, and a deque is used so that &locations_.back()
        // stays valid after further push_back calls.
        locations_.push_back({const_cast<char*>(s.name), s.location});
        ssearch_t search{};
        search.pattern = const_cast<char*>(s.pattern);
        search.location = &locations_.back();
        search.location_num = 1;
        // Compiled as extended, case-insensitive regex. A failing pattern such as "(" still goes
        // into the rule with compiled_ok false, which the destructor checks before freeing.
        search.compiled_ok = regcomp_velmont(&search.compiled, s.pattern, REG_EXTENDED | REG_ICASE) == 0;
        searches.push_back(search);
      }
      // The array pointer is taken only after this rule's last push_back, because an earlier push
      // could have reallocated it.
      rule.searches = searches.data();
      rule.searches_num = searches.size();
      rules_.push_back(rule);
    }
    // The status 403 given to the site is what a denying test later reads back from filterstatus.
    site_.flags = SITE_CHECK_RESPONSE;
    site_.http_status = 403;
    site_.response_rules = rules_.data();
    site_.response_num = rules_.size();
    // Slots 0 and 1 get identical copies, so the rules are the same whichever of the two slots is
    // read.
    slots_[0] = slots_[1] = site_;
    list_.sites = slots_;
    list_.num_site = 2;
  }
  ~Profile() {
    // Only patterns that compiled are freed. The uncompiled regex_t of a failed search is left
    // alone.
    for (auto& searches : searches_)
      for (ssearch_t& s : searches)
        if (s.compiled_ok) regfree_velmont(&s.compiled);
  }
  ssites_t* list() { return &list_; }

 private:
  std::deque<location_t> locations_;
  std::deque<std::vector<ssearch_t>> searches_;
  std::vector<srule_t> rules_;
  ssite_t site_{};
  ssite_t slots_[2]{};
  ssites_t list_{};
};

class ResponseRules : public ::testing::Test {
 protected:
  // Runs once per suite. It initialises APR, binds the regex functions from libc.so.6 that
  // regcomp_velmont and regexec_velmont use, and starts the event log.
  static void SetUpTestSuite() {
    apr_initialize();
    bw::core::bind_posix_regex("libc.so.6");
    init_event_log(nullptr);
  }
  // Each test gets a fresh pool. The request_rec is zeroed by apr_pcalloc, so only the pool and
  // the three header tables are set. The host "shop" reappears as the first field of filter_msg.
  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    r_ = static_cast<request_rec*>(apr_pcalloc(pool_, sizeof(request_rec)));
    r_->pool = pool_;
    r_->headers_in = apr_table_make(pool_, 4);
    r_->headers_out = apr_table_make(pool_, 4);
    r_->err_headers_out = apr_table_make(pool_, 4);
    velmont_site_index = 1;
    filterstatus = 0;
    host_tolog = "shop";
  }
  // Destroying the pool also frees the request record and its tables.
  void TearDown() override { apr_pool_destroy(pool_); }

  // The body is copied so the filter receives a writable buffer rather than a string literal. A
  // null body stays null, which the filter treats as no text.
  int run(Profile& profile, const char* body, const char* status = "200 OK") {
    std::string copy = body ? body : "";
    return filter_response(body ? copy.data() : nullptr, status, profile.list(), const_cast<char*>("shop"), r_);
  }

  apr_pool_t* pool_ = nullptr;
  request_rec* r_ = nullptr;
};

TEST_F(ResponseRules, BodyRuleBlocksWithTheSiteStatus) {
  Profile p({{{{"ODBC Error", TEXT_RESPONSE_HTML}}, E_deny, "Leakage", "Database"}});
  EXPECT_EQ(run(p, "<html>Microsoft OLE DB: ODBC Error 80040e14</html>"), FILTER_DENY);
  EXPECT_EQ(filterstatus, 403u);
  EXPECT_TRUE(deny_from_rule_loop);
  EXPECT_EQ(rule_index, 0);
  EXPECT_STREQ(event_log->event.category, "Leakage");
  EXPECT_STREQ(event_log->event.subcategory, "Database");
  EXPECT_STREQ(filter_msg, "shop|Leakage|Database\n");

  // run does not reset filterstatus, so it is cleared here so the next check can expect it to stay
  // 0 when nothing matches.
  filterstatus = 0;
  EXPECT_EQ(run(p, "<html>all fine</html>"), FILTER_NONE);
  EXPECT_FALSE(deny_from_rule_loop);
  EXPECT_EQ(filterstatus, 0u);
  EXPECT_EQ(run(p, nullptr), FILTER_NONE);  // no body text: not available
}

// The rule has no category or subcategory; both are reported as "Globals", and rule_category is
// set to the same.
TEST_F(ResponseRules, RuleWithoutCategoryIsReportedAsGlobals) {
  Profile p({{{{"secret", TEXT_RESPONSE_HTML}}}});
  EXPECT_EQ(run(p, "a secret"), FILTER_DENY);
  EXPECT_STREQ(event_log->event.category, "Globals");
  EXPECT_STREQ(event_log->event.subcategory, "Globals");
  EXPECT_STREQ(rule_category, "Globals");
}

// Set-Cookie is added twice with apr_table_add, so two entries exist. X-Debug sits only in
// err_headers_out, which the response locations are expected not to read.
TEST_F(ResponseRules, EachLocationSeesItsOwnText) {
  apr_table_add(r_->headers_out, "X-Powered-By", "Acme/1.0");
  apr_table_add(r_->headers_out, "Set-Cookie", "sid=first");
  apr_table_add(r_->headers_out, "Set-Cookie", "sid=second");
  apr_table_add(r_->err_headers_out, "X-Debug", "stack trace");
  const struct {
    const char* what;
    SearchSpec search;
    const char* status;
    int verdict;
  } cases[] = {
      {"all headers, no space after colon", {"X-Powered-By:Acme/1\\.0\r\nSet-Cookie:sid=first\r\n", TEXT_RESPONSE_HEADERS}, "200 OK", FILTER_DENY},
      {"error headers are not response headers", {"stack trace", TEXT_RESPONSE_HEADERS}, "200 OK", FILTER_NONE},
      {"status line", {"^500", TEXT_FIRST_RESPONSE_LINE}, "500 Internal Server Error", FILTER_DENY},
      {"no status line: not available", {".*", TEXT_FIRST_RESPONSE_LINE}, nullptr, FILTER_NONE},
      {"first Set-Cookie only", {"second", TEXT_RESPONSE_HEADER_VALUE, "Set-Cookie"}, "200 OK", FILTER_NONE},
      {"first Set-Cookie", {"^sid=first$", TEXT_RESPONSE_HEADER_VALUE, "Set-Cookie"}, "200 OK", FILTER_DENY},
      {"header only in the error headers", {"stack", TEXT_RESPONSE_HEADER_VALUE, "X-Debug"}, "200 OK", FILTER_NONE},
      {"absent header is the empty text", {"^$", TEXT_RESPONSE_HEADER_VALUE, "X-None"}, "200 OK", FILTER_DENY},
      {"header name is an unanchored pattern", {"Acme", TEXT_RESPONSE_HEADER_VALUE, "powered"}, "200 OK", FILTER_DENY},
      {"xml value never fires", {".*", TEXT_RESPONSE_XML_VALUE, "//*"}, "200 OK", FILTER_NONE},
      {"xml values never fire", {".*", TEXT_RESPONSE_XML_VALUES}, "200 OK", FILTER_NONE},
      {"unknown location", {".*", 6}, "200 OK", FILTER_NONE},
  };
  // Each case gets a fresh single-rule profile and the body "body", so only the location and
  // status decide the verdict.
  for (const auto& c : cases) {
    Profile p({{{c.search}}});
    EXPECT_EQ(run(p, "body", c.status), c.verdict) << c.what;
  }
}

TEST_F(ResponseRules, SkipsAndOperators) {
  // A skip-group rule that is the last of its group: the next group's rule runs.
  Profile group({{{{"x", TEXT_RESPONSE_HTML}}, E_skip_group, "A", nullptr, 1},
                 {{{"x", TEXT_RESPONSE_HTML}}, E_deny, "B", nullptr, 2}});
  // Rule 0 skips its group, but it is the group's last rule, so rule 1 of group 2 is evaluated and
  // denies; rule_index reports 1.
  EXPECT_EQ(run(group, "x"), FILTER_DENY);
  EXPECT_EQ(rule_index, 1);
  // A skip that reaches the end: no decision.
  Profile skip_to_end({{{{"x", TEXT_RESPONSE_HTML}}, E_deny, "A", nullptr, 0},
                       {{{"x", TEXT_RESPONSE_HTML}}, E_skip_group, "A", nullptr, 3},
                       {{{"x", TEXT_RESPONSE_HTML}}, E_deny, "A", nullptr, 3}});
  EXPECT_EQ(run(skip_to_end, "y"), FILTER_NONE);
  Profile last_skip({{{{"x", TEXT_RESPONSE_HTML}}, E_skip_group, "A", nullptr, 3}});
  EXPECT_EQ(run(last_skip, "x"), FILTER_NONE);
  // A category skip passes over the following rules of its category.
  Profile category({{{{"x", TEXT_RESPONSE_HTML}}, E_skip_category, "Leak"},
                    {{{"x", TEXT_RESPONSE_HTML}}, E_deny, "Leak"},
                    {{{"x", TEXT_RESPONSE_HTML}}, E_allow, "Other"}});
  // The skip passes over the deny of category "Leak", and the "Other" rule then allows.
  EXPECT_EQ(run(category, "x"), FILTER_ALLOW);
  // Operator all: a text that does not match ends the rule without verdict.
  Profile all({{{{"nomatch", TEXT_RESPONSE_HTML}, {"x", TEXT_RESPONSE_HTML}}, E_deny, "A", nullptr, 0, E_all}});
  EXPECT_EQ(run(all, "x"), FILTER_NONE);
  Profile any({{{{"nomatch", TEXT_RESPONSE_HTML}, {"x", TEXT_RESPONSE_HTML}}, E_deny, "A", nullptr, 0, E_any}});
  EXPECT_EQ(run(any, "x"), FILTER_DENY);
  // A search whose pattern did not compile ends its rule.
  Profile bad({{{{"(", TEXT_RESPONSE_HTML}, {"x", TEXT_RESPONSE_HTML}}}});
  EXPECT_EQ(run(bad, "x"), FILTER_NONE);
}

// Fixture for hold_response. ctx_ is a zeroed buffer_rec per test, and the held brigade is read
// back through ctx_->of_brigade.
class HeldResponse : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override {
    apr_pool_create(&pool_, nullptr);
    alloc_ = apr_bucket_alloc_create(pool_);
    ctx_ = static_cast<buffer_rec*>(apr_pcalloc(pool_, sizeof(buffer_rec)));
  }
  void TearDown() override { apr_pool_destroy(pool_); }

  apr_bucket_brigade* brigade() { return apr_brigade_create(pool_, alloc_); }
  // A brigade holding `data` in a transient bucket, as ap_rwrite leaves it.
  apr_bucket_brigade* transient(std::string* data, bool eos = false) {
    apr_bucket_brigade* bb = brigade();
    // A transient bucket only points at the caller's memory, so the test can later overwrite that
    // memory to check that the held data was copied.
    APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_transient_create(data->data(), data->size(), alloc_));
    if (eos) APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc_));
    return bb;
  }
  // Reads every held bucket with a blocking read and concatenates the bytes, so file and pipe
  // buckets are read in full as well.
  std::string flatten_all() {
    std::string out;
    for (apr_bucket* e = APR_BRIGADE_FIRST(ctx_->of_brigade); e != APR_BRIGADE_SENTINEL(ctx_->of_brigade);
         e = APR_BUCKET_NEXT(e)) {
      const char* data;
      apr_size_t n;
      EXPECT_EQ(apr_bucket_read(e, &data, &n, APR_BLOCK_READ), APR_SUCCESS);
      out.append(data, n);
    }
    return out;
  }

  apr_pool_t* pool_ = nullptr;
  apr_bucket_alloc_t* alloc_ = nullptr;
  buffer_rec* ctx_ = nullptr;
};

TEST_F(HeldResponse, HeldUntilEndOfStreamAndKeptAfterTheHandlerReusesItsBuffer) {
  std::string first = "<html>part one ", second = "and part two</html>";
  apr_bucket_brigade* bb = transient(&first);
  // Without EOS, hold_response returns false and takes every bucket out of bb, so nothing reaches
  // the next filter yet.
  EXPECT_FALSE(hold_response(ctx_, bb, pool_));
  EXPECT_TRUE(APR_BRIGADE_EMPTY(bb));  // everything taken, nothing passed
  first.assign(first.size(), 'X');     // the handler reuses its buffer
  EXPECT_TRUE(hold_response(ctx_, transient(&second, true), pool_));
  // 15 bytes from the first brigade plus 19 from the second give 34.
  EXPECT_EQ(ctx_->resbody_length, 34u);
  EXPECT_STREQ(response_text(ctx_, pool_), "<html>part one and part two</html>");
  EXPECT_EQ(flatten_all(), "<html>part one and part two</html>");
  // The EOS bucket is kept as the last held bucket, so the held response still ends the stream.
  EXPECT_TRUE(APR_BUCKET_IS_EOS(APR_BRIGADE_LAST(ctx_->of_brigade)));
}

TEST_F(HeldResponse, TextStopsAtNulAndAtTheInspectionLimit) {
  // The s suffix keeps the embedded NUL, so the held bytes include "hidden ODBC Error" after it.
  std::string with_nul = "visible\0hidden ODBC Error"s;
  hold_response(ctx_, transient(&with_nul, true), pool_);
  EXPECT_STREQ(response_text(ctx_, pool_), "visible");
  EXPECT_EQ(flatten_all(), with_nul);

  // 6 MiB from a file: the text is the first 5 MiB, the held response whole.
  ctx_ = static_cast<buffer_rec*>(apr_pcalloc(pool_, sizeof(buffer_rec)));
  // 6 << 20 is 6291456 bytes. The marker starts at (5 << 20) + 100 = 5242980, beyond the inspected
  // text.
  std::string big(6 << 20, 'a');
  big.replace((5 << 20) + 100, 10, "ODBC Error");
  // APR_FOPEN_DELONCLOSE removes the temporary file when it is closed, which happens at the latest
  // when the pool is destroyed.
  char path[] = "/tmp/bw-resp-XXXXXX";
  apr_file_t* file;
  ASSERT_EQ(apr_file_mktemp(&file, path, APR_FOPEN_CREATE | APR_FOPEN_READ | APR_FOPEN_WRITE | APR_FOPEN_DELONCLOSE,
                            pool_),
            APR_SUCCESS);
  apr_size_t n = big.size();
  ASSERT_EQ(apr_file_write_full(file, big.data(), n, &n), APR_SUCCESS);
  apr_bucket_brigade* bb = brigade();
  apr_brigade_insert_file(bb, file, 0, big.size(), pool_);
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc_));
  EXPECT_TRUE(hold_response(ctx_, bb, pool_));
  // Right after holding, resbody_length counts the whole response; response_text then lowers it to
  // kResponseInspectLimit, as the next checks show.
  EXPECT_EQ(ctx_->resbody_length, big.size());
  const char* text = response_text(ctx_, pool_);
  EXPECT_EQ(ctx_->resbody_length, kResponseInspectLimit);
  EXPECT_EQ(std::string(text).size(), kResponseInspectLimit);
  EXPECT_EQ(std::string(text).find("ODBC"), std::string::npos);
  // EXPECT_TRUE on the comparison keeps gtest from printing two 6 MiB strings if they differ.
  EXPECT_TRUE(flatten_all() == big);
}

TEST_F(HeldResponse, PipeOutputIsReadToItsEnd) {
  apr_file_t *in, *out;
  ASSERT_EQ(apr_file_pipe_create(&in, &out, pool_), APR_SUCCESS);
  const std::string cgi_output = "line one\nline two\n";
  apr_size_t n = cgi_output.size();
  ASSERT_EQ(apr_file_write_full(out, cgi_output.data(), n, &n), APR_SUCCESS);
  // Closing the write end lets the pipe bucket reach end of file, so hold_response can read the
  // output to its end and return true.
  apr_file_close(out);
  apr_bucket_brigade* bb = brigade();
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_pipe_create(in, alloc_));
  APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc_));
  EXPECT_TRUE(hold_response(ctx_, bb, pool_));
  EXPECT_EQ(ctx_->resbody_length, cgi_output.size());
  // response_text returns a const char*, and EXPECT_EQ compares it with the std::string by
  // content.
  EXPECT_EQ(response_text(ctx_, pool_), cgi_output);
}

}  // namespace
