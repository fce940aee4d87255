// A damaged or hostile profile file: the same bytes go to the global loader
// and to the site loader (into both slots), then the model is released. The
// loaders must refuse or load, never crash, leak or read past the file; a
// refused file keeps what the model held.
//
// Byte 0 chooses the form of the rest. Odd: the file as it stands, so the
// container's digests are checked (and nearly every mutation is refused at
// the first chunk). Even: the rest is the payload, wrapped into a container
// with correct digests, so mutations reach the record readers.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "engine/config/sdf_container.h"
#include "engine/core/late_binding.h"
#include "fuzz/support/fuzz_support.h"

namespace {

bool write_container(const std::string& path, const uint8_t* payload, size_t size) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  SDF_WRITER writer{};
  bool ok = SDF_Writer_Init(&writer, fd) == 0 && SDF_Writer_WriteNBytes(&writer, payload, size) == 0 &&
            SDF_Writer_FinalizeFile(&writer) == 0;
  SDF_Writer_Cleanup(&writer);
  close(fd);
  return ok;
}

}  // namespace

// The regex functions are deliberately unbound: every pattern then
// fails to compile and is kept uncompiled, as the loader does for a bad one.
// Nested repeats ("a++++", "(a{200}){200}") make the C library's regcomp
// take minutes and gigabytes, and rule patterns come from the profile
// compiler, which compiles them the same way first; this target is after
// the container and the record readers, not the regex compiler.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  regcomp_orig = nullptr;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const std::string path = bw::fuzz::scratch_dir() + "/profile";
  const bool raw = data[0] & 1;
  if (!(raw ? bw::fuzz::write_file(path, data + 1, size - 1) : write_container(path, data + 1, size - 1))) return 0;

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
