// Regular-expression and XML functions bound by name at load time.
//
// Pattern matching must use the C library's own POSIX regex functions, even
// when the server process carries other implementations under the same
// names, and the XML functions come from the libxml2 file installed under
// the product's root ("<root>/contrib/libXML2.so.2"), which the module does
// not need at link time. Two load-time initialisers open both libraries and
// look the functions up; everything else in the engine calls the wrappers
// below. A wrapper whose function could not be bound reports failure
// (a compile error, no match, a null pointer) and never calls through a null
// pointer. Patterns compiled at load time and matched at request time go
// through the same pointers, so a pattern is always released by the library
// that compiled it.
//
// The two server-interface helpers that belong with these wrappers
// (header lookup and writing a page to the client) are in server_io.h.
#pragma once

#include <regex.h>

#include <cstddef>

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

extern "C" {

typedef int (*regcomp_fn)(regex_t* preg, const char* regex, int cflags);
typedef int (*regexec_fn)(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch,
                          int eflags);
typedef size_t (*regerror_fn)(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size);
typedef void (*regfree_fn)(regex_t* preg);

typedef xmlDocPtr (*xmlParseMemory_fn)(const char* buffer, int size);
typedef xmlXPathContextPtr (*xmlXPathNewContext_fn)(xmlDocPtr doc);
typedef xmlXPathObjectPtr (*xmlXPathEvalExpression_fn)(const xmlChar* str, xmlXPathContextPtr ctxt);
typedef xmlChar* (*xmlNodeGetContent_fn)(const xmlNode* cur);
typedef void (*xmlXPathFreeContext_fn)(xmlXPathContextPtr ctxt);
typedef void (*xmlXPathFreeObject_fn)(xmlXPathObjectPtr obj);
typedef void (*xmlFreeDoc_fn)(xmlDocPtr cur);
typedef void (*xmlFree_fn)(void* mem);

// Bound functions; null when the look-up failed. Set at load time, only
// read afterwards.
extern regcomp_fn regcomp_orig;
extern regexec_fn regexec_orig;
extern regerror_fn regerror_orig;
extern regfree_fn regfree_orig;
extern xmlParseMemory_fn xmlParseMemory_orig;
extern xmlXPathNewContext_fn xmlXPathNewContext_orig;
extern xmlXPathEvalExpression_fn xmlXPathEvalExpression_orig;
extern xmlNodeGetContent_fn xmlNodeGetContent_orig;
extern xmlXPathFreeContext_fn xmlXPathFreeContext_orig;
extern xmlXPathFreeObject_fn xmlXPathFreeObject_orig;
extern xmlFreeDoc_fn xmlFreeDoc_orig;
extern xmlFree_fn xmlFree_orig;  // the function read from libxml2's xmlFree variable

// Unbound: REG_ESPACE.
int regcomp_velmont(regex_t* preg, const char* regex, int cflags);
// Unbound: REG_NOMATCH.
int regexec_velmont(const regex_t* preg, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags);
// Unbound: a fixed explanation, truncated to errbuf_size.
size_t regerror_velmont(int errcode, const regex_t* preg, char* errbuf, size_t errbuf_size);
void regfree_velmont(regex_t* preg);

// Unbound: null or nothing.
xmlDocPtr velmont_xmlParseMemory(const char* buffer, int size);
xmlXPathContextPtr velmont_xmlXPathNewContext(xmlDocPtr doc);
xmlXPathObjectPtr velmont_xmlXPathEvalExpression(const xmlChar* str, xmlXPathContextPtr ctxt);
xmlChar* velmont_xmlNodeGetContent(xmlNodePtr cur);
void velmont_xmlXPathFreeContext(xmlXPathContextPtr ctxt);
void velmont_xmlXPathFreeObject(xmlXPathObjectPtr obj);
void velmont_xmlFreeDoc(xmlDocPtr cur);
void velmont_xmlFree(void* mem);

// regexec_velmont under the name the inspection engine matches through.
int qm_ap_regexec(const regex_t* regex_rv, const char* string, size_t nmatch, regmatch_t* pmatch, int eflags);

}  // extern "C"

namespace bw::core {

// Opens `library` lazily and binds the four regex functions, reporting each
// failure on stderr. When the library cannot be opened the look-ups still
// run against the process's global scope. The load-time initialiser calls
// this once with "libc.so.6".
void bind_posix_regex(const char* library);

// Same for the eight libxml2 functions. The module's load-time initialiser
// calls it once, before the regex binding, with "<root>/contrib/libXML2.so.2";
// code linked outside the module calls it itself when it needs XML.
void bind_libxml2(const char* library);

}  // namespace bw::core
