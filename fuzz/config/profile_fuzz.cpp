// A damaged or hostile profile file: the same bytes go to the global loader
// and to the site loader (into both slots), then the model is released. The
// loaders must refuse or load, never crash, leak or read past the file; a
// refused file keeps what the model held.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "fuzz/support/fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::fuzz::bind_engine_libraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = bw::fuzz::scratch_dir() + "/profile";
  if (!bw::fuzz::write_file(path, data, size)) return 0;

  ssites_t model{};
  if (bw::init_site_slots(&model) != 0) return 0;
  bw::reset_profile_loader_state();
  load_globals(&model, path.c_str(), 0);
  load_smf(&model, path.c_str(), 1);
  load_smf(&model, path.c_str(), 0);
  // A second load into a filled slot must release what the first one left.
  bw::reset_profile_loader_state();
  load_smf(&model, path.c_str(), 0);
  bw::release_model(&model);
  return 0;
}
