// Fuzz target: any byte string as a legacy site filter file. The parser
// reads files by name, so each input goes through one scratch file; the
// dump walks every entry the parse produced. Run with -close_fd_mask=3:
// the parser's messages would drown the fuzzer's own output (sanitizer
// reports still get through).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "migration/legacy_filter/mod_security.h"

namespace {

std::string scratch;

void remove_scratch() { std::remove(scratch.c_str()); }

std::string scratch_path() {
  char pattern[] = "/tmp/bw_fuzz_filter_XXXXXX";
  int fd = mkstemp(pattern);
  if (fd < 0) std::abort();
  close(fd);
  scratch = pattern;
  std::atexit(remove_scratch);
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = scratch_path();
  static FILE* sink = std::fopen("/dev/null", "w");
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  std::fwrite(data, 1, size, file);
  std::fclose(file);

  t_mod_security mods;
  init_mods(&mods, path.c_str());
  mod_security_dump(sink, &mods);
  mod_security_fini(&mods);
  return 0;
}
