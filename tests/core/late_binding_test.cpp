// The late-bound regex and libxml2 wrappers: forwarding to what was bound,
// failing safely when nothing was, and the load-time messages.
#include "engine/core/late_binding.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

namespace {

// A fixed multiarch path, so the libxml2 tests need this file on the test machine.
const char* const kSystemLibxml2 = "/usr/lib/x86_64-linux-gnu/libxml2.so.2";

TEST(LateBinding, RegexGoesThroughTheCLibrary) {
  bw::core::bind_posix_regex("libc.so.6");
  // After binding, the wrapper's pointer must be the process's own regcomp, so every regex call
  // below goes to the C library.
  ASSERT_EQ(regcomp_orig, reinterpret_cast<regcomp_fn>(dlsym(RTLD_DEFAULT, "regcomp")));

  regex_t re;
  // Matches "select" or "selext", then whitespace, then a literal '*', in any case.
  ASSERT_EQ(0, regcomp_velmont(&re, "se(l|x)ect[[:space:]]+\\*", REG_EXTENDED | REG_ICASE));
  regmatch_t m[1];
  ASSERT_EQ(0, qm_ap_regexec(&re, "id=1 UNION SELECT  * from t", 1, m, 0));
  // Traced on "id=1 UNION SELECT  * from t": 'S' is at offset 11 and '*' at 19, and rm_eo is one
  // past the match, so the span is 11 to 20.
  EXPECT_EQ(11, m[0].rm_so);
  EXPECT_EQ(20, m[0].rm_eo);
  // "selecting" has no whitespace-then-'*' tail; nmatch 0 with a null array asks only whether it
  // matches.
  EXPECT_EQ(REG_NOMATCH, regexec_velmont(&re, "selecting", 0, nullptr, 0));
  regfree_velmont(&re);

  regex_t bad;
  int rc = regcomp_velmont(&bad, "(unclosed", REG_EXTENDED);
  ASSERT_NE(0, rc);
  char text[128];
  // regerror returns the size including the terminator, so any real message gives more than 1.
  EXPECT_GT(regerror_velmont(rc, &bad, text, sizeof text), 1u);
  EXPECT_GT(std::string(text).size(), 0u);
}

// All twelve pointers are nulled. Only the four regex ones are saved and restored, and the libxml2
// ones stay null until the next test binds them again.
TEST(LateBinding, UnboundWrappersReportFailureWithoutCalling) {
  auto saved_comp = regcomp_orig;
  auto saved_exec = regexec_orig;
  auto saved_err = regerror_orig;
  auto saved_free = regfree_orig;
  regcomp_orig = nullptr;
  regexec_orig = nullptr;
  regerror_orig = nullptr;
  regfree_orig = nullptr;
  xmlParseMemory_orig = nullptr;
  xmlXPathNewContext_orig = nullptr;
  xmlXPathEvalExpression_orig = nullptr;
  xmlNodeGetContent_orig = nullptr;
  xmlXPathFreeContext_orig = nullptr;
  xmlXPathFreeObject_orig = nullptr;
  xmlFreeDoc_orig = nullptr;
  xmlFree_orig = nullptr;

  regex_t re{};
  // With nothing bound, compiling reports a nonzero code and matching reports REG_NOMATCH.
  EXPECT_NE(0, regcomp_velmont(&re, "a", REG_EXTENDED));
  EXPECT_EQ(REG_NOMATCH, regexec_velmont(&re, "a", 0, nullptr, 0));
  EXPECT_EQ(REG_NOMATCH, qm_ap_regexec(&re, "a", 0, nullptr, 0));
  char small[8];
  // An 8-byte buffer is too small for the message: the return is the full length, and the buffer
  // holds 7 characters plus NUL.
  size_t needed = regerror_velmont(REG_ESPACE, &re, small, sizeof small);
  EXPECT_GT(needed, sizeof small);               // full length reported, like regerror
  EXPECT_EQ(std::string(small).size(), sizeof small - 1);  // but truncated and terminated
  // A null buffer of size 0 still yields the needed length, as regerror does.
  EXPECT_GT(regerror_velmont(REG_ESPACE, &re, nullptr, 0), 0u);
  regfree_velmont(&re);

  const char doc[] = "<a/>";
  // sizeof doc - 1 leaves the NUL out of the length passed to the parser.
  EXPECT_EQ(nullptr, velmont_xmlParseMemory(doc, sizeof doc - 1));
  EXPECT_EQ(nullptr, velmont_xmlXPathNewContext(nullptr));
  EXPECT_EQ(nullptr, velmont_xmlXPathEvalExpression(BAD_CAST "//a", nullptr));
  EXPECT_EQ(nullptr, velmont_xmlNodeGetContent(nullptr));
  // The free wrappers must return quietly on null when unbound.
  velmont_xmlXPathFreeContext(nullptr);
  velmont_xmlXPathFreeObject(nullptr);
  velmont_xmlFreeDoc(nullptr);
  velmont_xmlFree(nullptr);

  // Restored so later tests in the process can still use the regex wrappers.
  regcomp_orig = saved_comp;
  regexec_orig = saved_exec;
  regerror_orig = saved_err;
  regfree_orig = saved_free;
}

TEST(LateBinding, Libxml2FromItsFileParsesAndFrees) {
  testing::internal::CaptureStderr();
  bw::core::bind_libxml2(kSystemLibxml2);
  // Binding from an existing file writes nothing to stderr.
  EXPECT_EQ("", testing::internal::GetCapturedStderr());

  const char xml[] = "<order><item>pen</item><item>ink</item></order>";
  xmlDocPtr doc = velmont_xmlParseMemory(xml, sizeof xml - 1);
  ASSERT_NE(nullptr, doc);
  xmlXPathContextPtr ctx = velmont_xmlXPathNewContext(doc);
  ASSERT_NE(nullptr, ctx);
  xmlXPathObjectPtr found = velmont_xmlXPathEvalExpression(BAD_CAST "//item", ctx);
  ASSERT_NE(nullptr, found);
  ASSERT_NE(nullptr, found->nodesetval);
  ASSERT_EQ(2, found->nodesetval->nodeNr);
  std::string joined;
  for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
    xmlChar* text = velmont_xmlNodeGetContent(found->nodesetval->nodeTab[i]);
    joined += reinterpret_cast<const char*>(text);
    velmont_xmlFree(text);  // calls the deallocator, not the variable holding it
  }
  EXPECT_EQ("penink", joined);
  // The object goes first, then the context, and the document last, since both were made from it.
  velmont_xmlXPathFreeObject(found);
  velmont_xmlXPathFreeContext(ctx);
  velmont_xmlFreeDoc(doc);

