// Load-time binding of xmlReadMemory; see xml_reader_binding.h.
#include "engine/inspection/xml_reader_binding.h"

#include <dlfcn.h>

#include <cstdio>

#include "engine/core/velmont_paths.h"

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

namespace {

// After the core's own bindings (priorities 101 and 102).
__attribute__((constructor(103))) void bind_libxml2_reader_at_load() {
  static bool done = false;
  if (done) return;
  done = true;
  bind_libxml2_reader(root_path("contrib/libXML2.so.2").c_str());
}

}  // namespace
}  // namespace bw::inspection

extern "C" xmlDocPtr velmont_xmlReadMemory(const char* buffer, int size, const char* URL, const char* encoding,
                                           int options) {
  return xmlReadMemory_orig != nullptr ? xmlReadMemory_orig(buffer, size, URL, encoding, options) : nullptr;
}
