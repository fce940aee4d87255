// Rules XML to rule records: locations, rule heads, keyword escaping, the
// other three lists, and the errors that must stop a compile.
#include <gtest/gtest.h>

#include "compiler_test_support.h"
#include "tools/bwcompile/rules_xml.h"

namespace bw::compiler_test {
namespace {

using namespace bw::compiler;

// Holds what one read of a rules file produced: the rule records, the diagnostics, and the path
// written, which the error test expects at the start of the first error message.
struct Compiled {
  RuleSet rules;
  Diagnostics diag;
  std::string path;
};

// Compiles `xml` as a rules file.
Compiled compile(const TempDir& dir, const std::string& xml) {
  Compiled c;
  // The file name is fixed, so a test that reuses one TempDir overwrites the previous case's file
  // on each call.
  c.path = dir.write("rules.xml", xml);
  // Any return value is ignored. Success or failure is judged only through `c.diag` and the
  // records it filled.
  read_rules_xml(c.path, &c.rules, c.diag);
  return c;
}

// Each line is followed by a newline, so an empty list gives an empty string. Used to show all
// errors or warnings in a failure message, and to search every error at once.
std::string joined(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += l + "\n";
  return all;
}

// One location fragment and the searches it must become. `warns` is true when at least one warning
// is expected; the number of warnings is not checked.
struct LocationCase {
  const char* xml;
  std::vector<std::pair<int, std::string>> expected;  // location id, name
  bool warns;
};

TEST(RulesXml, LocationsMapToEngineLocations) {
  TempDir dir;
  // Aliases can expand: RECOMMENDED gives two searches, and USER_AGENT and COOKIES_VALUES become
  // header searches with anchored names. A dynamic header name such as Referer is kept exactly as
  // written. ENVVAR_VALUE warns for HOME but not for REMOTE_ADDR. In the last two cases a URI
  // location follows the ignored one, so the rule still has a location and compiles with only a
  // warning.
  const LocationCase cases[] = {
      {"<location_alias>RECOMMENDED</location_alias>", {{TEXT_FIRST_REQUEST_LINE, ""}, {TEXT_PARAMETERS, ""}}, false},
      {"<location_alias>URI</location_alias>", {{TEXT_UNPARSED_URI, ""}}, false},
      {"<location_alias>USER_AGENT</location_alias>", {{TEXT_REQUEST_HEADER_VALUE, "^User-Agent$"}}, false},
      {"<location_alias>REMOTE_ADDR</location_alias>", {{TEXT_ENVVAR_VALUE, "REMOTE_ADDR"}}, false},
      {"<location_alias>SERVER_PROTOCOL</location_alias>", {{TEXT_SERVER_PROTOCOL, ""}}, false},
      {"<fixed_location>REQUEST_METHOD</fixed_location>", {{TEXT_REQUEST_METHOD, ""}}, false},
      {"<fixed_location>SCRIPT_NAME</fixed_location>", {{TEXT_SCRIPT_NAME, ""}}, false},
      {"<fixed_location>PARAMETERS</fixed_location>", {{TEXT_PARAMETERS, ""}}, false},
      {"<fixed_location>PARAMETERS_VALUES</fixed_location>", {{TEXT_PARAMETERS_VALUES, ""}}, false},
      {"<fixed_location>REQUEST_HEADERS</fixed_location>", {{TEXT_REQUEST_HEADERS, ""}}, false},
      {"<fixed_location>FIRST_REQUEST_LINE</fixed_location>", {{TEXT_FIRST_REQUEST_LINE, ""}}, false},
      {"<fixed_location>REQUEST_XML_VALUES</fixed_location>", {{TEXT_REQUEST_XML_VALUES, ""}}, false},
      {"<fixed_location>UPLOAD_FILENAMES</fixed_location>", {{TEXT_UPLOAD_FILENAMES, ""}}, false},
      {"<fixed_location>COOKIES_VALUES</fixed_location>", {{TEXT_REQUEST_HEADER_VALUE, "^Cookie$"}}, false},
      {"<dynamic_location><type>REQUEST_HEADER_VALUE</type><value>Referer</value></dynamic_location>",
       {{TEXT_REQUEST_HEADER_VALUE, "Referer"}}, false},
      {"<dynamic_location><type>PARAMETER_VALUE</type><value>id</value></dynamic_location>",
       {{TEXT_PARAMETER_VALUE, "id"}}, false},
      {"<dynamic_location><type>COOKIE_VALUE</type><value>sid</value></dynamic_location>",
       {{TEXT_COOKIE_VALUE, "sid"}}, false},
      {"<dynamic_location><type>ENVVAR_VALUE</type><value>REMOTE_ADDR</value></dynamic_location>",
       {{TEXT_ENVVAR_VALUE, "REMOTE_ADDR"}}, false},
      {"<dynamic_location><type>ENVVAR_VALUE</type><value>HOME</value></dynamic_location>",
       {{TEXT_ENVVAR_VALUE, "HOME"}}, true},
      {"<dynamic_location><type>REQUEST_XML_VALUE</type><value>/order/item</value></dynamic_location>",
       {{TEXT_REQUEST_XML_VALUE, "/order/item"}}, false},
      // Several locations: one search each, in order; a repeated one twice.
      {"<location_alias>URI</location_alias><fixed_location>REQUEST_HEADERS</fixed_location>"
       "<fixed_location>REQUEST_HEADERS</fixed_location>",
       {{TEXT_UNPARSED_URI, ""}, {TEXT_REQUEST_HEADERS, ""}, {TEXT_REQUEST_HEADERS, ""}}, false},
      // Known to the legacy language, never inspected by the engine.
      {"<fixed_location>TIME_HOUR</fixed_location><location_alias>URI</location_alias>", {{TEXT_UNPARSED_URI, ""}},
       true},
      {"<dynamic_location><type></type><value>upload</value></dynamic_location><location_alias>URI</location_alias>",
       {{TEXT_UNPARSED_URI, ""}}, true},
  };
  // Every case reuses `dir`, so each compile replaces the same rules.xml.
  for (const LocationCase& c : cases) {
    // Each case puts its fragment into a single request rule whose keyword is "x".
    Compiled out = compile(dir, rules_xml(request_rule("x", c.xml)));
    ASSERT_TRUE(out.diag.ok()) << c.xml << "\n" << joined(out.diag.errors());
    // Only checks whether any warning was reported, against `c.warns`.
    EXPECT_EQ(!out.diag.warnings().empty(), c.warns) << c.xml << "\n" << joined(out.diag.warnings());
    ASSERT_EQ(out.rules.request.size(), 1u) << c.xml;
    const RuleSpec& rule = out.rules.request[0];
    // Asserted before the loop indexes `rule.searches` by the expected count, so a short list
    // stops the case instead of reading past the end.
    ASSERT_EQ(rule.searches.size(), c.expected.size()) << c.xml;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(rule.searches[i].location_id, c.expected[i].first) << c.xml << " #" << i;
      EXPECT_EQ(rule.searches[i].location_name, c.expected[i].second) << c.xml << " #" << i;
      // The rule's one keyword is copied into every search that its locations produce.
      EXPECT_EQ(rule.searches[i].pattern, "x") << c.xml << " #" << i;
    }
  }
}

// Every output of the rule converter's own test fixtures compiles.
TEST(RulesXml, ConverterOutputsCompile) {
  // Counts the fixtures actually read. The check at the end fails if the folder held none, so the
  // test cannot pass while checking nothing.
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(source_path("tests/migration/ruleconv/fixtures"))) {
    std::string path = entry.path().string() + "/expected.xml";
    // A fixture folder without expected.xml is skipped and not counted.
    if (!std::filesystem::exists(path)) continue;
    ++files;
    RuleSet rules;
    Diagnostics diag;
    read_rules_xml(path, &rules, diag);
    EXPECT_TRUE(diag.ok()) << joined(diag.errors());
    // Compiling without errors is not enough: each converted file must also yield at least one
    // request rule.
    EXPECT_FALSE(rules.request.empty()) << path;
  }
  EXPECT_GT(files, 0u);
}