  const char broken[] = "<order><item>";
  // An unterminated document fails to parse and gives null.
  EXPECT_EQ(nullptr, velmont_xmlParseMemory(broken, sizeof broken - 1));
}

TEST(LateBinding, MissingLibxml2FileIsReportedPerFunction) {
  // The test process has no libxml2 in its global scope, so no fallback.
  ASSERT_EQ(nullptr, dlsym(RTLD_DEFAULT, "xmlXPathNewContext"));
  testing::internal::CaptureStderr();
  bw::core::bind_libxml2("/nonexistent/contrib/libXML2.so.2");
  std::string err = testing::internal::GetCapturedStderr();

  // find returning 0 means the dlopen failure is the first line printed.
  EXPECT_EQ(0u, err.find("Can't dlopen '/nonexistent/contrib/libXML2.so.2' - '")) << err;
  // Advancing `at` past each hit checks that the dlsym messages come in this order, one per
  // wrapped function.
  size_t at = 0;
  for (const char* name : {"xmlParseMemory", "xmlXPathNewContext", "xmlXPathEvalExpression", "xmlNodeGetContent",
                           "xmlXPathFreeContext", "xmlXPathFreeObject", "xmlFreeDoc", "xmlFree"}) {
    size_t next = err.find(std::string("Can't get dlsym for '") + name + "' - '", at);
    ASSERT_NE(std::string::npos, next) << name << " in\n" << err;
    at = next + 1;
  }
  // After a failed bind the pointers stay null, so the wrapper returns null without calling
  // anything.
  EXPECT_EQ(nullptr, xmlParseMemory_orig);
  EXPECT_EQ(nullptr, xmlFree_orig);  // never read through a missing variable
  EXPECT_EQ(nullptr, velmont_xmlParseMemory("<a/>", 4));
}

}  // namespace
