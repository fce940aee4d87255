/*
 * Resolves the two installation roots, each from its environment variable when set and not empty,
 * else from a built-in default. Each root is computed once, on first call, and kept in a
 * function-local static for the rest of the process. full_path and root_path join a relative path
 * onto a root with one '/'.
 */
#include "engine/core/velmont_paths.h"

#include <cstdlib>

namespace bw {
namespace {

std::string root_from_env(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  std::string root = (value != nullptr && *value != '\0') ? value : fallback;
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

}  // namespace

const std::string& velmont_full_root() {
  static const std::string root = root_from_env("VELMONT_FULL_ROOT", "/usr/local/Velmont-full");
  return root;
}

const std::string& velmont_root() {
  static const std::string root = root_from_env("VELMONT_ROOT", "/usr/local/Velmont");
  return root;
}

std::string full_path(const char* relative) { return velmont_full_root() + "/" + relative; }
std::string root_path(const char* relative) { return velmont_root() + "/" + relative; }

}  // namespace bw
