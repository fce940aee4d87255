// Feeds arbitrary bytes to the legacy configuration reader as a whole file.
// The reader must report and go on, never crash, leak or read past the image.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "migration/legacy_config/loadconf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  char* image = conf_image_alloc(size, 0);
  if (image == nullptr) return 0;
  std::memcpy(conf_image_text(image), data, size);
  loadconf(image, size > 0 && (data[0] & 1) ? 0 : 1);
  freeconf();
  return 0;
}
