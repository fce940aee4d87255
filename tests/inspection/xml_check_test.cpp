// XML body checks: element selection, content matching, the location's
// event, and hostile documents (entity expansion, external entities).
#include "engine/inspection/xml_check.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/globals.h"
#include "engine/core/late_binding.h"
#include "engine/inspection/xml_reader_binding.h"
#include "engine/logging/event_record.h"

namespace {

using namespace bw::inspection;

// Passed to both libxml2 bindings in SetUpTestSuite, so the suite needs a library at exactly this
// path.
constexpr char kSystemLibxml2[] = "/usr/lib/x86_64-linux-gnu/libxml2.so.2";

class XmlCheck : public ::testing::Test {
 protected:
  // Binding happens once, before any test parses or compiles a pattern, and the event log is set
  // up so a location hit has a record to fill.
  static void SetUpTestSuite() {
    bw::core::bind_posix_regex("libc.so.6");
    bw::core::bind_libxml2(kSystemLibxml2);
    bind_libxml2_reader(kSystemLibxml2);
    init_event_log(nullptr);
  }
  void TearDown() override {
    xml_fini();
    // Each test's document is freed before the next test parses, and every pattern compiled
    // through pattern() goes with it.
    for (regex_t& re : compiled_) regfree_velmont(&re);
  }

  const regex_t* pattern(const char* text) {
    compiled_.emplace_back();
    EXPECT_EQ(regcomp_velmont(&compiled_.back(), text, REG_EXTENDED | REG_ICASE), 0);
    return &compiled_.back();
  }
  bool parse(const std::string& xml) { return xml_init(xml.c_str(), static_cast<int>(xml.size())) == 1; }
  // True when an element that `xpath` selects matches `re`.
  bool hit(const char* xpath, const char* re) { return xml_check_xpath(xpath, pattern(re), 0, nullptr, 0) == 0; }
  // Like hit, but every element of the document is searched; 0 from the check means a match.
  bool any_hit(const char* re) { return xml_check_all_nodes(pattern(re), 0, nullptr, 0) == 0; }

  // A deque, because emplace_back leaves earlier elements in place, so pointers pattern() handed
  // out stay valid as more are added.
  std::deque<regex_t> compiled_;
};

// Only a type starting with lower-case text/xml counts; parameters after it are allowed,
// application/xml is not.
TEST(XmlContentType, OnlyTextXmlIsParsed) {
  EXPECT_TRUE(is_xml_content_type("text/xml"));
  EXPECT_TRUE(is_xml_content_type("text/xml; charset=utf-8"));
  EXPECT_FALSE(is_xml_content_type("application/xml"));
  EXPECT_FALSE(is_xml_content_type("TEXT/XML"));  // compared as written
  EXPECT_FALSE(is_xml_content_type(nullptr));
}

TEST_F(XmlCheck, ElementsSelectedByTheExpression) {
  ASSERT_TRUE(parse("<order id='attack'><item>apple</item><item>drop table</item><note>a<b>x</b></note>"
                    "<pair><l>a</l><r>b</r></pair></order>"));
  EXPECT_TRUE(hit("//order/item", "drop table"));   // the second of two selected elements
  EXPECT_TRUE(hit("//order/item", "^apple$"));
  EXPECT_FALSE(hit("//order/item", "note"));
  EXPECT_FALSE(hit("//order/@id", "attack"));       // attributes are never examined
  EXPECT_FALSE(hit("//item/text()", "apple"));      // nor text nodes
  // Selecting pair joins the texts of l and r into 'ab'; selecting l alone gives just 'a'.
  EXPECT_TRUE(hit("//pair", "ab"));                 // descendants' texts joined
  EXPECT_FALSE(hit("//pair/l", "ab"));
  EXPECT_TRUE(any_hit("drop table"));
  // The only 'attack' is in an attribute, so no element text has it.
  EXPECT_FALSE(any_hit("attack"));
}

TEST_F(XmlCheck, BadExpressionOrDocument) {
  ASSERT_TRUE(parse("<a>x</a>"));
  testing::internal::CaptureStderr();
  EXPECT_FALSE(hit("//a[", "x"));
  // libxml2 adds its own complaint before ours.
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Can't eval expression\n"), std::string::npos);

  xml_fini();
  // xml_fini clears the global document pointer.
  EXPECT_EQ(doc, nullptr);
  EXPECT_FALSE(parse("<a><b></a>"));
  EXPECT_FALSE(parse("plain=text&x=1"));
  // Null text is refused even with a length given.
  EXPECT_EQ(xml_init(nullptr, 3), 0);
  // Parsing stops where the body text does.
  const std::string with_nul("<a>x</a>\0<b>", 12);
  // strlen stops at the NUL, giving 8, so only '<a>x</a>' is handed over.
  EXPECT_TRUE(xml_init(with_nul.c_str(), static_cast<int>(std::strlen(with_nul.c_str()))));
}

TEST_F(XmlCheck, EntityExpansionStaysBounded) {
  // l0 is 30 bytes and each further level holds ten references to the one below, so fully
  // expanding &l9; would give 10^9 copies of l0.
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY l0 'lollollollollollollollollollol'>";
  for (int i = 1; i <= 9; ++i)
    laughs += "<!ENTITY l" + std::to_string(i) + " '" + [&] {
      std::string refs;
      for (int k = 0; k < 10; ++k) refs += "&l" + std::to_string(i - 1) + ";";
      return refs;
    }() + "'>";
  laughs += "]><l>&l9;</l>";
  // Either refused by the parser's amplification limit or kept unexpanded.
  if (parse(laughs)) {
    // One expanded l3 is already 30000 bytes, while this pattern needs only 3000.
    EXPECT_FALSE(any_hit("(lol){1000}"));
  }
}

TEST_F(XmlCheck, ExternalEntitiesAreNotRead) {
  char path[] = "/tmp/bw-xxe-XXXXXX";
  // mkstemp fills in the X's and leaves a file whose text no parse below may surface.
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "SECRET-FROM-DISK", 16), 16);
  close(fd);
  const std::string uri = std::string("file://") + path;
  const std::string general = "<!DOCTYPE r [<!ENTITY x SYSTEM '" + uri + "'>]><r>a&x;b</r>";
  const std::string parameter = "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + uri + "'>%p;]><r>a</r>";
  const std::string dtd = "<!DOCTYPE r SYSTEM '" + uri + "'><r>a</r>";
  // A general external entity, a parameter entity and an external DTD subset; each may be refused,
  // but a parsed one must not show the file's text in any element.
  for (const std::string& xml : {general, parameter, dtd}) {
    if (parse(xml)) {
      EXPECT_FALSE(any_hit("SECRET")) << xml;
    }
    xml_fini();
  }
  unlink(path);
}