TEST(RulesXml, RuleHeadFields) {
  TempDir dir;
  std::string head =
      "<enabled>true</enabled><operation>all</operation><uri></uri><inverse_uri>false</inverse_uri>"
      "<log>false</log><category_id>SQL Injection</category_id><subcategory_id>950001</subcategory_id>"
      "<action>pass</action><tarpit>250</tarpit><severity>4</severity><weight>50</weight><group>3</group>";
  // The disabled middle rule has a pattern that does not compile and an unknown alias. The file
  // still compiling cleanly shows that a disabled rule is dropped before either is checked.
  std::string xml = rules_xml(request_rule("union.+select", "<location_alias>URI</location_alias>", head) +
                              // Not compiled at all: converted legacy files keep commented rules.
                              request_rule("a((", "<location_alias>NOWHERE</location_alias>",
                                           "<enabled>false</enabled>") +
                              request_rule("b", "<location_alias>URI</location_alias>"));
  Compiled out = compile(dir, xml);
  ASSERT_TRUE(out.diag.ok()) << joined(out.diag.errors());
  ASSERT_EQ(out.rules.request.size(), 2u) << "a disabled rule is left out";
  const RuleSpec& r = out.rules.request[0];
  EXPECT_EQ(r.category, "SQL Injection");
  // "SQL Injection" resolves to index 6, while a rule without a category gets 0 (checked below).
  EXPECT_EQ(r.category_id, 6u) << "position among the product's categories";
  EXPECT_EQ(r.subcategory, "950001");
  EXPECT_EQ(r.action, E_pass);
  EXPECT_EQ(r.op, E_all);
  // The security action comes from two head fields together: log false plus a tarpit of 250 gives
  // PAUSE, and the tarpit value becomes `pause_elapse`.
  EXPECT_EQ(r.sec_action, SEC_ACTION_PAUSE) << "log false, tarpit set";
  EXPECT_EQ(r.pause_elapse, 250u);
  EXPECT_EQ(r.severity, 4u);
  EXPECT_EQ(r.group_id, 3);

  // The third rule has no head fields, so it shows the defaults: no category, id 0, LOG, and the
  // `any` operation.
  const RuleSpec& plain = out.rules.request[1];
  EXPECT_EQ(plain.searches[0].pattern, "b");
  EXPECT_EQ(plain.category, "");
  EXPECT_EQ(plain.category_id, 0u);
  EXPECT_EQ(plain.sec_action, SEC_ACTION_LOG) << "log defaults to true";
  EXPECT_EQ(plain.op, E_any);
}

