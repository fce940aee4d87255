// Writes global and site profile files from the in-memory model, in the
// layout the loaders read (profile_loader.h). Used by whatever produces
// profiles: the test suites and the profile compiler.
//
// A file is written to a temporary name in its directory and renamed into
// place, so a loader in another process sees either the old file or the
// complete new one, never a half-written one. Files are made mode 0644:
// server children running as an unprivileged user must read them.
#pragma once

#include <string>

#include "engine/config/config_model.h"

namespace bw {

// Writes switches and site list of `model` (its slots are not written).
// 0, or -1 with a message naming the file in *error (when given).
int write_global_profile(const std::string& path, const ssites_t& model, std::string* error = nullptr);

// Writes one site profile. rule_id and the compiled patterns are not
// stored; every search is written with its first location only (a search
// without a location gets id 0 and no name). Strings longer than one
// container chunk (65,535 bytes) are refused: the reader could not read
// them back.
int write_site_profile(const std::string& path, const ssite_t& site, std::string* error = nullptr);

}  // namespace bw
