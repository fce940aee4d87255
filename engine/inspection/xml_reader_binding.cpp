// Binding of xmlReadMemory by name; see xml_reader_binding.h.
#include "engine/inspection/xml_reader_binding.h"

#include <dlfcn.h>

#include <cstdio>

extern "C" {
xmlReadMemory_fn xmlReadMemory_orig = nullptr;
}

namespace bw::inspection {

void bind_libxml2_reader(const char* library) {
  // A library that cannot be opened was already reported by the core's
  // binding of the same file.
  void* handle = dlopen(library, RTLD_LAZY);
  dlerror();
  // A null handle searches the process's global scope.
  void* found = dlsym(handle, "xmlReadMemory");
  if (const char* error = dlerror(); error != nullptr) {
    std::fprintf(stderr, "Can't get dlsym for '%s' - '%s'\n", "xmlReadMemory", error);
    std::fflush(stderr);
    found = nullptr;
  }
  xmlReadMemory_orig = reinterpret_cast<xmlReadMemory_fn>(found);
}

}  // namespace bw::inspection

extern "C" xmlDocPtr velmont_xmlReadMemory(const char* buffer, int size, const char* URL, const char* encoding,
                                           int options) {
  return xmlReadMemory_orig != nullptr ? xmlReadMemory_orig(buffer, size, URL, encoding, options) : nullptr;
}