TEST(RulesXml, ActionNames) {
  TempDir dir;
  // "redirect" gives the same action as "deny", so a redirect is not a separate action in the
  // records.
  const std::pair<const char*, e_action_t> cases[] = {{"deny", E_deny},  {"redirect", E_deny},
                                                      {"allow", E_allow}, {"pass", E_pass},
                                                      {"skip_category", E_skip_category}, {"skip_group", E_skip_group}};
  for (const auto& [name, action] : cases) {
    std::string head = std::string("<action>") + name + "</action>";
    Compiled out = compile(dir, rules_xml(request_rule("x", "<location_alias>URI</location_alias>", head)));
    ASSERT_TRUE(out.diag.ok()) << name;
    EXPECT_EQ(out.rules.request[0].action, action) << name;
  }
}

TEST(RulesXml, KeywordEscapesOfTheConverterAreUndone) {
  // Only numeric references of the form "&#N;" are decoded. The output is not scanned again, so
  // "&#38;#60;" becomes "&#60;" and not "<". An unterminated "&#6" is left as it is.
  EXPECT_EQ(unescape_keyword("&#60;script&#62;"), "<script>");
  EXPECT_EQ(unescape_keyword("a&#38;&#38;b"), "a&&b");
  EXPECT_EQ(unescape_keyword("&#38;#60;"), "&#60;") << "an escaped ampersand is not read twice";
  EXPECT_EQ(unescape_keyword("plain '\"text"), "plain '\"text");
  EXPECT_EQ(unescape_keyword("&#6"), "&#6");

  // A separate folder from the one used below, so the two compiles cannot read each other's file.
  TempDir blanks_dir;
  Compiled blanks = compile(blanks_dir, rules_xml(request_rule(" or ", "<location_alias>URI</location_alias>")));
  ASSERT_TRUE(blanks.diag.ok());
  // The keyword is not trimmed, so " or " matches only with a blank on each side.
  EXPECT_EQ(blanks.rules.request[0].searches[0].pattern, " or ") << "blanks are part of a pattern";

  TempDir dir;
  // As the converter writes it: the XML reader sees "&#60;", the compiler "<".
  Compiled out = compile(dir, rules_xml(request_rule("&amp;#60;script&amp;#62;|a&amp;#38;b",
                                                     "<location_alias>URI</location_alias>")));
  ASSERT_TRUE(out.diag.ok()) << joined(out.diag.errors());
  // The XML reader turns each "&amp;" into "&", then unescape_keyword decodes "&#60;", "&#62;" and
  // "&#38;". So "a&amp;#38;b" ends as "a&b".
  EXPECT_EQ(out.rules.request[0].searches[0].pattern, "<script>|a&b");
}

