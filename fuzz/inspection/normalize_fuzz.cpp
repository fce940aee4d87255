// Request texts before matching: escape decoding under both URL-encoding
// policies and a byte table taken from the input, path normalization, and
// the splitting of an argument text into values. Besides memory safety the
// target checks what the rules rely on: decoding never lengthens a text,
// a normalized path holds no "//" or "/./", every split value lies within
// the argument text's buffer, and the request path's copying forms (a text
// into a buffer of its own; values decoded as they are split) give exactly
// what normalizing in place gives.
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

void check_split(const char* text, const bw::inspection::Decoding& how) {
  bw::fuzz::Pool pool;
  args_t* args = bw::inspection::split_args(pool.get(), text);
  args_t* normalized = bw::inspection::split_and_normalize(pool.get(), text, how);
  if ((args == nullptr) != (normalized == nullptr)) std::abort();
  if (args == nullptr) return;
  if (args->num != normalized->num) std::abort();
  size_t len = std::strlen(text);
  size_t total = 0;
  for (size_t i = 0; i < args->num; ++i) {
    total += std::strlen(args->ptrs[i]) + 1;
    std::string value = args->ptrs[i];
    normalization(value.data(), how.check_url_encoding, how.bytes);
    if (std::strcmp(value.c_str(), normalized->ptrs[i]) != 0) std::abort();
  }
  if (total > len + 1) std::abort();
}

// normalize_to() of the text, with the rest of the input readable behind it.
void check_copy(const std::string& text, const char* rest, size_t rest_len, const bw::inspection::Decoding& how,
                const std::string& in_place, bool in_place_ok) {
  std::string source = text;
  source.append(rest, rest_len);
  std::string out(text.size() + 1 + bw::inspection::kDecodeRoom, '#');
  bool ok;
  bw::inspection::normalize_to(how, source.data(), source.data() + text.size(), source.data() + source.size(),
                               out.data(), &ok);
  if (ok != in_place_ok || std::strcmp(out.c_str(), in_place.c_str()) != 0) std::abort();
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
  const bool both_ok = normalization(both.data(), check, bytes) != nullptr;
  if (both_ok) check_normalized_path(both.c_str());

  const bw::inspection::Decoding how(check, bytes);
  const std::string plain_text = text.c_str();  // up to a NUL, as the engine sees it
  check_copy(plain_text, text.data() + plain_text.size(), text.size() - plain_text.size(), how, both.c_str(),
             both_ok);
  check_split(text.c_str(), how);
  return 0;
}
