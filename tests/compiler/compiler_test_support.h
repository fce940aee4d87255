// Shared by the compiler tests: a temporary folder with file helpers, the
// repository's paths, and loading compiled profiles through the engine's
// own loader.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "engine/config/profile_release.h"

namespace bw::compiler_test {

inline std::string source_path(const std::string& relative) { return std::string(BW_SOURCE_DIR) + "/" + relative; }

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/bw_compiler_XXXXXX";
    path_ = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string path(const std::string& relative = {}) const { return relative.empty() ? path_ : path_ + "/" + relative; }

  // Writes `content` to `relative`, making parent folders.
  std::string write(const std::string& relative, const std::string& content) const {
    std::string full = path(relative);
    std::filesystem::create_directories(std::filesystem::path(full).parent_path());
    std::ofstream(full, std::ios::binary | std::ios::trunc) << content;
    return full;
  }
  std::string read(const std::string& relative) const {
    std::ifstream in(path(relative), std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool exists(const std::string& relative) const { return ::access(path(relative).c_str(), F_OK) == 0; }

 private:
  std::string path_;
};

// A two-slot model, released at the end of the scope.
class LoadedModel {
 public:
  LoadedModel() {
    init_site_slots(&model_);
    reset_profile_loader_state();
  }
  ~LoadedModel() { release_model(&model_); }
  ssites_t* get() { return &model_; }
  // Loads a site profile through the engine's loader, into slot 0 (which
  // marks it the default profile) or slot 1.
  bool load_site(const std::string& path, int slot = 0) { return load_smf(&model_, path.c_str(), slot == 0) >= 0; }
  bool load_global(const std::string& path) { return load_globals(&model_, path.c_str(), 0) >= 0; }
  const ssite_t& slot0() const { return model_.sites[0]; }
  const ssite_t& slot(int i) const { return model_.sites[i]; }

 private:
  ssites_t model_{};
};

// Field-by-field comparison of two site records (compiled and loaded);
// compiled patterns are not compared, everything the file carries is.
void expect_same_site(const ssite_t& expected, const ssite_t& actual, const std::string& what);

// A rules XML file around the given request-rule elements.
std::string rules_xml(const std::string& request_rules, const std::string& rest = {});
// One request rule with the given keyword (already escaped as in the
// file), locations XML and extra head elements.
std::string request_rule(const std::string& keyword, const std::string& locations, const std::string& head = {});

}  // namespace bw::compiler_test