TEST(RulesXml, LegacyNegationMarkIsNotPartOfThePattern) {
  TempDir dir;
  // As the converter writes a legacy "!" keyword: the mark kept, inverse set.
  auto rule = [](const std::string& keyword, bool inverse) {
    return "<request_rule><action>deny</action><primary_search><keyword>" + keyword + "</keyword><inverse>" +
           (inverse ? "true" : "false") +
           "</inverse><locations><location_alias>URI</location_alias></locations></primary_search></request_rule>";
  };
  // All three rules go into one file, so the count below shows that only the bare-mark rule fails.
  Compiled out = compile(dir, rules_xml(rule("!foo", true) + rule("!foo", false) + rule("!", true)));
  // The third rule is nothing but the mark: an empty pattern.
  ASSERT_EQ(out.diag.errors().size(), 1u) << joined(out.diag.errors());
  EXPECT_NE(out.diag.errors()[0].find("primary_search/keyword: empty"), std::string::npos);
  // Recompiled without the failing rule so the patterns of the other two can be checked. The same
  // rules.xml is overwritten.
  out = compile(dir, rules_xml(rule("!foo", true) + rule("!foo", false)));
  ASSERT_TRUE(out.diag.ok()) << joined(out.diag.errors());
  // A leading "!" is removed only when `inverse` is true.
  EXPECT_EQ(out.rules.request[0].searches[0].pattern, "foo");
  EXPECT_TRUE(out.rules.request[0].searches[0].inverse);
  EXPECT_EQ(out.rules.request[1].searches[0].pattern, "!foo") << "not inverted: a literal mark";
}

