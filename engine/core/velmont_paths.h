// Installation roots. Every fixed path of the product hangs off one of two
// roots; an environment variable replaces each default so that a test, or a
// second installation, can run beside the system one. Read once, at first use.
#pragma once

#include <string>

namespace bw {

// "/usr/local/Velmont-full" unless VELMONT_FULL_ROOT is set: profiles,
// error pages, attack log, crash file.
const std::string& velmont_full_root();

// "/usr/local/Velmont" unless VELMONT_ROOT is set: shared-memory key path,
// libxml2 link, legacy configuration and the migration tools' files.
const std::string& velmont_root();

// Root + relative path ("etc/velmont.gmf" -> "<root>/etc/velmont.gmf").
std::string full_path(const char* relative);
std::string root_path(const char* relative);

}  // namespace bw
