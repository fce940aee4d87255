// XML body checks and upload file checks in a real httpd. Bodies go to the
// /echo CGI, so a request that passes also shows its body reached the
// handler. Uploads are sent by curl, as a browser form would send them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

using namespace std::string_literals;

constexpr char kXml[] = "127.0.0.30";
constexpr char kUpload[] = "127.0.0.31";
constexpr char kSecret[] = "SECRET-FROM-DISK";

TestRule rule(const char* pattern, int location, const char* name = "") {
  TestRule r;
  r.category = "Body";
  r.searches = {{pattern, location, name}};
  return r;
}

class BodyChecksHttpd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HttpdOptions options;
    options.children = 1;
    server_ = new Httpd(options);
    const Httpd& h = *server_;
    TestGlobals global;
    global.sites = {{kXml, 0}, {kUpload, 0}};
    ASSERT_EQ(write_test_globals(h.full_root() + "/etc/velmont.gmf", global), 0);
    TestSite plain;
    plain.display_name = "Default";
    ASSERT_EQ(write_test_site(smf("0"), plain), 0);

    TestSite xml;
    xml.display_name = "xml";
    xml.request_rules = {rule("drop table", TEXT_REQUEST_XML_VALUE, "//order/item"),
                         rule("attackattr", TEXT_REQUEST_XML_VALUE, "//order/@id"),
                         rule(".", TEXT_REQUEST_XML_VALUE, "//order["),  // does not evaluate
                         rule(kSecret, TEXT_REQUEST_XML_VALUES),
                         rule("plainonly", TEXT_PARAMETERS)};
    ASSERT_EQ(write_test_site(smf(kXml), xml), 0);

    TestSite upload;
    upload.display_name = "upload";
    upload.request_rules = {rule("unused", TEXT_UPLOAD_FILES, ".")};  // every file name
    ASSERT_EQ(write_test_site(smf(kUpload), upload), 0);

    Httpd::write_file(h.server_root() + "/secret.txt", kSecret);
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static std::string smf(const std::string& host) { return server_->full_root() + "/etc/smf/" + host + ".smf"; }

  static HttpResponse post_xml(const char* content_type, const std::string& body) {
    return http_request(server_->port(), "POST", "/echo", {{"Host", kXml}, {"Content-Type", content_type}}, body);
  }

  // Uploads (name on the form, content) with curl -F; the HTTP status.
  static int upload(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string cmd = "curl -s -o /dev/null -w '%{http_code}' --max-time 20 -H 'Host: "s + kUpload + "'";
    int n = 0;
    for (const auto& [filename, content] : files) {
      const std::string path = server_->server_root() + "/upload" + std::to_string(n) + ".bin";
      Httpd::write_file(path, content);
      cmd += " -F 'file" + std::to_string(n++) + "=@" + path + ";filename=" + filename + "'";
    }
    cmd += " http://127.0.0.1:" + std::to_string(server_->port()) + "/echo";
    FILE* out = ::popen(cmd.c_str(), "r");
    if (out == nullptr) return -1;
    char code[8] = {};
    const size_t got = std::fread(code, 1, sizeof code - 1, out);
    ::pclose(out);
    return got > 0 ? std::atoi(code) : -1;
  }

  static inline Httpd* server_ = nullptr;
};

TEST_F(BodyChecksHttpd, XmlElementsAreInspectedOnlyForTextXml) {
  const std::string order = "<order><item>apple</item><item>drop table</item></order>";
  EXPECT_EQ(post_xml("text/xml; charset=utf-8", order).status, 403);
  EXPECT_EQ(post_xml("text/xml", "<order><item>drop table</item><item>pear</item></order>").status, 403);
  // application/xml is inspected as plain text: the element rules do not apply...
  const HttpResponse as_text = post_xml("application/xml", order);
  EXPECT_EQ(as_text.status, 200);
  EXPECT_EQ(as_text.body, order);
  // ...and the plain-text rules do, which an XML body switches off.
  EXPECT_EQ(post_xml("application/xml", "<a>plainonly</a>").status, 403);
  EXPECT_EQ(post_xml("text/xml", "<a>plainonly</a>").status, 200);
  // A body declared XML that does not parse is inspected as text.
  EXPECT_EQ(post_xml("text/xml", "<a>plainonly</b>").status, 403);
}