TEST(RulesXml, ResponseRulesMasksAndUploads) {
  TempDir dir;
  // Passed as the second argument of `rules_xml`. It holds one response rule with two locations,
  // two server mask actions, and one upload rule that has no action element.
  std::string rest =
      "\t<response_rules>\n\t\t<response_rule><rule_id>0</rule_id><action>deny</action><category_id>Leak"
      "</category_id><primary_search><keyword>ORA-[0-9]+</keyword><locations><fixed_location>RESPONSE_BODY"
      "</fixed_location><dynamic_location><type>RESPONSE_HEADER_VALUE</type><value>X-Debug</value>"
      "</dynamic_location></locations></primary_search></response_rule>\n\t</response_rules>\n"
      "\t<server_mask_actions>\n"
      "\t\t<server_mask_action><type>modify</type><header>Server</header><value>web</value></server_mask_action>\n"
      "\t\t<server_mask_action><type>remove</type><header>X-Powered-By</header></server_mask_action>\n"
      "\t</server_mask_actions>\n"
      "\t<upload_rules>\n\t\t<upload_rule><rule_id>0</rule_id><category_id>Upload Folders</category_id>"
      "<file_name>\\.(jpe?g|png)$</file_name></upload_rule>\n\t</upload_rules>\n";
  // A converted legacy output filter: a request rule on response locations.
  std::string legacy_output = request_rule("secret", "<fixed_location>RESPONSE_STATUS</fixed_location>");
  Compiled out = compile(dir, rules_xml(request_rule("x", "<location_alias>URI</location_alias>") + legacy_output, rest));
  ASSERT_TRUE(out.diag.ok()) << joined(out.diag.errors());

  // Two request rules: the plain "x" rule and the upload rule, which becomes a request rule. The
  // legacy output rule leaves this list.
  ASSERT_EQ(out.rules.request.size(), 2u);
  const RuleSpec& upload = out.rules.request[1];
  EXPECT_EQ(upload.category, "Upload Folders");
  // The upload rule gets deny even though its source gives no action.
  EXPECT_EQ(upload.action, E_deny);
  ASSERT_EQ(upload.searches.size(), 1u);
  // The upload rule's file_name pattern becomes the location name of a single upload-files search.
  // It is not used as the search pattern.
  EXPECT_EQ(upload.searches[0].location_id, TEXT_UPLOAD_FILES);
  EXPECT_EQ(upload.searches[0].location_name, "\\.(jpe?g|png)$");

  ASSERT_EQ(out.rules.response.size(), 2u);
  // File order: the moved request rule comes first.
  EXPECT_EQ(out.rules.response[0].searches[0].location_id, TEXT_FIRST_RESPONSE_LINE);
  const RuleSpec& leak = out.rules.response[1];
  ASSERT_EQ(leak.searches.size(), 2u);
  // RESPONSE_BODY maps to the response HTML text. Each location keeps its place as its own search,
  // as on the request side.
  EXPECT_EQ(leak.searches[0].location_id, TEXT_RESPONSE_HTML);
  EXPECT_EQ(leak.searches[1].location_id, TEXT_RESPONSE_HEADER_VALUE);
  EXPECT_EQ(leak.searches[1].location_name, "X-Debug");
  // Exactly one warning, so the response rule, masks and upload rule add none of their own.
  EXPECT_EQ(out.diag.warnings().size(), 1u) << "the moved rule is reported";

  ASSERT_EQ(out.rules.masks.size(), 2u);
  EXPECT_EQ(out.rules.masks[0].type, SM_ACTION_MODIFY);
  EXPECT_EQ(out.rules.masks[0].header, "Server");
  EXPECT_EQ(out.rules.masks[0].value, "web");
  EXPECT_EQ(out.rules.masks[1].type, SM_ACTION_REMOVE);
  // A remove mask has no value element, and its value is left empty.
  EXPECT_EQ(out.rules.masks[1].value, "");
}

TEST(RulesXml, SecondarySearchesFollowThePrimary) {
  TempDir dir;
  std::string rule =
      "<request_rule><rule_id>1</rule_id><action>deny</action><primary_search><keyword>a</keyword><locations>"
      "<location_alias>URI</location_alias></locations></primary_search><secondary_searches><secondary_search>"
      "<keyword>b</keyword><inverse>true</inverse><locations><fixed_location>REQUEST_METHOD</fixed_location>"
      "</locations></secondary_search></secondary_searches></request_rule>";
  Compiled out = compile(dir, rules_xml(rule));
  ASSERT_TRUE(out.diag.ok()) << joined(out.diag.errors());
  const RuleSpec& r = out.rules.request[0];
  // The primary search comes first and each secondary search after it. The secondary keeps its own
  // inverse flag and its own location.
  ASSERT_EQ(r.searches.size(), 2u);
  EXPECT_EQ(r.searches[1].pattern, "b");
  EXPECT_TRUE(r.searches[1].inverse);
  EXPECT_EQ(r.searches[1].location_id, TEXT_REQUEST_METHOD);
}

// `message` is matched as a substring, so a case may give only the distinctive end of the text.
struct ErrorCase {
  const char* what;
  std::string xml;
  const char* message;  // expected after "<file>: "
};

