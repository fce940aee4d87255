// ruleconv end to end: fixture filter files against the rules XML expected
// byte for byte, the command line's failures, the converter's limits and
// the real filter files of the corpus.
#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Runs the ruleconv binary whose path is BW_RULECONV as a shell command, with VELMONT_ROOT set and
// standard output and error redirected into files in a temporary directory. It then compares the
// exit status, both texts and the written rules file. Fixture locations come from the build macros
// BW_RULECONV_FIXTURES and BW_FILTER_FIXTURES. The output is checked in three ways: whole-file
// equality with expected.xml, substring searches for single elements, and a libxml2 XPath count of
// request_rule elements for the large corpus files.
const std::string kFixtures = BW_RULECONV_FIXTURES;

// A file that cannot be opened yields an empty string, which is how absent outputs show up in the
// comparisons.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// Creates a unique directory under /tmp and deletes it and everything in it when the object goes
// out of scope.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/bw_ruleconv_XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  // The path is single-quoted for the shell.
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Returns the full path, so tests can pass it straight to ruleconv and use it in expected
  // messages.
  std::string write(const std::string& name, const std::string& content) const {
    std::ofstream(file(name), std::ios::binary) << content;
    return file(name);
  }

 private:
  std::string path_;
};

struct Outcome {
  // The status stays -1 when the process did not exit normally, for example when a signal ended
  // it.
  int status = -1;
  std::string out;
  std::string err;
};

// Runs ruleconv with the given arguments and installation root.
Outcome ruleconv(const std::vector<std::string>& args, const std::string& root) {
  // This directory holds only the "out" and "err" capture files; it is removed once they have been
  // read on return.
  TempDir capture;
  std::string command = "VELMONT_ROOT='" + root + "' '" + BW_RULECONV + "'";
  // Each argument is single-quoted, so paths containing spaces reach the program as one word.
  for (const std::string& arg : args) command += " '" + arg + "'";
  command += " >'" + capture.file("out") + "' 2>'" + capture.file("err") + "'";
  Outcome run;
  int status = std::system(command.c_str());
  // std::system returns a wait status, so WIFEXITED and WEXITSTATUS extract the program's exit
  // code.
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_file(capture.file("out"));
  run.err = read_file(capture.file("err"));
  return run;
}

// Most tests use this installation root. The category test passes a directory that does not exist
// instead.
const std::string kRoot = kFixtures + "/root";

TEST(Ruleconv, FixturesConvertByteForByte) {
  struct Case {
    const char* name;
    std::string out;  // what ruleconv reports on standard output
  };
  const std::string includes = kFixtures + "/includes/";
  // Every fixture except "includes" converts silently.
  const std::vector<Case> cases = {
      {"plain", ""},
      {"sections", ""},
      {"locations", ""},
      {"keywords", ""},
      {"default_allow", ""},
      // An included file that is missing is skipped and the list goes on; a
      // list that is missing gives no rules.
      {"includes", "error init '" + includes + "gone.conf'\nerror open include '" + includes + "absent.txt'\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    std::string source = kFixtures + "/" + c.name + "/site.conf";
    // Each case writes into its own fresh directory, so one case's output file cannot satisfy
    // another case's comparison.
    Outcome run = ruleconv({source, dir.file("rules.xml")}, kRoot);
    EXPECT_EQ(run.status, 0) << c.name;
    EXPECT_EQ(run.err, "") << c.name;
    EXPECT_EQ(run.out, c.out) << c.name;
    EXPECT_EQ(read_file(dir.file("rules.xml")), read_file(kFixtures + "/" + c.name + "/expected.xml")) << c.name;
  }
}

TEST(Ruleconv, UsageNeedsTwoArguments) {
  // Both no arguments and one argument must print the usage text and exit with 1.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"only.conf"}}) {
    Outcome run = ruleconv(args, kRoot);
    EXPECT_EQ(run.status, 1);
    // The usage line names the program by the path it was run with.
    EXPECT_EQ(run.err, std::string("Usage: ") + BW_RULECONV + " <old_site_conf> <new_site_xml>\n");
  }
}

TEST(Ruleconv, OutputThatCannotBeCreatedFails) {
  TempDir dir;
  // The directory "missing" is never created, so opening the output fails with ENOENT and the
  // message carries that error text.
  std::string target = dir.file("missing/rules.xml");
  Outcome run = ruleconv({kFixtures + "/plain/site.conf", target}, kRoot);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "ruleconv: Can't open '" + target + "' for output: No such file or directory\n");
}