TEST_F(XmlCheck, LocationHitFillsTheEvent) {
  ASSERT_TRUE(parse("<order><item>drop table</item></order>"));
  char body[] = "<order><item>drop table</item></order>";
  location_t location{const_cast<char*>("//item"), TEXT_REQUEST_XML_VALUE};
  ssearch_t search{};
  search.pattern = const_cast<char*>("drop");
  search.location = &location;
  search.location_num = 1;
  ASSERT_EQ(regcomp_velmont(&search.compiled, "drop", REG_EXTENDED | REG_ICASE), 0);
  search.compiled_ok = 1;
  search.inverse = 1;  // not consulted by the XML procedure
  srule_t rule{};
  rule.action = E_deny;
  sec_t sec{};
  sec.rule = &rule;
  sec.search = &search;
  sec.location = &location;
  sec.arg_str = body;
  sec.xmlinit = 1;
  host_tolog = "shop";
  rule_category = "SQL";
  event_log->event.subcategory = "Injection";

  // A deny action gives FILTER_DENY, the message joins host, quoted category and subcategory with
  // '|', and the event takes the pattern and the whole body text with match_start -1.
  EXPECT_EQ(xml_location(&sec, false), FILTER_DENY);
  EXPECT_STREQ(filter_msg, "shop|\"SQL\"|Injection\n");
  EXPECT_STREQ(event_log->event.matched_pattern, "drop");
  EXPECT_STREQ(event_log->event.text, body);
  EXPECT_EQ(event_log->event.match_start, -1);

  pci_compliance = 1;
  rule.action = E_allow;
  // With pci_compliance set and true passed, an allow action gives FILTER_ALLOW and the event's
  // text comes back empty.
  EXPECT_EQ(xml_location(&sec, true), FILTER_ALLOW);
  EXPECT_STREQ(event_log->event.text, "");
  EXPECT_EQ(event_log->event.text_len, 0u);
  pci_compliance = 0;

  location.location_name = nullptr;
  EXPECT_EQ(xml_location(&sec, false), FILTER_NONE);  // the expression is missing
  sec.xmlinit = 0;
  EXPECT_EQ(xml_location(&sec, true), FILTER_NONE);   // no document
  regfree_velmont(&search.compiled);
}

}  // namespace
