// Load-time binding of the C library's regex functions and of libxml2.
//
// Both initialisers run while the dynamic loader maps bw_engine.so (libxml2
// first, from late_binding_load.cpp), before httpd registers the module's
// hooks, and again whenever httpd unloads and reloads the module on a
// restart. Failures are reported on stderr, which httpd sends to its error
// log, and never stop the load.
#include "engine/core/late_binding.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "engine/inspection/regex_screen.h"


extern "C" {

regcomp_fn regcomp_orig = nullptr;
regexec_fn regexec_orig = nullptr;
regerror_fn regerror_orig = nullptr;
regfree_fn regfree_orig = nullptr;
xmlParseMemory_fn xmlParseMemory_orig = nullptr;
xmlXPathNewContext_fn xmlXPathNewContext_orig = nullptr;
xmlXPathEvalExpression_fn xmlXPathEvalExpression_orig = nullptr;
xmlNodeGetContent_fn xmlNodeGetContent_orig = nullptr;
xmlXPathFreeContext_fn xmlXPathFreeContext_orig = nullptr;
xmlXPathFreeObject_fn xmlXPathFreeObject_orig = nullptr;
xmlFreeDoc_fn xmlFreeDoc_orig = nullptr;
xmlFree_fn xmlFree_orig = nullptr;

}  // extern "C"

namespace bw::core {
namespace {

const char* loader_error() {
  const char* text = dlerror();
  return text != nullptr ? text : "unknown error";
}

void* open_library(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY);
  if (handle == nullptr) {
    std::fprintf(stderr, "Can't dlopen '%s' - '%s'\n", library, loader_error());
    std::fflush(stderr);
  }
  dlerror();
  return handle;
}

// A null handle is RTLD_DEFAULT here: the process's global scope is searched.
template <typename Fn>
void bind(void* handle, const char* name, Fn* slot) {
  void* found = dlsym(handle, name);
  const char* error = dlerror();
  if (error != nullptr) {
    std::fprintf(stderr, "Can't get dlsym for '%s' - '%s'\n", name, error);
    std::fflush(stderr);
    found = nullptr;
  }
  *slot = reinterpret_cast<Fn>(found);
}

}  // namespace

void bind_posix_regex(const char* library) {
  void* handle = open_library(library);
  bind(handle, "regcomp", &regcomp_orig);
  bind(handle, "regexec", &regexec_orig);
  bind(handle, "regerror", &regerror_orig);
  bind(handle, "regfree", &regfree_orig);
}

void bind_libxml2(const char* library) {
  void* handle = open_library(library);
  bind(handle, "xmlParseMemory", &xmlParseMemory_orig);
  bind(handle, "xmlXPathNewContext", &xmlXPathNewContext_orig);
  bind(handle, "xmlXPathEvalExpression", &xmlXPathEvalExpression_orig);
  bind(handle, "xmlNodeGetContent", &xmlNodeGetContent_orig);
  bind(handle, "xmlXPathFreeContext", &xmlXPathFreeContext_orig);
  bind(handle, "xmlXPathFreeObject", &xmlXPathFreeObject_orig);
  bind(handle, "xmlFreeDoc", &xmlFreeDoc_orig);
  // libxml2 exports xmlFree as a variable holding its deallocator.
  void* free_variable = nullptr;
  bind(handle, "xmlFree", &free_variable);
  xmlFree_orig = free_variable != nullptr ? *static_cast<xmlFree_fn*>(free_variable) : nullptr;
}

namespace {

// The C library's regex functions are bound wherever this file is linked, so
// code and tests outside the module compile and match patterns the same way.
// libxml2 is bound at load time by the module alone (late_binding_load.cpp).
int regex_binding_pending = 1;

__attribute__((constructor(102))) void bind_posix_regex_at_load() {
  if (!regex_binding_pending) return;
  regex_binding_pending = 0;
  bind_posix_regex("libc.so.6");
}

}  // namespace
}  // namespace bw::core

extern "C" {

int regcomp_velmont(regex_t* preg, const char* regex, int cflags) {
  return regcomp_orig != nullptr ? regcomp_orig(preg, regex, cflags) : REG_ESPACE;
}

int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags) {
  // A text the pattern's screen rules out is answered without the C
  // library's matcher, which costs far more (regex_screen.h).
  if (eflags == 0 && !bw::inspection::regex_may_match(preg, string)) return REG_NOMATCH;
  return regexec_orig != nullptr ? regexec_orig(preg, string, nmatch, pmatch, eflags) : REG_NOMATCH;
}

size_t regerror_velmont(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size) {
  if (regerror_orig != nullptr) return regerror_orig(errcode, preg, errbuf, errbuf_size);
  static const char kUnbound[] = "regular expressions unavailable";
  if (errbuf != nullptr && errbuf_size > 0) {
    std::size_t n = std::min(errbuf_size - 1, sizeof kUnbound - 1);
    std::memcpy(errbuf, kUnbound, n);
    errbuf[n] = '\0';
  }
  return sizeof kUnbound;
}

void regfree_velmont(regex_t* preg) {
  if (regfree_orig != nullptr) regfree_orig(preg);
}

xmlDocPtr velmont_xmlParseMemory(const char* buffer, int size) {
  return xmlParseMemory_orig != nullptr ? xmlParseMemory_orig(buffer, size) : nullptr;
}

xmlXPathContextPtr velmont_xmlXPathNewContext(xmlDocPtr doc) {
  return xmlXPathNewContext_orig != nullptr ? xmlXPathNewContext_orig(doc) : nullptr;
}

xmlXPathObjectPtr velmont_xmlXPathEvalExpression(const xmlChar* str, xmlXPathContextPtr ctxt) {
  return xmlXPathEvalExpression_orig != nullptr ? xmlXPathEvalExpression_orig(str, ctxt) : nullptr;
}

xmlChar* velmont_xmlNodeGetContent(xmlNodePtr cur) {
  return xmlNodeGetContent_orig != nullptr ? xmlNodeGetContent_orig(cur) : nullptr;
}

void velmont_xmlXPathFreeContext(xmlXPathContextPtr ctxt) {
  if (xmlXPathFreeContext_orig != nullptr) xmlXPathFreeContext_orig(ctxt);
}

void velmont_xmlXPathFreeObject(xmlXPathObjectPtr obj) {
  if (xmlXPathFreeObject_orig != nullptr) xmlXPathFreeObject_orig(obj);
}

void velmont_xmlFreeDoc(xmlDocPtr cur) {
  if (xmlFreeDoc_orig != nullptr) xmlFreeDoc_orig(cur);
}

void velmont_xmlFree(void* mem) {
  if (xmlFree_orig != nullptr) xmlFree_orig(mem);
}

int qm_ap_regexec(const regex_t* regex_rv, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags) {
  return regexec_velmont(regex_rv, string, nmatch, pmatch, eflags);
}

}  // extern "C"
