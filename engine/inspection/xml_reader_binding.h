// libxml2's option-taking parser, bound by name like the other libxml2
// functions (engine/core/late_binding.h).
//
// Request bodies are hostile input. The plain parse-from-memory call takes
// its entity and DTD handling from process-wide defaults that any other
// library in the server may change; the option-taking call fixes them per
// parse: no network, no external DTD, entity references left unexpanded,
// and libxml2's built-in limits on depth and entity amplification in force.
#pragma once

#include <libxml/parser.h>

extern "C" {

typedef xmlDocPtr (*xmlReadMemory_fn)(const char* buffer, int size, const char* URL, const char* encoding,
                                      int options);

// Null when the look-up failed.
extern xmlReadMemory_fn xmlReadMemory_orig;

// Unbound: null (no document).
xmlDocPtr velmont_xmlReadMemory(const char* buffer, int size, const char* URL, const char* encoding, int options);

}  // extern "C"

namespace bw::inspection {

// Binds xmlReadMemory from `library` (the global scope when it cannot be
// opened; the core binding reports the unopened file), reporting a failed
// look-up on stderr. The module runs it once at load time with
// "<root>/contrib/libXML2.so.2"; code linked outside the module calls it.
void bind_libxml2_reader(const char* library);

}  // namespace bw::inspection
