// Binds libxml2 from the product's root while httpd loads bw_engine.so.
//
// Only the module does this at load time: a program or unit test that links
// the engine's logic has no installation root and binds libxml2 itself
// (bw::core::bind_libxml2) when it needs XML. Priority 101 runs this before
// the regex binding of late_binding.cpp.
#include "engine/core/late_binding.h"
#include "engine/core/velmont_paths.h"

namespace {

int xml_binding_pending = 1;

__attribute__((constructor(101))) void bind_libxml2_at_load() {
  if (!xml_binding_pending) return;
  xml_binding_pending = 0;
  bw::core::bind_libxml2(bw::root_path("contrib/libXML2.so.2").c_str());
}

}  // namespace
