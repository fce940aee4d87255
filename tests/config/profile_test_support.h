// Small helpers shared by the configuration tests: a temporary directory,
// hand-built container files and captured standard error.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace bw::test {

using Bytes = std::vector<unsigned char>;

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bw_config_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Payload items written by hand, byte by byte, in the documented layout.
class Payload {
 public:
  Payload& raw(const std::string& s) {
    bytes_.insert(bytes_.end(), s.begin(), s.end());
    return *this;
  }
  Payload& i32(int32_t v) {  // little-endian on the target
    for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<unsigned char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff));
    return *this;
  }
  Payload& byte(unsigned char b) {
    bytes_.push_back(b);
    return *this;
  }
  Payload& str(const std::string& s) {  // "" is the absent string
    i32(static_cast<int32_t>(s.size()));
    return raw(s);
  }
  const Bytes& bytes() const { return bytes_; }

 private:
  Bytes bytes_;
};

inline Bytes md5_of(const unsigned char* data, size_t n) {
  Bytes out(16);
  unsigned int len = 0;
  EVP_Digest(data, n, out.data(), &len, EVP_md5(), nullptr);
  return out;
}

// Container file of `payload`: digest + up to 65,535 bytes per chunk.
inline Bytes container_of(const Bytes& payload) {
  Bytes file;
  for (size_t at = 0; at < payload.size(); at += 65535) {
    size_t n = std::min<size_t>(65535, payload.size() - at);
    Bytes digest = md5_of(payload.data() + at, n);
    file.insert(file.end(), digest.begin(), digest.end());
    file.insert(file.end(), payload.begin() + at, payload.begin() + at + n);
  }
  return file;
}

inline void write_file(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void set_mtime(const std::string& path, time_t t) {
  struct timespec times[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Standard error written while `body` runs.
inline std::string stderr_of(const std::function<void()>& body) {
  ::testing::internal::CaptureStderr();
  body();
  return ::testing::internal::GetCapturedStderr();
}

}  // namespace bw::test
