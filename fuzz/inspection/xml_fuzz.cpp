// An XML request body: parsed with the engine's options (no network, no
// external DTD, no entity expansion), then searched as the XML locations
// search it, over every element and through a few expressions of the kinds
// profiles use, then released.
#include <regex.h>

#include <cstddef>
#include <cstdint>

#include "engine/core/late_binding.h"
#include "engine/inspection/xml_check.h"
#include "engine/logging/event_record.h"
#include "fuzz/support/fuzz_support.h"

namespace {

regex_t pattern;

constexpr const char* kExpressions[] = {
    "//*", "/*", "//item", "//*[@id]", "//text()", "//@*", "count(//*)", "//*[contains(., 'select')]",
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::fuzz::bind_engine_libraries();
  init_event_log(nullptr);
  if (regcomp_velmont(&pattern, "select|<script|etc/passwd", REG_EXTENDED | REG_ICASE) != 0) return 1;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1 << 20) return 0;
  if (xml_init(reinterpret_cast<const char*>(data), static_cast<int>(size)) == 1) {
    regmatch_t match;
    xml_check_all_nodes(&pattern, 1, &match, 0);
    for (const char* expression : kExpressions) xml_check_xpath(expression, &pattern, 1, &match, 0);
  }
  xml_fini();
  return 0;
}