TEST(RulesXml, ErrorsNameFileRuleAndField) {
  TempDir dir;
  const std::string uri = "<location_alias>URI</location_alias>";
  // Rules from `request_rule` are named by their rule_id, "request_rule 7". A rule or mask without
  // a rule_id is named by its position, as in "request_rule #1" and "server_mask_action #1". The
  // upload rule keeps its id, 3.
  const ErrorCase cases[] = {
      {"not well-formed", "<velmont_rules><request_rules></velmont_rules>", "invalid XML: line 1"},
      {"wrong root", "<rules/>", "root element is not <velmont_rules>"},
      {"unknown alias", rules_xml(request_rule("x", "<location_alias>EVERYWHERE</location_alias>")),
       "request_rule 7: primary_search/locations: unknown alias 'EVERYWHERE'"},
      {"unknown fixed", rules_xml(request_rule("x", "<fixed_location>BODY</fixed_location>")),
       "request_rule 7: primary_search/locations: unknown fixed location 'BODY'"},
      {"unknown dynamic type",
       rules_xml(request_rule("x", "<dynamic_location><type>QUERY</type><value>a</value></dynamic_location>")),
       "request_rule 7: primary_search/locations: unknown dynamic location 'QUERY' 'a'"},
      {"unknown action", rules_xml(request_rule("x", uri, "<action>drop</action>")),
       "request_rule 7: action: unknown action 'drop'"},
      {"bad pattern", rules_xml(request_rule("union(select", uri)),
       "request_rule 7: primary_search/keyword: pattern 'union(select' does not compile"},
      {"empty keyword", rules_xml(request_rule("", uri)), "request_rule 7: primary_search/keyword: empty"},
      {"no location", rules_xml(request_rule("x", "")), "request_rule 7: primary_search/locations: no location"},
      {"uri restriction", rules_xml(request_rule("x", uri, "<uri>/admin</uri>")),
       "request_rule 7: uri: a rule limited to a URI is not supported"},
      {"bad boolean", rules_xml(request_rule("x", uri, "<log>yes</log>")),
       "request_rule 7: log: expected true or false, found 'yes'"},
      {"bad number", rules_xml(request_rule("x", uri, "<severity>high</severity>")),
       "request_rule 7: severity: expected a decimal number"},
      {"bad operation", rules_xml(request_rule("x", uri, "<operation>some</operation>")),
       "request_rule 7: operation: expected any or all"},
      {"mixed sides", rules_xml(request_rule("x", uri + "<fixed_location>RESPONSE_BODY</fixed_location>")),
       "request_rule 7: primary_search/locations: fixed location 'RESPONSE_BODY' is a response location"},
      {"bad header pattern",
       rules_xml(request_rule("x", "<dynamic_location><type>REQUEST_HEADER_VALUE</type><value>X-(</value>"
                                   "</dynamic_location>")),
       "header name pattern does not compile"},
      {"bad xpath",
       rules_xml(request_rule("x", "<dynamic_location><type>REQUEST_XML_VALUE</type><value>//a[</value>"
                                   "</dynamic_location>")),
       "XPath expression does not compile"},
      {"empty dynamic value",
       rules_xml(request_rule("x", "<dynamic_location><type>PARAMETER_VALUE</type><value></value>"
                                   "</dynamic_location>")),
       "value is empty"},
      {"missing search", rules_xml("<request_rule><action>deny</action></request_rule>"),
       "request_rule #1: primary_search: missing"},
      {"unknown mask type",
       rules_xml("", "<server_mask_actions><server_mask_action><type>rename</type><header>A</header><value>b"
                     "</value></server_mask_action></server_mask_actions>"),
       "server_mask_action #1: type: unknown mask type 'rename'"},
      {"bad upload pattern",
       rules_xml("", "<upload_rules><upload_rule><rule_id>3</rule_id><file_name>*.php</file_name></upload_rule>"
                     "</upload_rules>"),
       "upload_rule 3: file_name: pattern '*.php' does not compile"},
  };
  for (const ErrorCase& c : cases) {
    Compiled out = compile(dir, c.xml);
    ASSERT_FALSE(out.diag.ok()) << c.what;
    // Only the first error is checked. Later errors caused by the same fault don't matter here.
    const std::string& first = out.diag.errors()[0];
    // `rfind` starting at 0 can only match at the start, so this is a prefix check: the first
    // error must begin with the file path and ": ".
    EXPECT_EQ(first.rfind(out.path + ": ", 0), 0u) << c.what << ": " << first;
    EXPECT_NE(first.find(c.message), std::string::npos) << c.what << "\n" << joined(out.diag.errors());
  }
}


