// Translation inside a compile: which rules XML is read as the earlier
// dialect, what is compiled, what is flagged, and what `bwcompile --report`
// and the compile summary say about it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>

#include "compiler_test_support.h"
#include "tools/bwcompile/rules_xml.h"

namespace bw::compiler_test {
namespace {

using namespace bw::compiler;

// Locations body given to every generated request_rule; the first test shows it expands into two
// engine searches per rule, both with the same translated pattern.
const std::string kRecommended = "<location_alias>RECOMMENDED</location_alias>";

// Builds a rules document from one request_rule per keyword and splices root attributes in right
// after the "<velmont_rules" tag name by cutting that prefix off the rules_xml output, so that
// output must start with it. For example, " regex=\"posix\"" yields "<velmont_rules
// regex=\"posix\"" followed by the rest of the document, and an empty string leaves it unchanged.
std::string rules_with_root(const std::string& root_attrs, const std::vector<std::string>& keywords) {
  std::string rules;
  for (const std::string& k : keywords) rules += request_rule(k, kRecommended);
  std::string xml = rules_xml(rules);
  return "<velmont_rules" + root_attrs + xml.substr(std::string("<velmont_rules").size());
}

// Keeps the rule set and the diagnostics of one read together, so a test can check what was
// compiled and what was reported.
struct Compiled {
  RuleSet rules;
  Diagnostics diag;
};

// Writes the XML to rules.xml in the directory and reads it back. Repeated calls on the same
// TempDir overwrite that file, so each result reflects only the XML just given.
Compiled compile(const TempDir& dir, const std::string& xml) {
  Compiled c;
  read_rules_xml(dir.write("rules.xml", xml), &c.rules, c.diag);
  return c;
}

// Joins lines with a trailing newline each, for readable assertion messages.
std::string all(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// A file without a regex attribute is read as the earlier dialect, so "\\x20" and "\\x3d" become
// bytes. "&amp;#60;" parses to "&#60;", which the keyword unescaping turns into "<", giving "<x=".
// Only two notes are expected because "union.+select" reads the same in both dialects and yields
// none.
TEST(KeywordTranslation, ConvertedFilesAreReadAsTheEarlierDialect) {
  TempDir dir;
  // ruleconv writes no mark; "&#60;" is its escape of "<".
  Compiled c = compile(dir, rules_with_root("", {"cat\\x20", "&amp;#60;x\\x3d", "union.+select"}));
  ASSERT_TRUE(c.diag.ok()) << all(c.diag.errors());
  ASSERT_EQ(c.rules.request.size(), 3u);
  EXPECT_EQ(c.rules.request[0].searches[0].pattern, "cat ");
  EXPECT_EQ(c.rules.request[0].searches[1].pattern, "cat ");  // RECOMMENDED gives two searches
  EXPECT_EQ(c.rules.request[1].searches[0].pattern, "<x=");
  EXPECT_EQ(c.rules.request[2].searches[0].pattern, "union.+select");
  // One note per keyword, not per engine search.
  ASSERT_EQ(c.diag.keyword_notes().size(), 2u);
  EXPECT_EQ(c.diag.keyword_notes()[0].keyword, "cat\\x20");
  EXPECT_NE(c.diag.keyword_notes()[0].where.find("request_rule 7: primary_search/keyword"), std::string::npos);
  EXPECT_TRUE(c.diag.warnings().empty()) << all(c.diag.warnings());
}

// A regex="posix" root switches translation off, so escapes stay as written and no keyword notes
// are made. Reusing the directory rewrites rules.xml for each later compile.
TEST(KeywordTranslation, PosixMarkedFilesAreTakenAsWritten) {
  TempDir dir;
  Compiled c = compile(dir, rules_with_root(" regex=\"posix\"", {"cat\\x20", "[\\.]"}));
  ASSERT_TRUE(c.diag.ok()) << all(c.diag.errors());
  EXPECT_EQ(c.rules.request[0].searches[0].pattern, "cat\\x20");
  EXPECT_EQ(c.rules.request[1].searches[0].pattern, "[\\.]");
  EXPECT_TRUE(c.diag.keyword_notes().empty());

  // An explicit regex="legacy" behaves like a file with no mark.
  Compiled legacy = compile(dir, rules_with_root(" regex=\"legacy\"", {"cat\\x20"}));
  EXPECT_EQ(legacy.rules.request[0].searches[0].pattern, "cat ");

  // Any value other than legacy or posix is a single error that quotes the value found.
  Compiled bad = compile(dir, rules_with_root(" regex=\"perl\"", {"a"}));
  ASSERT_EQ(bad.diag.errors().size(), 1u);
  EXPECT_NE(bad.diag.errors()[0].find("@regex: expected legacy or posix, found 'perl'"), std::string::npos);
}

// One keyword has no POSIX form and the other translates after its "!" prefix is removed. Exactly
// one warning is expected, for the lazy keyword; offset 3 in "a.*?b\\x20" is the "?" after "a.*".
TEST(KeywordTranslation, UntranslatableKeywordIsWrittenUnchangedAndFlagged) {
  TempDir dir;
  // An inverted legacy keyword: the "!" mark goes before translation.
  std::string inverted = "\t\t<request_rule>\n\t\t\t<rule_id>9</rule_id>\n\t\t\t<action>deny</action>\n"
                         "\t\t\t<primary_search>\n\t\t\t\t<keyword>!^GET\\x20</keyword>\n"
                         "\t\t\t\t<inverse>true</inverse>\n\t\t\t\t<locations>" + kRecommended +
                         "</locations>\n\t\t\t</primary_search>\n\t\t</request_rule>\n";
  // The C library happens to compile a lazy quantifier, so the file still compiles.
  Compiled c = compile(dir, rules_xml(request_rule("a.*?b\\x20", kRecommended) + inverted));
  ASSERT_TRUE(c.diag.ok()) << all(c.diag.errors());
  EXPECT_EQ(c.rules.request[0].searches[0].pattern, "a.*?b\\x20");
  EXPECT_EQ(c.rules.request[1].searches[0].pattern, "^GET ");
  ASSERT_EQ(c.diag.warnings().size(), 1u);
  EXPECT_NE(c.diag.warnings()[0].find("request_rule 7: primary_search/keyword: pattern 'a.*?b\\x20' has no POSIX "
                                      "equivalent (lazy quantifier at offset 3); written unchanged"),
            std::string::npos)
      << c.diag.warnings()[0];
}

// "a(\\x20" translates to "a( ", which does not compile, so the compile fails with one error. That
// single keyword yields two notes, and the second has the not_compiling kind.
TEST(KeywordTranslation, KeywordThatDoesNotCompileIsAnErrorAndNoted) {
  TempDir dir;
  Compiled c = compile(dir, rules_xml(request_rule("a(\\x20", kRecommended)));
  ASSERT_EQ(c.diag.errors().size(), 1u);
  EXPECT_NE(c.diag.errors()[0].find("pattern 'a( ' does not compile"), std::string::npos) << c.diag.errors()[0];
  ASSERT_EQ(c.diag.keyword_notes().size(), 2u);
  EXPECT_EQ(c.diag.keyword_notes()[1].kind, KeywordNote::Kind::not_compiling);
}

// Exit status and the two output streams of bwcompile.
struct ToolRun {
  // Exit code of the tool, or -1 when it did not exit normally, for example when killed by a
  // signal.
  int status;
  std::string out;
  std::string err;
};

// Runs the built tool through the shell with stderr redirected to a file in the directory and
// stdout read through the pipe. The arguments are pasted into the command line as given.
ToolRun bwcompile(const TempDir& dir, const std::string& args) {
  const std::string err_file = dir.path("stderr.txt");
  FILE* p = ::popen((std::string(BWCOMPILE_PATH) + " " + args + " 2>" + err_file).c_str(), "r");
  ToolRun r;
  char buf[4096];
  // Reads stdout in chunks until fread returns 0 at end of stream.
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
  const int status = ::pclose(p);
  // pclose returns a wait status, so the exit code is decoded with the wait macros.
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // stderr is read only after pclose, once the process has finished writing the file.
  r.err = dir.read("stderr.txt");
  return r;
}

// Three rules are compiled: one keyword is translated, with the newline byte shown as <0a>; one is
// flagged for \b at offset 0; and "plain" is unchanged and not listed. Untranslated keywords still
// give exit status 0.
TEST(KeywordReport, ListsTranslatedUntranslatedAndNotCompilingKeywords) {
  TempDir dir;
  const std::string path =
      dir.write("rules.xml", rules_xml(request_rule("/campus\\?\\x0a", kRecommended) +
                                       request_rule("\\bx\\b", kRecommended) + request_rule("plain", kRecommended)));
  ToolRun ok = bwcompile(dir, "--report " + path);
  EXPECT_EQ(ok.status, 0) << ok.err;
  EXPECT_EQ(ok.out,
            "translated: " + path + ": request_rule 7: primary_search/keyword: '/campus\\?\\x0a' -> '/campus\\?<0a>'\n"
            "not translated: " + path + ": request_rule 7: primary_search/keyword: '\\bx\\b': word boundary \\b at "
            "offset 0\n" + path + ": 3 rule(s) compiled; 1 keyword(s) translated, 1 not translated, 0 not compiling\n" +
            path + ": 0 of 3 request rule(s) run on every request; the prefilter rules the others out when their texts "
            "lack what the patterns require\n");

  // Overwrites the same path, so path now names a file whose keyword turns into "x (", which does
  // not compile. The report lists it, an error goes to stderr, and the status is 1.
  dir.write("rules.xml", rules_xml(request_rule("x\\x20(", kRecommended)));
  ToolRun bad = bwcompile(dir, "--report " + path);
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("does not compile: " + path + ": request_rule 7: primary_search/keyword: 'x ('"),
            std::string::npos)
      << bad.out;
  EXPECT_NE(bad.err.find("error: "), std::string::npos) << bad.err;

  // A nonexistent input file also exits with status 1.
  ToolRun missing = bwcompile(dir, "--report " + dir.path("none.xml"));
  EXPECT_EQ(missing.status, 1);
}

// A rule runs on every request when nothing it requires can be looked for
// first: a detector, or a pattern without a literal.
TEST(KeywordReport, ListsTheRulesThePrefilterCannotSkip) {
  // Rules are numbered by their position in the file starting at 0. Rule 0 has a literal the
  // prefilter can look for and must not be listed, rule 1 has none, and rule 2 is a detector rule
  // with no keyword, which the report names by its subcategory.
  TempDir dir;
  const std::string detector =
      "\t\t<request_rule>\n\t\t\t<subcategory_id>BY-DETECTOR</subcategory_id>\n\t\t\t<action>deny</action>\n"
      "\t\t\t<primary_search>\n\t\t\t\t<detector>sql</detector>\n"
      "\t\t\t\t<locations><fixed_location>PARAMETERS_VALUES</fixed_location></locations>\n"
      "\t\t\t</primary_search>\n\t\t</request_rule>\n";
  const std::string path = dir.write(
      "rules.xml", rules_xml(request_rule("union[[:space:]]+select", kRecommended) +
                             request_rule("^[^/*]", kRecommended) + detector));
  ToolRun r = bwcompile(dir, "--report " + path);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("runs on every request: "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("(rule 1): its pattern requires no literal text: '^[^/*]'\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("BY-DETECTOR (rule 2): asks the sql detector\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("(rule 0)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(path + ": 2 of 3 request rule(s) run on every request"), std::string::npos) << r.out;
}

// A full compile, rather than --report, prints translation warnings and the count summary on
// stderr and still exits 0.
TEST(KeywordReport, CompileSummaryCountsTranslationsAndFlagsTheRest) {
  TempDir dir;
  // The sites list names one site, "default", whose directory holds its site.xml and rules.xml.
  dir.write("in/sites.xml", "<sites>\n\t<site_id>default</site_id>\n</sites>\n");
  dir.write("in/sites/default/site.xml", "<site>\n\t<operation_mode>protection</operation_mode>\n</site>\n");
  dir.write("in/sites/default/rules.xml", rules_xml(request_rule("ls\\x20-l", kRecommended) +
                                                   request_rule("\\bword\\b", kRecommended)));
  // The output directory is created before the run so the tool has somewhere to write.
  std::filesystem::create_directories(dir.path("out"));
  ToolRun r = bwcompile(dir, "-s " + dir.path("in/sites.xml") + " -d " + dir.path("in/sites") + " -o " + dir.path("out"));
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("warning: " + dir.path("in/sites/default/rules.xml") +
                       ": request_rule 7: primary_search/keyword: pattern '\\bword\\b' has no POSIX equivalent"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("1 keyword(s) translated from the earlier regex dialect; 1 with no POSIX equivalent written "
                       "unchanged"),
            std::string::npos)
      << r.err;
}

}  // namespace
}  // namespace bw::compiler_test
