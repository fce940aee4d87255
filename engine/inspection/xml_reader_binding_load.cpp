// Binds xmlReadMemory from the product's root while httpd loads
// bw_engine.so, after the core's libxml2 and regex bindings (priorities 101
// and 102). Code linked outside the module binds it itself.
#include "engine/core/velmont_paths.h"
#include "engine/inspection/xml_reader_binding.h"

namespace {

int reader_binding_pending = 1;

__attribute__((constructor(103))) void bind_libxml2_reader_at_load() {
  if (!reader_binding_pending) return;
  reader_binding_pending = 0;
  bw::inspection::bind_libxml2_reader(bw::root_path("contrib/libXML2.so.2").c_str());
}

}  // namespace