TEST_F(BodyChecksHttpd, AttributesAndBadExpressionsNeverHit) {
  EXPECT_EQ(post_xml("text/xml", "<order id='attackattr'><item>x</item></order>").status, 200);
  EXPECT_NE(server_->error_log().find("Can't eval expression\n"), std::string::npos) << server_->error_log();
}

TEST_F(BodyChecksHttpd, HostileDocumentsStayHarmless) {
  // Exponential entity expansion: refused by the parser, inspected as text.
  std::string laughs = "<?xml version='1.0'?><!DOCTYPE l [<!ENTITY l0 'lollollollollollollollollollol'>";
  for (int i = 1; i <= 9; ++i) {
    laughs += "<!ENTITY l" + std::to_string(i) + " '";
    for (int k = 0; k < 10; ++k) laughs += "&l" + std::to_string(i - 1) + ";";
    laughs += "'>";
  }
  laughs += "]><l>&l9;</l>";
  const HttpResponse bomb = post_xml("text/xml", laughs);
  EXPECT_EQ(bomb.status, 200);
  EXPECT_EQ(bomb.body, laughs);

  // An external entity naming a local file is never read, so the rule on
  // the file's text does not fire; the same text in the body does.
  const std::string file_uri = "file://" + server_->server_root() + "/secret.txt";
  for (const std::string& xxe : {"<!DOCTYPE r [<!ENTITY x SYSTEM '" + file_uri + "'>]><r>a&x;b</r>",
                                 "<!DOCTYPE r [<!ENTITY % p SYSTEM '" + file_uri + "'>%p;]><r>a</r>",
                                 "<!DOCTYPE r SYSTEM '" + file_uri + "'><r>a</r>"})
    EXPECT_EQ(post_xml("text/xml", xxe).status, 200) << xxe;
  EXPECT_EQ(post_xml("text/xml", "<r>"s + kSecret + "</r>").status, 403);
  EXPECT_EQ(http_get(server_->port(), "/index.html", {{"Host", kXml}}).status, 200);  // the child lives on
}

TEST_F(BodyChecksHttpd, EachUploadMustMatchItsExtension) {
  const std::string pdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<< /Length 4 >>\nstream\n\0\x01\x02\x03\nendstream\n"s;
  const std::string gif87 = "GIF87a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF"s;
  const std::string gif89 = "GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\xFF\xFF"s;
  const std::string gzip = "\x1F\x8B\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00\x00\x00\x00\x00"s;
  const struct {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    int status;
  } cases[] = {
      {"real pdf, upper-case extension", {{"report.PDF", pdf}}, 200},
      {"gif content named pdf", {{"report.PDF", gif87}}, 403},
      {"tar.gz checked as gz", {{"archive.tar.gz", gzip}}, 200},
      {"tar.gz that is not gzip", {{"archive.tar.gz", pdf}}, 403},
      {"no dot", {{"README", gif89}}, 200},
      {"GIF89a fails the gif signature", {{"x.gif", gif89}}, 403},
      {"GIF87a", {{"x.gif", gif87}}, 200},
      {"two good files", {{"a.gif", gif87}, {"b.pdf", pdf}}, 200},
      {"second file fake", {{"a.gif", gif87}, {"b.pdf", gif87}}, 403},
      {"first file fake", {{"a.pdf", gif87}, {"b.gif", gif87}}, 403},
      // The pdf's NUL byte ends the body text; the file after it is still checked.
      {"fake file behind a binary one", {{"a.pdf", pdf}, {"b.gif", gif89}}, 403},
  };
  for (const auto& c : cases) EXPECT_EQ(upload(c.files), c.status) << c.what;

  // A query string naming a file: nothing can be checked before the body.
  EXPECT_EQ(http_get(server_->port(), "/index.html?BWFILENAME=x.jpg", {{"Host", kUpload}}).status, 403);
  EXPECT_EQ(http_get(server_->port(), "/index.html?BWFILENAME=nodot", {{"Host", kUpload}}).status, 200);
}

}  // namespace
}  // namespace bw::test
