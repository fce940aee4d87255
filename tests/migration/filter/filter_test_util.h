// Helpers for filter-file tests: files in a temporary directory, parsing
// with the parser's messages captured, and access to the model's entries.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "migration/legacy_filter/mod_security.h"

namespace filter_test {

// Creates a fresh, uniquely named directory under /tmp when constructed and deletes it recursively
// through the shell's rm when destroyed, so every file written through write() goes away with the
// object.
class TempDir {
 public:
  TempDir() {
    // mkdtemp rewrites the trailing six X characters in place, which is why the pattern is a
    // writable array and not a string literal.
    char pattern[] = "/tmp/bw_filter_XXXXXX";
    // If mkdtemp fails, path_ stays empty.
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  // Creates or overwrites the named file inside the directory in binary mode, so the content
  // reaches disk byte for byte with no newline translation. The temporary stream is closed at the
  // end of the statement, so the file is complete before its full path is returned.
  std::string write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

// Reads the whole file byte for byte; a file that cannot be opened yields an empty string.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

// A parsed model with what the parser wrote; released on destruction.
struct Parsed {
  // Filled by init_mods and released by mod_security_fini when the Parsed object is destroyed.
  t_mod_security mods;
  // Holds what init_mods returned; it stays -1 until parse_file has run.
  int result = -1;
  std::string err;
  std::string out;
  ~Parsed() { mod_security_fini(&mods); }

  int size() const { return mods.selective.num; }
  // Casts the k-th stored pointer to its entry type; k must lie in [0, size()), because nothing
  // checks it.
  const t_selective& entry(int k) const { return *static_cast<const t_selective*>(mods.selective.data[k]); }
};

// Captures both streams around init_mods, so out and err hold exactly what the parser printed
// during this one call. The result comes back in a unique_ptr so that the model is finalised once,
// when the caller drops it.
inline std::unique_ptr<Parsed> parse_file(const std::string& path) {
  auto parsed = std::make_unique<Parsed>();
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  parsed->result = init_mods(&parsed->mods, path.c_str());
  parsed->out = testing::internal::GetCapturedStdout();
  parsed->err = testing::internal::GetCapturedStderr();
  return parsed;
}

inline std::unique_ptr<Parsed> parse_text(const TempDir& dir, const std::string& text) {
  // Always writes to the same file name, so a second call with the same directory replaces the
  // text of the first.
  return parse_file(dir.write("site.conf", text));
}

// Joins the variable names with commas and puts "!" before the inverse ones; for example, entries
// a and inverse b give "a,!b", and an empty list gives "".
inline std::string named(const ARRAY_PTR& list) {
  std::string out;
  for (int k = 0; k < list.num; ++k) {
    auto* variable = static_cast<const t_location_var*>(list.data[k]);
    if (!out.empty()) out += ",";
    out += std::string(variable->inverse ? "!" : "") + variable->name;
  }
  return out;
}

// Fixed locations as "24,28".
inline std::string fixed(const t_location& location) {
  std::string out;
  // The bound is inclusive, so the slot numbered E_LAST_FIXED_LOCATION is reported too; flags set
  // at 24 and 28 give "24,28".
  for (int k = 0; k <= E_LAST_FIXED_LOCATION; ++k) {
    if (!location.fixed[k]) continue;
    if (!out.empty()) out += ",";
    out += std::to_string(k);
  }
  return out;
}

}  // namespace filter_test