TEST(Ruleconv, MissingInputGivesAnEmptyRuleList) {
  TempDir dir;
  std::string source = dir.file("absent.conf");
  Outcome run = ruleconv({source, dir.file("rules.xml")}, kRoot);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "error init '" + source + "'\n");
  // The expected skeleton holds four empty lists and has no newline after the closing tag.
  EXPECT_EQ(read_file(dir.file("rules.xml")),
            "<velmont_rules>\n\t<request_rules>\n\t</request_rules>\n\t<response_rules>\n\t</response_rules>\n"
            "\t<server_mask_actions>\n\t</server_mask_actions>\n\t<upload_rules>\n\t</upload_rules>\n"
            "</velmont_rules>");
}

TEST(Ruleconv, MissingCategoryFileGivesSeverityZero) {
  TempDir dir;
  // The root points at a directory that does not exist, so categories.xml cannot be parsed. The
  // message appears twice, and the rules are still written.
  Outcome run = ruleconv({kFixtures + "/keywords/site.conf", dir.file("rules.xml")}, dir.file("root"));
  EXPECT_EQ(run.status, 0);
  std::string categories = dir.file("root") + "/webservice/categories.xml";
  EXPECT_EQ(run.err, "Can't parse '" + categories + "'\nCan't parse '" + categories + "'\n");
  std::string xml = read_file(dir.file("rules.xml"));
  // Without the category file the severity is not 4, but the subcategory id is still written.
  EXPECT_EQ(xml.find("<severity>4</severity>"), std::string::npos);
  EXPECT_NE(xml.find("<subcategory_id>950002</subcategory_id>"), std::string::npos);
}

// Keywords and category texts past 4095 bytes do not fit the rules XML:
// the rule is reported and skipped, and numbering goes on without it.
TEST(Ruleconv, TextsBeyondTheLimitsSkipTheRule) {
  TempDir dir;
  std::string main_file = dir.write("site.conf",
                                    "SecFilter first\n"
                                    "SecFilter " + std::string(4096, 'k') + "\n"
                                    "SecFilter " + std::string(4095, 'f') + "\n"
                                    "include list.txt\n"
                                    "SecFilter last\n");
  dir.write("list.txt", "include long.conf\n");
  std::string long_file = dir.write("long.conf", "### Section - " + std::string(5000, 't') + "\nSecFilter inside\n");
  Outcome run = ruleconv({main_file, dir.file("rules.xml")}, kRoot);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, main_file + ", line 2: keyword of 4096 bytes is longer than 4095, rule skipped\n" + long_file +
                         ", line 2: category of 5000 bytes is longer than 4095, rule skipped\n" + main_file +
                         ", line 5: category of 5000 bytes is longer than 4095, rule skipped\n");
  std::string xml = read_file(dir.file("rules.xml"));
  EXPECT_NE(xml.find("<rule_id>1</rule_id>"), std::string::npos);
  EXPECT_EQ(xml.find("<rule_id>2</rule_id>"), std::string::npos);
  EXPECT_NE(xml.find("<keyword>" + std::string(4095, 'f') + "</keyword>"), std::string::npos);
}

int count_rules(const std::string& path) {
  // XML_PARSE_NONET stops libxml2 from fetching anything over the network while parsing.
  xmlDoc* doc = xmlReadFile(path.c_str(), nullptr, XML_PARSE_NONET);
  // -1 means the file is missing or not well-formed XML, which can never equal an expected count.
  if (doc == nullptr) return -1;
  xmlXPathContext* context = xmlXPathNewContext(doc);
  xmlXPathObject* result =
      xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>("/velmont_rules/request_rules/request_rule"), context);
  // An expression that selects nothing gives 0, not -1.
  int count = result != nullptr && result->nodesetval != nullptr ? result->nodesetval->nodeNr : 0;
  xmlXPathFreeObject(result);
  xmlXPathFreeContext(context);
  xmlFreeDoc(doc);
  return count;
}

TEST(Ruleconv, CorpusFilesConvertToWellFormedXml) {
  struct Case {
    const char* file;
    int rules;
  };
  const std::vector<Case> cases = {
      {"pfsense-snortmodsec-rules.txt", 936},
      {"pfsense-snortmodsec-rules.nochain.txt", 738},
      {"fedora-mod_security-1.9.4.conf", 17},
  };
  for (const Case& c : cases) {
    TempDir dir;
    Outcome run = ruleconv({std::string(BW_FILTER_FIXTURES) + "/" + c.file, dir.file("rules.xml")}, kRoot);
    EXPECT_EQ(run.status, 0) << c.file;
    // Counting rules with a real XML parser checks both that the output is well-formed and that no
    // rule was lost.
    EXPECT_EQ(count_rules(dir.file("rules.xml")), c.rules) << c.file;
  }
}

}  // namespace
