// A whole installation: sites.xml, each listed site's site.xml and rules
// XML, compiled into the global profile and one site profile per site, and
// published only when every input compiled.
//
// Inputs (defaults under the installation root, see velmont_paths.h):
//   <root>/etc/sites.xml                     list of sites
//   <root>/etc/sites/<name>/site.xml         one site's settings
//   <root>/etc/sites/<name>/rules.xml        its rules (the file ruleconv writes)
// Outputs (under the full root):
//   <full root>/etc/velmont.gmf              global profile
//   <full root>/etc/smf/<name>.smf           site profiles; the site named
//                                            "default" is written as "0.smf"
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "engine/config/config_model.h"
#include "tools/bwcompile/diagnostics.h"
#include "tools/bwcompile/site_profile.h"

namespace bw::compiler {

// The site name of the default security profile in the XML, and its file
// name ("0.smf") among the profiles.
inline constexpr const char* kDefaultSiteName = "default";
inline constexpr const char* kDefaultProfileName = "0";

struct Paths {
  std::string sites_xml;        // the list of sites
  std::string sites_dir;        // <sites_dir>/<name>/site.xml and rules.xml
  std::string output_dir;       // velmont.gmf and smf/ are written here
  std::string default_profile;  // folder with site.xml and rules.xml used when
                                // sites.xml lists no "default" site; may be empty
};

// Paths from VELMONT_ROOT / VELMONT_FULL_ROOT.
Paths default_paths();

struct GlobalSettings {
  int on = 1;
  int use_x_forwarded_for = 0;
  int performance_statistics_enabled = 0;
};

struct SiteEntry {
  std::string site_id;  // host name; also the profile's file name
  bool use_default = false;
};

struct Installation {
  GlobalSettings global;
  std::vector<SiteEntry> site_list;                        // in global profile order
  std::vector<std::pair<std::string, SiteProfile>> profiles;  // file base name, profile
};

// Compiles everything `paths` names. Returns false (with the reasons in
// diag) when any input failed; `out` is then not to be published.
bool compile_installation(const Paths& paths, Installation* out, Diagnostics& diag);

// Compiles one site from its settings and rules files (the default profile
// when `is_default`).
bool compile_site(const std::string& site_xml, const std::string& rules_xml, const std::string& site_name,
                  bool is_default, SiteSettings* settings, RuleSet* rules, Diagnostics& diag);

// The global profile record of `inst` (site list copied; slots left empty).
ssites_t global_record(const Installation& inst);
void release_global_record(ssites_t* global);

// Writes every profile under `output_dir` (smf/ is created if missing):
// each file is first written in full beside its final name, and only when
// all were written are they renamed into place, the global profile last so
// that it never lists a site whose file is not there yet. 0, or -1 with the
// reason in *error. A failed write replaces nothing; a failed rename (the
// directory changed under us) leaves the files renamed before it in place.
int publish_installation(const Installation& inst, const std::string& output_dir, std::string* error);

}  // namespace bw::compiler
