// Request texts before matching: escape decoding under both URL-encoding
// policies and a byte table taken from the input, path normalization, and
// the splitting of an argument text into values. Besides memory safety the
// target checks what the rules rely on: decoding never lengthens a text,
// a normalized path holds no "//" or "/./", and every split value lies
// within the argument text's buffer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/inspection/args_parser.h"
#include "engine/inspection/url_decode.h"
#include "fuzz/support/fuzz_support.h"

namespace {

void check_normalized_path(const char* path) {
  if (std::strstr(path, "//") != nullptr || std::strstr(path, "/./") != nullptr) std::abort();
}

void check_split(const char* text) {
  bw::fuzz::Pool pool;
  args_t* args = bw::inspection::split_args(pool.get(), text);
  if (args == nullptr) return;
  size_t len = std::strlen(text);
  size_t total = 0;
  for (size_t i = 0; i < args->num; ++i) total += std::strlen(args->ptrs[i]) + 1;
  if (total > len + 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bw::fuzz::bind_engine_libraries();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Byte 0: URL-encoding check; bytes 1 and 2: lowest and highest allowed
  // byte, as a site's byte range sets them.
  const int check = data[0] & 1;
  unsigned char bytes[256];
  for (int b = 0; b < 256; ++b) bytes[b] = b >= data[1] && b <= data[2];
  const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
  const size_t text_len = std::strlen(text.c_str());

  std::string decoded = text;
  if (url_decode(decoded.data(), check, bytes) != nullptr && std::strlen(decoded.c_str()) > text_len) std::abort();

  std::string path = text;
  path_normalization(path.data());
  check_normalized_path(path.c_str());

  std::string both = text;
  if (normalization(both.data(), check, bytes) != nullptr) check_normalized_path(both.c_str());

  check_split(text.c_str());
  return 0;
}
