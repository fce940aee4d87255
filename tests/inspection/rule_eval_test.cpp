// Rule evaluation: the text behind each location, the rule loop's control
// flow (skips, operators, whitelist and flood order), the URL-encoding check
// and what a match records.
#include "engine/inspection/name_pattern.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/xml_reader_binding.h"
#include "tests/inspection/rule_fixture.h"

namespace bw::inspection_test {
namespace {

using Rules = std::vector<RuleDesc>;

class Locations : public RuleFixture {};

// One rule with one search; the verdict, and on a match the recorded text.
struct LocationCase {
  const char* what;
  int id;
  const char* name;
  const char* pattern;
  int verdict;
  const char* text;  // matched text when DENY
};

TEST_F(Locations, TextOfEachLocation) {
  set_request("POST", "/a//b/%2e/c.php?a=1&userid=7&id=5&q=%3Cscript", "HTTP/1.1");
  r_->filename = const_cast<char*>("/var/www/c.php");
  apr_table_set(r_->headers_in, "User-Agent", "sqlmap/1.0");
  apr_table_set(r_->headers_in, "X-Forwarded-Host", "evil.test");
  apr_table_set(r_->headers_in, "Cookie", "a=1; SID=2; sid=3");
  http_headers = "User-Agent:sqlmap/1.0\r\n";

  const LocationCase cases[] = {
      {"method", TEXT_REQUEST_METHOD, nullptr, "^post$", FILTER_DENY, "POST"},
      {"script name", TEXT_SCRIPT_NAME, nullptr, "\\.php$", FILTER_DENY, "/var/www/c.php"},
      {"protocol", TEXT_SERVER_PROTOCOL, nullptr, "^HTTP/1\\.1$", FILTER_DENY, "HTTP/1.1"},
      {"parameters stay raw", TEXT_PARAMETERS, nullptr, "%3Cscript", FILTER_DENY, "a=1&userid=7&id=5&q=%3Cscript"},
      {"headers text", TEXT_REQUEST_HEADERS, nullptr, "sqlmap", FILTER_DENY, "User-Agent:sqlmap/1.0\r\n"},
      {"parameter: first occurrence anywhere", TEXT_PARAMETER_VALUE, "id", "^id=", FILTER_DENY, "id=7"},
      {"parameter absent", TEXT_PARAMETER_VALUE, "zz", ".*", FILTER_NONE, nullptr},
      {"parameter without name", TEXT_PARAMETER_VALUE, nullptr, ".*", FILTER_NONE, nullptr},
      {"header value", TEXT_REQUEST_HEADER_VALUE, "user-agent", "sqlmap", FILTER_DENY, "sqlmap/1.0"},
      {"header name unanchored", TEXT_REQUEST_HEADER_VALUE, "Host", "evil", FILTER_DENY, "evil.test"},
      {"header absent: empty text", TEXT_REQUEST_HEADER_VALUE, "X-None", "^$", FILTER_DENY, ""},
      {"header bad name pattern: empty text", TEXT_REQUEST_HEADER_VALUE, "(", "^$", FILTER_DENY, ""},
      {"client address", TEXT_ENVVAR_VALUE, "REMOTE_ADDR", "^192\\.0\\.2\\.7$", FILTER_DENY, "192.0.2.7"},
      {"other variable", TEXT_ENVVAR_VALUE, "PATH", ".*", FILTER_NONE, nullptr},
      {"cookie found case-sensitively", TEXT_COOKIE_VALUE, "sid", ".*", FILTER_DENY, "3"},
      {"cookie absent", TEXT_COOKIE_VALUE, "nope", ".*", FILTER_NONE, nullptr},
      {"cookie bad pattern", TEXT_COOKIE_VALUE, "(", ".*", FILTER_NONE, nullptr},
      {"normalized request line", TEXT_FIRST_REQUEST_LINE, nullptr, "c\\.php", FILTER_DENY,
       "POST /a/b/c.php?a=1&userid=7&id=5&q=<script HTTP/1.1"},
      {"unparsed uri", TEXT_UNPARSED_URI, nullptr, "%2e", FILTER_DENY,
       "/a//b/%2e/c.php?a=1&userid=7&id=5&q=%3Cscript"},
      {"values decoded", TEXT_PARAMETERS_VALUES, nullptr, "<script", FILTER_DENY, "<script"},
      {"xml value without an XML body", TEXT_REQUEST_XML_VALUE, "/a", ".*", FILTER_NONE, nullptr},
      {"xml values without an XML body", TEXT_REQUEST_XML_VALUES, nullptr, ".*", FILTER_NONE, nullptr},
      {"upload names without the marker", TEXT_UPLOAD_FILENAMES, nullptr, ".*", FILTER_NONE, nullptr},
      {"upload files without the marker", TEXT_UPLOAD_FILES, nullptr, ".*", FILTER_NONE, nullptr},
      {"unknown id", 99, nullptr, ".*", FILTER_NONE, nullptr},
  };
  for (const auto& c : cases) {
    set_rules({{{{c.pattern, c.id, c.name}}}});
    events_.clear();
    EXPECT_EQ(header_phase(), c.verdict) << c.what;
    if (c.verdict == FILTER_DENY) {
      EXPECT_EQ(std::string(event_log->event.text, event_log->event.text_len), c.text) << c.what;
      EXPECT_EQ(filterstatus, 403u) << c.what;
    }
  }
}

TEST_F(Locations, ForwardedForReplacesClientAddress) {
  model_.use_x_forwarded_for = 1;
  set_rules({{{{"^$", TEXT_ENVVAR_VALUE, "REMOTE_ADDR"}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);  // no header: the empty text
  apr_table_set(r_->headers_in, "X-Forwarded-For", "203.0.113.9");
  set_rules({{{{"^203\\.", TEXT_ENVVAR_VALUE, "REMOTE_ADDR"}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
}

TEST_F(Locations, MatchOffsetsAndPci) {
  set_request("GET", "/x?q=abcEVILdef", "HTTP/1.1");
  set_rules({{{{"evil", TEXT_PARAMETERS}}}});
  ASSERT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(event_log->event.match_start, 5);
  EXPECT_EQ(event_log->event.match_end, 9);
  EXPECT_STREQ(event_log->event.matched_pattern, "evil");
  EXPECT_STREQ(event_log->filter_msg, "www.example.test|Attacks|\n");

  // Inverse: matches because the pattern is absent; no offsets.
  set_rules({{{{"nothere", TEXT_PARAMETERS, nullptr, true}}}});
  ASSERT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(event_log->event.match_start, -1);
  EXPECT_EQ(event_log->event.match_end, -1);

  pci_compliance = 1;
  set_rules({{{{"evil", TEXT_PARAMETERS}}}});
  ASSERT_EQ(header_phase(), FILTER_DENY);
  EXPECT_STREQ(event_log->event.text, "");
  EXPECT_EQ(event_log->event.text_len, 0u);
}

class RuleLoop : public RuleFixture {};

TEST_F(RuleLoop, NoRulesNeverConsultsFloodProtection) {
  set_rules({});
  EXPECT_EQ(header_phase(), FILTER_NONE);
  EXPECT_EQ(flood_calls_, 0);
}

TEST_F(RuleLoop, WhitelistAllowComesBeforeFloodCheck) {
  flood_result_ = 1;
  set_rules({{{{"index", TEXT_UNPARSED_URI}}, E_allow, "Whitelist (Permitted Access List)"},
             {{{"index", TEXT_UNPARSED_URI}}}});
  EXPECT_EQ(header_phase(), FILTER_ALLOW);
  EXPECT_EQ(flood_calls_, 0);
}

TEST_F(RuleLoop, FloodBlockOnFirstOtherRuleMatchOrNot) {
  flood_result_ = 1;
  for (const char* pattern : {"index", "no-such-text"}) {
    set_rules({{{{pattern, TEXT_UNPARSED_URI}}, E_allow}, {{{"index", TEXT_UNPARSED_URI}}}});
    flood_calls_ = 0;
    EXPECT_EQ(header_phase(), FILTER_DENY) << pattern;
    EXPECT_EQ(flood_calls_, 1);
    EXPECT_EQ(rule_index, 0);
    EXPECT_EQ(filterstatus, 403u);
    EXPECT_TRUE(inspection::deny_from_rule_loop);
  }
}

TEST_F(RuleLoop, FloodCheckedOncePerPhase) {
  set_rules({{{{"a", TEXT_UNPARSED_URI}}, E_pass}, {{{"b", TEXT_UNPARSED_URI}}, E_pass}});
  header_phase();
  EXPECT_EQ(flood_calls_, 1);
  body_phase("x=1");
  EXPECT_EQ(flood_calls_, 2);
}

TEST_F(RuleLoop, SkipCategorySkipsFollowingRulesOfThatCategory) {
  set_rules({{{{"index", TEXT_UNPARSED_URI}}, E_skip_category, "A"},
             {{{"index", TEXT_UNPARSED_URI}}, E_deny, "A"},
             {{{"index", TEXT_UNPARSED_URI}}, E_deny, "A"},
             {{{"index", TEXT_UNPARSED_URI}}, E_deny, "B"}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(rule_index, 3);
  EXPECT_EQ(skips_, 1);
}

TEST_F(RuleLoop, SkipToTheEndGivesNoDecision) {
  set_rules({{{{"index", TEXT_UNPARSED_URI}}, E_skip_category, nullptr},
             {{{"index", TEXT_UNPARSED_URI}}, E_deny, nullptr}});  // both "Global"
  EXPECT_EQ(header_phase(), FILTER_NONE);
  RuleDesc skip{{{"index", TEXT_UNPARSED_URI}}, E_skip_group};
  skip.group_id = 7;
  RuleDesc same_group{{{"index", TEXT_UNPARSED_URI}}};
  same_group.group_id = 7;
  set_rules({skip, same_group});
  EXPECT_EQ(header_phase(), FILTER_NONE);
}

TEST_F(RuleLoop, SkipGroupAsLastOfItsGroupEvaluatesTheNextRule) {
  RuleDesc first{{{"nomatch", TEXT_UNPARSED_URI}}};
  first.group_id = 1;
  RuleDesc skip{{{"index", TEXT_UNPARSED_URI}}, E_skip_group};
  skip.group_id = 1;
  RuleDesc next{{{"index", TEXT_UNPARSED_URI}}};
  next.group_id = 2;
  set_rules({first, skip, next});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(rule_index, 2);
  EXPECT_EQ(skips_, 0);  // a group skip is not logged
}

TEST_F(RuleLoop, OperatorsAndBadSearches) {
  const std::vector<SearchDesc> miss_then_hit = {{"nomatch", TEXT_UNPARSED_URI}, {"index", TEXT_UNPARSED_URI}};
  RuleDesc all{miss_then_hit};
  all.op = E_all;
  set_rules({all});
  EXPECT_EQ(header_phase(), FILTER_NONE);
  set_rules({{miss_then_hit}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  // Not available under E_all goes on to the next search.
  RuleDesc na_then_hit{{{".*", TEXT_COOKIE_VALUE, "none"}, {"index", TEXT_UNPARSED_URI}}};
  na_then_hit.op = E_all;
  set_rules({na_then_hit});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  // A search that did not compile ends its rule; a null pattern likewise.
  set_rules({{{{"(", TEXT_UNPARSED_URI}, {"index", TEXT_UNPARSED_URI}}}});
  EXPECT_EQ(header_phase(), FILTER_NONE);
  set_rules({{{{nullptr, TEXT_UNPARSED_URI}}}, {{}}});
  EXPECT_EQ(header_phase(), FILTER_NONE);
}

TEST_F(RuleLoop, PassLogsEveryMatchingValueAndGoesOn) {
  set_request("GET", "/x?a=evil1&b=ok&c=evil2&d=evil3", "HTTP/1.1");
  set_rules({{{{"evil", TEXT_PARAMETERS_VALUES}}, E_pass}, {{{"b=ok", TEXT_PARAMETERS}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(rule_index, 1);
  ASSERT_EQ(events_.size(), 3u);
  for (const auto& e : events_) {
    EXPECT_EQ(e.policy, "Pass");
    EXPECT_EQ(e.block_msg, "passed");
    EXPECT_EQ(e.reference_id.size(), 19u);
  }
  EXPECT_NE(events_[0].reference_id, events_[1].reference_id);
  EXPECT_NE(events_[1].reference_id, events_[2].reference_id);
  EXPECT_EQ(events_[2].text, "evil3");
}

TEST_F(RuleLoop, ValuesAreTheSameForEveryRuleOfAPhase) {
  // The second rule reuses the values the first one split and decoded.
  set_request("GET", "/x?a=evil1&b=%3Cb%3E", "HTTP/1.1");
  set_rules({{{{"evil1", TEXT_PARAMETERS_VALUES}}, E_pass}, {{{"^<b>$", TEXT_PARAMETERS_VALUES}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  EXPECT_EQ(rule_index, 1);
  EXPECT_EQ(events_.size(), 1u);
  // A new phase splits its own text.
  set_rules({{{{"^<b>$", TEXT_PARAMETERS_VALUES}}}});
  EXPECT_EQ(body_phase("c=1"), FILTER_NONE);
  EXPECT_EQ(body_phase("c=%3Cb%3E"), FILTER_DENY);
}

TEST_F(RuleLoop, PassWithoutLogBitLogsNothing) {
  RuleDesc pass{{{"index", TEXT_UNPARSED_URI}}, E_pass};
  pass.sec_action = 0;
  set_rules({pass});
  EXPECT_EQ(header_phase(), FILTER_NONE);
  EXPECT_TRUE(events_.empty());
}

// The prefilter passes over a whole rule only where walking it would give
// no decision: rules whose searches are inverse, cut short by a search that
// did not compile, read XML values, read the URI as received (which
// decoding changes), or read texts it does not know.
TEST_F(RuleLoop, PrefilterPassesOverOnlyRulesThatCannotDecide) {
  core::bind_libxml2("libxml2.so.2");
  inspection::bind_libxml2_reader("libxml2.so.2");
  RuleDesc all{{{"evil", TEXT_PARAMETERS_VALUES}, {"index", TEXT_UNPARSED_URI}}};
  all.op = E_all;
  const std::vector<std::pair<const char*, RuleDesc>> rules = {
      {"plain", {{{"evil", TEXT_PARAMETERS_VALUES}, {"evil", TEXT_FIRST_REQUEST_LINE}}}},
      {"inverse after plain", {{{"evil", TEXT_PARAMETERS_VALUES}, {"absent", TEXT_FIRST_REQUEST_LINE, nullptr, true}}}},
      {"cut short", {{{"evil", TEXT_PARAMETERS_VALUES}, {"(", TEXT_PARAMETERS}, {"index", TEXT_PARAMETERS}}}},
      {"xml values", {{{"absent", TEXT_REQUEST_HEADERS}, {"evil", TEXT_REQUEST_XML_VALUES}}}},
      {"raw uri", {{{"absent", TEXT_PARAMETERS_VALUES}, {"%65", TEXT_UNPARSED_URI}}}},
      {"other text", {{{"evil", TEXT_PARAMETERS_VALUES}, {"post", TEXT_REQUEST_METHOD}}}},
      {"all", all},
      // More checks than a plan keeps inline, the deciding one last.
      {"many checks",
       {{{"absent", TEXT_PARAMETERS_VALUES},
         {"absent", TEXT_FIRST_REQUEST_LINE},
         {"absent", TEXT_REQUEST_XML_VALUES},
         {"absent", TEXT_UNPARSED_URI},
         {"evil", TEXT_PARAMETERS_VALUES}}}},
  };
  struct Phase {
    const char* uri;
    const char* content_type;
    const char* body;  // null: the header phase
  };
  const Phase phases[] = {
      {"/index.php?a=1", nullptr, nullptr},
      {"/index.php?a=evil", nullptr, nullptr},
      {"/ind%65x.php?a=1", nullptr, nullptr},  // an escape only the URI as received holds
      {"/index.php?a=1", "application/x-www-form-urlencoded", "b=2&c=evil"},
      {"/index.php?a=1", "text/xml", "<r><v>evil</v></r>"},
      {"/index.php?a=1", "text/xml", "<r><v>good</v></r>"},
  };
  size_t denials = 0;
  for (const auto& [what, rule] : rules) {
    set_rules({rule});
    bw::prefilter::attach(&sites_[0]);
    for (const Phase& phase : phases) {
      set_request("POST", phase.uri, "HTTP/1.1");
      content_type = phase.content_type;
      int verdicts[2];
      for (const bool on : {false, true}) {
        bw::prefilter::set_enabled(on);
        verdicts[on] = phase.body != nullptr ? body_phase(phase.body) : header_phase();
      }
      EXPECT_EQ(verdicts[true], verdicts[false]) << what << ": " << phase.uri << " " << (phase.body ? phase.body : "");
      denials += verdicts[false] == FILTER_DENY;
    }
    bw::prefilter::detach(&sites_[0]);
  }
  bw::prefilter::set_enabled(true);
  content_type = nullptr;
  EXPECT_GT(denials, 8u);  // both verdicts occur
}

// What the prefilter decided about a rule is kept between requests; a rule
// whose searches were replaced since must be looked at afresh.
TEST_F(RuleLoop, PrefilterFollowsARuleWhoseSearchesWereReplaced) {
  set_rules({{{{"evil", TEXT_PARAMETERS_VALUES}}}});
  bw::prefilter::attach(&sites_[0]);
  set_request("GET", "/index.php?a=1", "HTTP/1.1");
  EXPECT_EQ(header_phase(), FILTER_NONE);

  const std::vector<std::vector<SearchDesc>> replacements = {
      {{"index", TEXT_FIRST_REQUEST_LINE}},                                   // as many searches
      {{"absent", TEXT_PARAMETERS_VALUES}, {"index", TEXT_FIRST_REQUEST_LINE}},  // more of them
  };
  for (const auto& searches : replacements) {
    rules_[0].searches = add_searches(searches);
    rules_[0].searches_num = searches.size();
    EXPECT_EQ(header_phase(), FILTER_DENY) << searches.back().pattern;
  }
  bw::prefilter::detach(&sites_[0]);
}

// Detector searches over values judge each value as their transformations
// leave it: a value they do not change by the detector alone, one they
// change in full. Either way the first value with an attack decides and the
// event shows it as judged; a value found clean for one detector is still
// judged by the next one reading it through the same chain.
TEST_F(RuleLoop, DetectorsOverTransformedValuesDecideAtTheFirstAttack) {
  struct Search {
    int detector;
    uint8_t transform;
  };
  struct Case {
    const char* uri;
    int rule;          // the rule that refuses, or -1
    const char* text;  // the event's text then
  };
  const struct {
    std::vector<Search> rules;
    std::vector<Case> cases;
  } groups[] = {
      // The html search reads values the sql search found clean as they are.
      {{{DETECTOR_SQL, 1}, {DETECTOR_HTML, 1}},
       {{"/x?a=1&b=hello&c=%2527%2520OR%25201%253D1--", 0, "' OR 1=1--"},  // only the last value decodes
        {"/x?a='%20OR%201=1--&b=%2527", 0, "' OR 1=1--"},                   // the first value as it is
        {"/x?a=%2527%2520OR%25201%253D1--&b='%20OR%202=2--", 0, "' OR 1=1--"},
        {"/x?a=&b=%25&c=1%2B1&d=", -1, nullptr},  // empty values, a trigger that decodes to nothing new
        {"/x?a=ok&b=%3Cscript%3Ealert(1)%3C/script%3E&c=%2527", 1, "<script>alert(1)</script>"},
        {"/x?a=ok&b=%253Cscript%253Ealert(1)%253C/script%253E", 1, "<script>alert(1)</script>"}}},
      // Lowercasing changes a value with capitals, and only such a value.
      {{{DETECTOR_HTML, 11}},
       {{"/x?a=ok&b=%3CSCRIPT%3Ealert(1)%3C/SCRIPT%3E", 0, "<script>alert(1)</script>"},
        {"/x?a=ok&b=%3Cscript%3Ealert(1)%3C/script%3E", 0, "<script>alert(1)</script>"}}},
  };
  for (const auto& group : groups) {
    set_rules(std::vector<RuleDesc>(group.rules.size(), RuleDesc{{{"x", TEXT_PARAMETERS_VALUES}}}));
    for (size_t i = 0; i < rules_.size(); ++i) {
      auto& search = const_cast<ssearch_t&>(rules_[i].searches[0]);
      search.detector = group.rules[i].detector;
      search.transform_num = 1;
      search.transforms[0] = group.rules[i].transform;
    }
    for (const Case& c : group.cases) {
      set_request("GET", c.uri, "HTTP/1.1");
      rule_index = -1;
      EXPECT_EQ(header_phase(), c.rule < 0 ? FILTER_NONE : FILTER_DENY) << c.uri;
      if (c.rule < 0) continue;
      EXPECT_EQ(rule_index, c.rule) << c.uri;
      EXPECT_EQ(std::string(event_log->event.text, event_log->event.text_len), c.text) << c.uri;
    }
  }
}

// Rules naming the same headers share one lookup per name in a loop; each
// still sees the first header its own pattern finds, and a later loop sees
// the headers as they then stand.
TEST_F(RuleLoop, NamedHeadersAsEachPatternFindsThem) {
  apr_table_add(r_->headers_in, "Referer", "first");
  apr_table_add(r_->headers_in, "referer", "second");
  apr_table_add(r_->headers_in, "X-Forwarded-Host", "fwd");
  const char* names[] = {"^Referer$", "^referer$", "REFERER", "^x-.*host$", "^Referer$", "Host",
                         "X-None",    "^X-None$",  "(",       "eferer"};
  std::vector<RuleDesc> rules;
  for (const char* name : names) rules.push_back({{{".*", TEXT_REQUEST_HEADER_VALUE, name}}, E_pass});
  set_rules(rules);
  for (const char* referer : {"first", "changed"}) {
    apr_table_set(r_->headers_in, "Referer", referer);
    events_.clear();
    EXPECT_EQ(header_phase(), FILTER_NONE);
    ASSERT_EQ(events_.size(), std::size(names));
    for (size_t i = 0; i < std::size(names); ++i) {
      const char* value = get_one_header(r_, names[i], 0);
      EXPECT_EQ(events_[i].text, value ? value : "") << names[i];
    }
    EXPECT_EQ(events_[0].text, referer);
  }
}

// A form body's values for regex searches are those of the body decoded as
// a whole, whether or not the phase also split it for detector searches.
TEST_F(RuleLoop, BodyValuesAlikeWithOrWithoutDetectorSearches) {
  const char* bodies[] = {"",          "a",           "a=",          "a=1&",          "&&a=x+y&=&b",
                          "a+b=c+d&e", "a=1=2&b=3",   "a=%2B1&b=2",  "a=%26b%3Dc&d=", "a=x/./y//z&b=/",
                          "a=\\x41",   "a=caf\xe9&b=+", "a=%4&b=%", "a=+++&b=1"};
  const RuleDesc logs_each_value{{{".*", TEXT_PARAMETERS_VALUES}}, E_pass};
  auto values_logged = [&](const char* body, bool with_detector_search) {
    if (with_detector_search) {
      set_rules({{{{"^never$", TEXT_PARAMETERS_VALUES}}}, logs_each_value});
      auto& search = const_cast<ssearch_t&>(rules_[0].searches[0]);
      search.transform_num = 1;
      search.transforms[0] = 11;  // lowercasing: the body is then also split before decoding
    } else {
      set_rules({logs_each_value});
    }
    events_.clear();
    std::vector<std::string> texts{std::to_string(body_phase(body))};  // a refused body is refused alike
    for (const auto& e : events_) texts.push_back(e.text);
    return texts;
  };
  for (const int check : {0, 1}) {
    sites_[0].flags = check ? SITE_CHECK_URL_ENCODING : 0;
    for (const char* body : bodies) EXPECT_EQ(values_logged(body, true), values_logged(body, false)) << body;
  }
  sites_[0].flags = 0;
  const std::string none = std::to_string(FILTER_NONE);
  EXPECT_EQ(values_logged("a=x+y&b=&c=1", true), (std::vector<std::string>{none, "x y", "", "1"}));
  EXPECT_EQ(values_logged("a=%252B", true), (std::vector<std::string>{none, "+"}));  // decoded twice, as before
}

// A header value is ruled out by what the headers text lacks only in the
// loop that text was built for, from the headers as they stand; in any
// other loop (a later phase, after other modules had the headers) the
// header itself is read.
TEST_F(RuleLoop, PrefilterRulesAHeaderValueOutOnlyByItsOwnHeadersText) {
  set_rules({{{{"sqlmap", TEXT_REQUEST_HEADER_VALUE, "User-Agent"}}}});
  bw::prefilter::attach(&sites_[0]);
  set_request("GET", "/index.php?a=1", "HTTP/1.1");
  request_rec other{};
  struct Case {
    const char* what;
    const char* agent_in_text;  // when the headers text was built; null: none
    const char* agent_now;
    const request_rec* text_source;
    int verdict;
  };
  const Case cases[] = {
      {"benign agent", "curl/8.0", "curl/8.0", r_, FILTER_NONE},
      {"scanner agent", "sqlmap/1.7", "sqlmap/1.7", r_, FILTER_DENY},
      {"no agent", nullptr, nullptr, r_, FILTER_NONE},
      {"changed since, in a later loop", "curl/8.0", "sqlmap/1.7", nullptr, FILTER_DENY},
      {"text of another request", "curl/8.0", "sqlmap/1.7", &other, FILTER_DENY},
  };
  for (const Case& c : cases) {
    apr_table_clear(r_->headers_in);
    apr_table_set(r_->headers_in, "Accept", "*/*");
    if (c.agent_in_text) apr_table_set(r_->headers_in, "User-Agent", c.agent_in_text);
    http_headers = get_all_headers(r_, 0);
    if (c.agent_now) apr_table_set(r_->headers_in, "User-Agent", c.agent_now);
    for (const bool on : {false, true}) {
      bw::prefilter::set_enabled(on);
      const inspection::HeadersTextScope scope(c.text_source);
      EXPECT_EQ(header_phase(), c.verdict) << c.what << (on ? ", prefilter on" : ", prefilter off");
    }
  }
  bw::prefilter::set_enabled(true);
  bw::prefilter::detach(&sites_[0]);
}

class UrlEncoding : public RuleFixture {};

TEST_F(UrlEncoding, MalformedEscapeWithCheckIsAViolation) {
  sites_[0].flags = SITE_CHECK_URL_ENCODING | 0x20000000;
  set_request("GET", "/a%zz", "HTTP/1.1");
  set_rules({{{{"index", TEXT_UNPARSED_URI}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
  EXPECT_STREQ(event_log->event.category, "Global URL Encoding");
  EXPECT_STREQ(event_log->event.subcategory, "Global URL Encoding");
  EXPECT_STREQ(event_log->event.matched_pattern, "");
  EXPECT_EQ(event_log->event.match_start, -1);
  EXPECT_EQ(filterstatus, 0u);
  EXPECT_EQ(logfilter, 1);
  EXPECT_FALSE(inspection::deny_from_rule_loop);
  EXPECT_EQ(flood_calls_, 0);
}

TEST_F(UrlEncoding, WithoutCheckTheHalfDecodedTextIsInspected) {
  set_request("GET", "/a%41%0a%41", "HTTP/1.1");  // LF is not an allowed byte
  set_rules({{{{"^GET /aA41%0a%41 ", TEXT_FIRST_REQUEST_LINE}}}});
  EXPECT_EQ(header_phase(), FILTER_DENY);
}

TEST_F(UrlEncoding, BodyViolationAndBodyDecoding) {
  set_rules({{{{"^x=%3C$", TEXT_PARAMETERS}}}});
  EXPECT_EQ(body_phase("x=%253C"), FILTER_DENY);  // body decoded once as a whole
  EXPECT_STREQ(body_, "x=%3C");                    // in the caller's text
  set_rules({{{{"^<$", TEXT_PARAMETERS_VALUES}}}});
  EXPECT_EQ(body_phase("x=%253C"), FILTER_DENY);  // and each value again
  set_rules({{{{"<script", TEXT_PARAMETERS}}}});
  content_type = "text/xml";  // an XML body that does not parse is inspected as text
  EXPECT_EQ(body_phase("<a>%3Cscript"), FILTER_DENY);
  content_type = nullptr;

  sites_[0].flags = SITE_CHECK_URL_ENCODING;
  EXPECT_EQ(body_phase("a=%zz"), FILTER_DENY);
  EXPECT_STREQ(event_log->event.category, "Global URL Encoding");
  EXPECT_STREQ(event_log->event.text, "a=%zz");
  EXPECT_EQ(body_phase("a=%41%zz"), FILTER_DENY);
  EXPECT_STREQ(body_, "a=A41%zz");  // as the failed decoding left it
  EXPECT_STREQ(event_log->event.text, "a=A41%zz");

  sites_[0].flags = SITE_DISABLED;
  EXPECT_EQ(body_phase("<script"), FILTER_NONE);
  sites_[0].flags = 0;
  EXPECT_EQ(filter_post(nullptr, &model_, "h", r_, nullptr), FILTER_NONE);
}

TEST(FilterAction, Table) {
  EXPECT_EQ(filter_action(E_deny), FILTER_DENY);
  EXPECT_EQ(filter_action(E_allow), FILTER_ALLOW);
  EXPECT_EQ(filter_action(E_skip_category), FILTER_SKIP);
  EXPECT_EQ(filter_action(E_pass), FILTER_PASS);
  EXPECT_EQ(filter_action(E_skip_group), FILTER_SKIP);
  EXPECT_EQ(filter_action(static_cast<e_action_t>(9)), FILTER_NONE);
}

class HeaderTexts : public RuleFixture {};

TEST_F(HeaderTexts, AllAndOne) {
  EXPECT_STREQ(get_all_headers(r_, 0), "");
  apr_table_add(r_->headers_in, "Host", "a.test");
  apr_table_add(r_->headers_in, "X-Forwarded-Host", "b.test");
  apr_table_add(r_->headers_out, "Server", "x");
  EXPECT_STREQ(get_all_headers(r_, 0), "Host:a.test\r\nX-Forwarded-Host:b.test\r\n");
  EXPECT_STREQ(get_all_headers(r_, 1), "Server:x\r\n");
  EXPECT_STREQ(get_one_header(r_, "forwarded-host", 0), "b.test");
  EXPECT_STREQ(get_one_header(r_, "^x-.*host$", 0), "b.test");
  EXPECT_EQ(get_one_header(r_, "[", 0), nullptr);
  EXPECT_EQ(get_one_header(r_, "Cookie", 0), nullptr);
}

}  // namespace
}  // namespace bw::inspection_test

namespace bw::inspection_test {
namespace {

// The substring shortcut for plain names must agree with the compiled
// pattern it stands for.
TEST(NamePattern, LiteralAgreesWithCompiledPattern) {
  const char* names[] = {"Host", "user-agent", "X_Custom", "sid=", "a b", "", "Ü-name"};
  const char* texts[] = {"X-Forwarded-Host", "User-Agent", "x_custom_header", "a=1; SID=2", "a  b", "", "\xc3\x9c-NAME"};
  for (const char* name : names) {
    ASSERT_TRUE(inspection::is_literal_pattern(name)) << name;
    regex_t re;
    ASSERT_EQ(regcomp_velmont(&re, name, REG_EXTENDED | REG_ICASE), 0) << name;
    const inspection::NamePattern pattern(name);
    for (const char* text : texts) {
      regmatch_t m;
      EXPECT_EQ(pattern.found_in(text), regexec_velmont(&re, text, 1, &m, 0) == 0) << name << " in " << text;
    }
    regfree_velmont(&re);
  }
  EXPECT_FALSE(inspection::is_literal_pattern("^x-.*host$"));
  EXPECT_FALSE(inspection::NamePattern("(").ok());
}

}  // namespace
}  // namespace bw::inspection_test
