// Text of site.xml and sites.xml, byte for byte.
#include "migration/siteconv/site_profile_xml.h"

#include <gtest/gtest.h>

namespace {

// Calls site_profile_xml and sites_list_xml directly and compares either the whole returned text
// or one element's value. Filter wraps a t_mod_security model: it runs mod_security_init on
// construction and mod_security_fini on destruction, so each test starts from the initial model
// and changes only the fields it needs. value_of takes the text between the first opening and
// first closing tag of a name, so each table case checks a single field of a profile built from a
// fresh conf_site_t.
struct Filter {
  Filter() { mod_security_init(&model); }
  ~Filter() { mod_security_fini(&model); }
  t_mod_security model;
};

TEST(SiteProfileXml, FullLayout) {
  conf_t options;
  options.syslog_facility = 136;  // LOG_LOCAL1
  options.syslog_level = 4;       // LOG_WARNING
  options.syslog_pid = 1;
  conf_site_t site;
  site.name = "shop";
  site.test_mode = 1;
  site.cookie_tampering = 1;
  // Because the syslog bit is set, the expected syslog element has enabled true.
  site.log_to = CONF_LOG_TO_LOCAL | CONF_LOG_TO_SYSLOG;
  site.check_session = 1;
  site.request_count = 10;
  site.page_interval = 2;
  site.blocked_time = 60;
  site.error_handling_type = CONF_ERROR_REDIRECT;
  // The &, < and > here must come back escaped as &amp;, &lt; and &gt;.
  site.redirect_url = "http://example.com/blocked?a=1&b=<2>";
  site.email = "admin@example.com";
  Filter filter;
  filter.model.check_url_encoding = E_On;
  // Setting the byte range to 32 and 126 shows up as an enabled byte_range with those bounds.
  mod_security_init_byte_range(&filter.model, 32, 126);
  filter.model.default_action.status = 403;

  // The trailing spaces and eight-space indents are part of the expected text, and any change to
  // them fails this comparison.
  EXPECT_EQ(site_profile_xml(site, options, filter.model),
            "<site> \n"
            "\t<version>1.0</version>\n"
            "\t<display_name>shop</display_name> \n"
            "        <description></description>\n"
            "\t<operation_mode>monitoring</operation_mode>\n"
            "\t<check_url_encoding>true</check_url_encoding>\n"
            "\t<cookie_tampering>true</cookie_tampering>\n"
            "\t<check_response>true</check_response>\n"
            "\t<snip_sensitive_data>false</snip_sensitive_data>\n"
            "\t<no_http_processor_errors>false</no_http_processor_errors>\n"
            "\t<cookie_tampering_check_ip>false</cookie_tampering_check_ip>\n"
            "\t<sqlite_log>true</sqlite_log>\n"
            "\t<syslog>\n"
            "\t\t<enabled>true</enabled> \n"
            "\t\t<facility>LOG_LOCAL1</facility> \n"
            "                <level>LOG_WARNING</level>\n"
            "                <use_pid>true</use_pid>\n"
            "\t</syslog>\n"
            "\t<big_request>\n"
            "\t\t<size>1024000</size> \n"
            "\t\t<action>block</action> \n"
            "\t</big_request>\n"
            "\t<big_response>\n"
            "\t\t<size>0</size> \n"
            "\t\t<action>pass</action> \n"
            "\t</big_response>\n"
            "\t<byte_range>\n"
            "\t\t<enabled>true</enabled>\n"
            "\t\t<low>32</low> \n"
            "\t\t<high>126</high> \n"
            "\t</byte_range>\n"
            "\t<session_protection>\n"
            "\t\t<enabled>true</enabled>\n"
            "\t\t<request_count>10</request_count> \n"
            "\t\t<page_interval>2</page_interval> \n"
            "\t\t<blocked_time>60</blocked_time> \n"
            "\t</session_protection>\n"
            "\t<error_handling>\n"
            "\t\t<type>redirect</type> \n"
            "\t\t<http_status>403</http_status> \n"
            "\t\t<redirect_url>http://example.com/blocked?a=1&amp;b=&lt;2&gt;</redirect_url> \n"
            "\t\t<custom_error_page></custom_error_page> \n"
            "\t\t<error_page_email>admin@example.com</error_page_email> \n"
            "\t</error_handling>\n"
            "</site>\n");
}

// Extracts the text of the first <tag>...</tag>.
std::string value_of(const std::string& xml, const std::string& tag) {
  // Example: for "<a>xy</a>" and tag "a", start is 0 and end is 5, so the result is substr(3, 2),
  // which is "xy". A missing tag gives "<missing>".
  const size_t start = xml.find("<" + tag + ">");
  const size_t end = xml.find("</" + tag + ">");
  if (start == std::string::npos || end == std::string::npos) return "<missing>";
  return xml.substr(start + tag.size() + 2, end - start - tag.size() - 2);
}

TEST(SiteProfileXml, ValuesFromSiteAndFilter) {
  conf_t options;
  Filter filter;
  filter.model.default_action.status = 0;  // no status: the profile says 500
  // The cases use captureless lambdas, which convert to this plain function pointer.
  struct Case {
    void (*setup)(conf_site_t&);
    const char* tag;
    const char* expected;
  } cases[] = {
      {[](conf_site_t& s) { s.name = "default"; }, "display_name", "Default Security Profile"},
      {[](conf_site_t& s) { s.name = "a&b"; }, "display_name", "a&amp;b"},
      {[](conf_site_t&) {}, "operation_mode", "protection"},
      {[](conf_site_t& s) { s.test_mode = 1; }, "operation_mode", "monitoring"},
      {[](conf_site_t& s) { s.test_mode = s.use_default = 1; }, "operation_mode", "use_default"},
      {[](conf_site_t& s) { s.test_mode = s.use_default = s.disabled = 1; }, "operation_mode", "disabled"},
      {[](conf_site_t& s) { s.log_to = CONF_LOG_TO_LOCAL | CONF_LOG_TO_EMAIL; }, "enabled", "false"},
      {[](conf_site_t& s) { s.pci_compliance = 1; }, "snip_sensitive_data", "true"},
      {[](conf_site_t&) {}, "type", "http_status"},
      {[](conf_site_t& s) { s.error_handling_type = 1; }, "type", "http_status_and_custom_error_page"},
      {[](conf_site_t& s) { s.error_handling_type = 7; }, "type", ""},
      {[](conf_site_t&) {}, "http_status", "500"},
      {[](conf_site_t&) {}, "facility", "LOG_USER"},
      {[](conf_site_t&) {}, "level", "LOG_INFO"},
      {[](conf_site_t&) {}, "use_pid", "false"},
      {[](conf_site_t& s) { s.custom_error_page = "/e<1>.html"; }, "custom_error_page", "/e&lt;1&gt;.html"},
  };
  for (const Case& c : cases) {
    // Every case starts from a fresh site named "s", so settings never carry over from one case to
    // the next.
    conf_site_t site;
    site.name = "s";
    c.setup(site);
    EXPECT_EQ(value_of(site_profile_xml(site, options, filter.model), c.tag), c.expected) << c.tag;
  }
}

TEST(SiteProfileXml, InitialFilterModel) {
  conf_t options;
  conf_site_t site;
  site.name = "s";
  Filter filter;
  const std::string xml = site_profile_xml(site, options, filter.model);
  EXPECT_NE(xml.find("\t<check_url_encoding>false</check_url_encoding>\n"), std::string::npos);
  // The initial model leaves the byte range disabled, spanning 0 to 255.
  EXPECT_NE(xml.find("\t<byte_range>\n\t\t<enabled>false</enabled>\n\t\t<low>0</low> \n\t\t<high>255</high> \n"),
            std::string::npos);
  EXPECT_EQ(value_of(xml, "http_status"), "500");
}

TEST(SiteProfileXml, SitesList) {
  // The list keeps the order it is given in and escapes each name. An empty list gives only the
  // enclosing tags.
  EXPECT_EQ(sites_list_xml({"b", "a&c", "default"}),
            "<sites>\n\t<site_id>b</site_id>\n\t<site_id>a&amp;c</site_id>\n\t<site_id>default</site_id>\n</sites>\n");
  EXPECT_EQ(sites_list_xml({}), "<sites>\n</sites>\n");
}

}  // namespace
