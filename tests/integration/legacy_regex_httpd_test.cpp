// A real legacy filter file (tests/compiler/data/corpus, 738 rules written
// for a Perl-style regex engine) converted with ruleconv, compiled with
// bwcompile and served by a real httpd: every rule compiles, every rule
// with a "\xHH" byte escape stops a request carrying the bytes it names
// (before translation those rules matched nothing), and ordinary traffic
// still passes.
#include <gtest/gtest.h>
#include <regex.h>
#include <sqlite3.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>

#include "tests/harness/httpd.h"
#include "tools/bwcompile/legacy_regex.h"
#include "tools/bwcompile/rules_xml.h"
#include "tools/bwcompile/xml_doc.h"

namespace bw::compiler_test {
namespace {

namespace fs = std::filesystem;
using bw::compiler::translate_legacy_regex;
using bw::test::Httpd;
using bw::test::HttpdOptions;
using bw::test::HttpResponse;

constexpr char kCorpus[] = "tests/compiler/data/corpus/pfsense-snortmodsec-rules.nochain.txt";
constexpr char kBlockedPage[] = "BLOCKED ref <%RID%>";
constexpr char kIndex[] = "the index page\n";

std::string source_path(const std::string& relative) { return std::string(BW_SOURCE_DIR) + "/" + relative; }

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each byte-escape keyword of the corpus (as ruleconv writes it) and a
// request target that carries the bytes it names. Bytes that cannot stand
// raw in a request line are percent-encoded: the engine decodes the request
// line before matching it ("%255c" decodes once, to the "%5c" a keyword
// names). A rule is shadowed when every text it matches is matched by an
// earlier rule of the file, which then is the one that stops the request.
struct ByteEscapeRequest {
  const char* keyword;
  const char* target;
  const char* shadowed_by = nullptr;  // the earlier keyword
};

const ByteEscapeRequest kByteEscapeRequests[] = {
    {"ps\\x20", "/x?a=ps%20aux"},
    {"wget\\x20", "/x?a=wget%20h"},
    {"uname\\x20-a", "/x?a=uname%20-a"},
    {"tftp\\x20", "/x?a=tftp%20h"},
    {"gcc\\x20-o", "/x?a=gcc%20-o"},
    {"cc\\x20", "/x?a=cc%20f"},
    {"cpp\\x20", "/x?a=cpp%20f"},
    {"g\\+\\+\\x20", "/x?a=g%2B%2B%20f"},
    {"python\\x20", "/x?a=python%20f"},
    {"tclsh8\\x20", "/x?a=tclsh8%20f"},
    {"nasm\\x20", "/x?a=nasm%20f"},
    {"perl\\x20", "/x?a=perl%20f"},
    {"traceroute\\x20", "/x?a=traceroute%20h"},
    {"nc\\x20", "/x?a=nc%20h"},
    {"nmap\\x20", "/x?a=nmap%20h"},
    {"\\x20-display\\x20", "/x?a=x%20-display%20h"},
    {"lsof\\x20", "/x?a=lsof%20f"},
    {"rm\\x20", "/x?a=rm%20f"},
    {"mail\\x20", "/x?a=mail%20h"},
    {"cat\\x20", "/x?a=cat%20f"},
    {"ls\\x20-l", "/x?a=ls%20-l"},
    {"/faxsurvey\\?cat\\x20", "/faxsurvey?cat%20f"},
    {"/campus\\?\\x0a", "/campus?%0a"},
    {"\\x2e\\.asp", "/x..asp"},
    {"/\\.\\.\\xc0\\xaf\\.\\./", "/x?a=/..%c0%af../"},
    {"/\\.\\.\\xc1\\x1c\\.\\./", "/x?a=/..%c1%1c../"},
    {"/\\.\\.\\xc1\\x9c\\.\\./", "/x?a=/..%c1%9c../"},
    {"/\\.\\.\\x255c\\.\\.", "/x?a=/..%255c.."},
    {"\\x20\\x20\\x20\\x20\\x20\\.htr", "/x?a=%20%20%20%20%20.htr"},
    {"\\x0a\\.pl", "/x?a=%0a.pl"},
    {"\\x20\\.pl", "/x?a=%20.pl"},
    {"\\.js\\x70", "/x.jsp"},
    {"\\x252ejsp", "/x?a=%252ejsp"},
    {"ref\\x3Cscript\\x20language\\x3D\\x22Javascript", "/x?ref%3Cscript%20language%3D%22Javascript"},
    {"\\.js\\x2570", "/x?a=.js%2570"},
    {"\\.j\\x2573p", "/x?a=.j%2573p"},
    {"\\.\\x256Asp", "/x?a=.%256Asp"},
    {"/\\x3f\\.jsp", "/x?a=/%3f.jsp", "\\.jsp"},
    {"/*\\x0a\\.pl", "/x?a=/%0a.pl", "\\x0a\\.pl"},
};

// No pattern can hold a NUL byte, and the engine shows a decoded %00 to
// rules as a blank: these are flagged, not translated.
const std::set<std::string> kNulKeywords = {"\\x00", "\\x00\\.jsp"};

// Keywords (as ruleconv wrote them, unescaped) and actions of the rules XML.
std::vector<std::pair<std::string, std::string>> keywords_and_actions(const std::string& rules_xml) {
  using namespace bw::compiler;
  std::vector<std::pair<std::string, std::string>> out;
  Diagnostics diag;
  XmlDoc doc = read_xml(rules_xml, "velmont_rules", diag);
  if (doc == nullptr) return out;
  const xmlNode* rules = first_child(xmlDocGetRootElement(doc.get()), "request_rules");
  for (const xmlNode* rule : child_elements(rules, "request_rule")) {
    const xmlNode* keyword = first_child(first_child(rule, "primary_search"), "keyword");
    out.emplace_back(unescape_keyword(node_raw_text(keyword)), node_text(first_child(rule, "action")));
  }
  return out;
}

// As the engine compiles and matches rule patterns.
bool engine_matches(const std::string& pattern, const std::string& text) {
  regex_t re;
  if (::regcomp(&re, pattern.c_str(), REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0) return false;
  const bool found = ::regexec(&re, text.c_str(), 0, nullptr, 0) == 0;
  ::regfree(&re);
  return found;
}

class LegacyCorpusHttpd : public ::testing::Test {
 protected:
  static int run(const std::string& command, std::string* output) {
    const std::string log = server_->server_root() + "/tool.log";
    const std::string line = "VELMONT_ROOT='" + server_->root() + "' VELMONT_FULL_ROOT='" + server_->full_root() +
                             "' " + command + " > '" + log + "' 2>&1";
    const int status = std::system(line.c_str());
    *output = slurp(log);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  static void SetUpTestSuite() {
    server_ = new Httpd(HttpdOptions{});
    const std::string etc = server_->root() + "/etc";
    Httpd::write_file(server_->full_root() + "/etc/.html/denied.html", kBlockedPage);
    Httpd::write_file(server_->docroot() + "/index.html", kIndex);
    Httpd::write_file(etc + "/sites.xml", "<sites>\n\t<site_id>default</site_id>\n</sites>\n");
    Httpd::write_file(etc + "/sites/default/site.xml",
                      "<site>\n\t<operation_mode>protection</operation_mode>\n</site>\n");
    fs::create_directories(etc + "/filters");
    fs::copy_file(source_path(kCorpus), etc + "/filters/site_default.conf");
    rules_xml_ = etc + "/sites/default/rules.xml";
    std::string out;
    ASSERT_EQ(run(std::string(RULECONV_PATH) + " '" + etc + "/filters/site_default.conf' '" + rules_xml_ + "'", &out),
              0)
        << out;
    ASSERT_EQ(run(std::string(BWCOMPILE_PATH) + " --report '" + rules_xml_ + "'", &report_), 0) << report_;
    ASSERT_EQ(run(BWCOMPILE_PATH, &out), 0) << out;
    std::string why;
    ASSERT_TRUE(server_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  static HttpResponse get(const std::string& target) {
    return bw::test::http_raw(server_->port(), bw::test::build_request("GET", target, {{"Host", "127.0.0.1"}}));
  }

  // One column of the attack log's rows matching `where` (one text bound).
  static std::vector<std::string> log_column(const std::string& column, const std::string& where,
                                             const std::string& value) {
    std::vector<std::string> rows;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2((server_->full_root() + "/log/Brakewell_db.bwb").c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) == SQLITE_OK) {
      sqlite3_stmt* st = nullptr;
      const std::string sql = "SELECT " + column + " FROM log WHERE " + where;
      if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, value.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW) {
          const unsigned char* t = sqlite3_column_text(st, 0);
          rows.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
        }
      }
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return rows;
  }

  static inline Httpd* server_ = nullptr;
  static inline std::string rules_xml_;
  static inline std::string report_;
};

TEST_F(LegacyCorpusHttpd, EveryRuleCompilesAndOnlyTheNulRulesStayUntranslated) {
  EXPECT_NE(report_.find(rules_xml_ + ": 738 rule(s) compiled; 49 keyword(s) translated, 2 not translated, 0 not "
                                      "compiling\n"),
            std::string::npos)
      << report_;
  for (const std::string& k : kNulKeywords)
    EXPECT_NE(report_.find("primary_search/keyword: '" + k + "': NUL byte"), std::string::npos) << k << "\n" << report_;
  EXPECT_EQ(report_.find("does not compile"), std::string::npos) << report_;
}

TEST_F(LegacyCorpusHttpd, EveryByteEscapeRuleStopsTheBytesItNames) {
  std::map<std::string, std::string> actions;
  for (const auto& [keyword, action] : keywords_and_actions(rules_xml_))
    if (keyword.find("\\x") != std::string::npos && !kNulKeywords.count(keyword)) actions[keyword] = action;
  ASSERT_EQ(actions.size(), std::size(kByteEscapeRequests));

  for (const ByteEscapeRequest& c : kByteEscapeRequests) {
    const std::string what = std::string("'") + c.keyword + "' with " + c.target;
    ASSERT_EQ(actions.count(c.keyword), 1u) << what << ": no such rule in the converted file";
    const std::string pattern = translate_legacy_regex(c.keyword).pattern;
    HttpResponse r = get(c.target);
    if (actions[c.keyword] == "pass") {
      // A log,pass rule logs its match and lets evaluation go on.
      EXPECT_FALSE(log_column("reference_id", "policy='Pass' AND matched_pattern=?", pattern).empty()) << what;
      continue;
    }
    EXPECT_EQ(r.status, 403) << what << "\n" << r.status_line;
    const size_t ref = r.body.find("BLOCKED ref ");
    ASSERT_NE(ref, std::string::npos) << what << "\n" << r.raw.substr(0, 300);
    const std::string reference_id = r.body.substr(ref + 12, 19);
    const std::string stopped_by = c.shadowed_by ? translate_legacy_regex(c.shadowed_by).pattern : pattern;
    EXPECT_EQ(log_column("matched_pattern", "reference_id=?", reference_id), std::vector<std::string>{stopped_by})
        << what;
    // Whichever rule stopped it, this one matches the text the engine saw.
    const std::vector<std::string> text = log_column("text", "reference_id=?", reference_id);
    ASSERT_EQ(text.size(), 1u) << what;
    EXPECT_TRUE(engine_matches(pattern, text[0])) << what << ": '" << pattern << "' on '" << text[0] << "'";
  }
}

TEST_F(LegacyCorpusHttpd, OrdinaryRequestPasses) {
  HttpResponse r = get("/index.html?q=hello%20world&page=2&sort=name&id=5&lang=en");
  EXPECT_EQ(r.status, 200) << r.status_line;
  EXPECT_EQ(r.body, kIndex);
}

}  // namespace
}  // namespace bw::compiler_test