// A request rule whose one search is `search` (its keyword or detector and
// transformations) on the parameter values.
std::string search_rule(const std::string& search) {
  // Every rule built here gets rule_id 7, the deny action and the parameter-values location. Only
  // the keyword or detector part varies, and it is placed before the locations.
  return "\t\t<request_rule>\n\t\t\t<rule_id>7</rule_id>\n\t\t\t<action>deny</action>\n\t\t\t<primary_search>" +
         search + "<locations><fixed_location>PARAMETERS_VALUES</fixed_location></locations></primary_search>\n" +
         "\t\t</request_rule>\n";
}

TEST(RulesXml, DetectorsAndTransformations) {
  struct Case {
    std::string search;
    int detector;
    std::string pattern;
    std::vector<unsigned char> transforms;
  };
  // Transformation names may be separated by commas, blanks, tabs or newlines, and are kept in the
  // order written. An empty list gives no transformations, and blanks around a detector name are
  // ignored. A detector search has an empty pattern.
  const Case cases[] = {
      {"<detector>sql</detector>", DETECTOR_SQL, "", {}},
      {"<detector>html</detector><transforms>html-entities, js-escapes</transforms>", DETECTOR_HTML, "", {4, 5}},
      {"<detector> shell </detector><transforms>shell-evasion</transforms>", DETECTOR_SHELL, "", {8}},
      {"<keyword>union select</keyword><transforms>\n url-decode-unicode sql-comments\tlowercase </transforms>",
       DETECTOR_NONE, "union select", {3, 7, 11}},
      {"<keyword>x</keyword><transforms></transforms>", DETECTOR_NONE, "x", {}},
  };
  for (const Case& c : cases) {
    // A fresh folder for each case, unlike the error loop below, which shares one.
    TempDir dir;
    Compiled out = compile(dir, rules_xml(search_rule(c.search)));
    ASSERT_TRUE(out.diag.ok()) << c.search << "\n" << joined(out.diag.errors());
    ASSERT_EQ(out.rules.request.size(), 1u);
    // `at(0)` throws if the rule has no search, instead of reading out of range.
    const SearchSpec& s = out.rules.request[0].searches.at(0);
    EXPECT_EQ(s.detector, c.detector) << c.search;
    EXPECT_EQ(s.pattern, c.pattern) << c.search;
    EXPECT_EQ(s.transforms, c.transforms) << c.search;
  }

  TempDir dir;
  // Matched against all errors joined together, so a message need not be the first error reported.
  const ErrorCase errors[] = {
      {"unknown detector", rules_xml(search_rule("<detector>xss</detector>")),
       "primary_search/detector: unknown detector 'xss'"},
      {"both", rules_xml(search_rule("<keyword>x</keyword><detector>sql</detector>")),
       "a search has a keyword or a detector, not both"},
      {"unknown transformation", rules_xml(search_rule("<keyword>x</keyword><transforms>rot13</transforms>")),
       "primary_search/transforms: unknown transformation 'rot13'"},
      {"too many", rules_xml(search_rule("<keyword>x</keyword><transforms>" + std::string(9 * 10, ' ') +
                                          "lowercase lowercase lowercase lowercase lowercase lowercase lowercase "
                                          "lowercase lowercase</transforms>")),
       "more than 8 transformations"},
      {"neither", rules_xml(search_rule("<transforms>lowercase</transforms>")), "primary_search/keyword"},
  };
  // The same `dir` is reused for every error case, so each compile overwrites the previous file.
  for (const ErrorCase& c : errors) {
    Compiled out = compile(dir, c.xml);
    ASSERT_FALSE(out.diag.ok()) << c.what;
    EXPECT_NE(joined(out.diag.errors()).find(c.message), std::string::npos) << c.what << "\n"
                                                                             << joined(out.diag.errors());
  }
}

}  // namespace
}  // namespace bw::compiler_test
