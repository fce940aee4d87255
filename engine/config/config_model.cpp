// The process-wide configuration record and the rules of who frees what:
// each slot owns its strings and its three arrays, each rule its searches,
// each search its pattern, compiled form and location array.
#include "engine/config/config_model.h"

#include <cstdlib>
#include <cstring>

#include "engine/config/profile_release.h"
#include "engine/config/site_selection.h"
#include "engine/core/late_binding.h"

extern "C" {

ssites_t site_list = {};

void set_byte_range(ssite_t* data, int low_byte, int high_byte) {
  std::memset(data->bytes, 0, sizeof data->bytes);
  if (low_byte < 0) low_byte = 0;
  for (int b = low_byte; b <= high_byte && b < BYTE_TABLE_SIZE; ++b) data->bytes[b] = 1;
}

}  // extern "C"

namespace bw {

int init_site_slots(ssites_t* model) {
  site_model_changed();
  *model = ssites_t{};
  model->sites = static_cast<ssite_t*>(std::calloc(SITE_SLOT_COUNT, sizeof(ssite_t)));
  if (model->sites == nullptr) return -1;
  model->num_site = SITE_SLOT_COUNT;
  return 0;
}

void release_model(ssites_t* model) {
  for (size_t i = 0; model->sites != nullptr && i < model->num_site; ++i) free_site(&model->sites[i]);
  std::free(model->sites);
  free_small_list(model);
  *model = ssites_t{};
}

}  // namespace bw
