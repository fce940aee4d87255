// Compiling and publishing an installation (installation.h).
#include "tools/bwcompile/installation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "engine/config/profile_writer.h"
#include "engine/core/velmont_paths.h"
#include "tools/bwcompile/rules_xml.h"
#include "tools/bwcompile/site_xml.h"
#include "tools/bwcompile/xml_doc.h"

namespace bw::compiler {
namespace {

constexpr size_t kMaxFileName = 255;

// A site name becomes a file name: it must stay inside smf/.
std::string bad_site_name(const std::string& name) {
  if (name.empty()) return "empty";
  if (name == "." || name == "..") return "not a file name";
  if (name.find('/') != std::string::npos) return "contains '/'";
  if (name == kDefaultProfileName) return "reserved for the default security profile";
  if (name.size() + 4 > kMaxFileName) return "too long for a file name";
  for (unsigned char c : name)
    if (c < 0x21 || c == 0x7f) return "contains a blank or control character";
  return {};
}

GlobalSettings read_global_settings(const Fields& f) {
  GlobalSettings g;
  g.on = f.boolean("engine", true) ? 1 : 0;
  g.use_x_forwarded_for = f.boolean("use_x_forwarded_for", false) ? 1 : 0;
  g.performance_statistics_enabled = f.boolean("performance_statistics", false) ? 1 : 0;
  return g;
}

// The site names of sites.xml, in file order, checked.
std::vector<std::string> read_sites_xml(const std::string& path, GlobalSettings* global, Diagnostics& diag) {
  std::vector<std::string> names;
  XmlDoc doc = read_xml(path, "sites", diag);
  if (doc == nullptr) return names;
  Fields f(xmlDocGetRootElement(doc.get()), Place{path, {}}, diag);
  f.warn_unknown({"site_id", "engine", "use_x_forwarded_for", "performance_statistics"});
  *global = read_global_settings(f);
  for (const xmlNode* node : child_elements(f.node(), "site_id")) {
    std::string name = node_text(node);
    std::string why = bad_site_name(name);
    bool duplicate = false;
    for (const std::string& n : names) duplicate = duplicate || n == name;
    if (!why.empty()) {
      f.error("site_id", "'" + name + "': " + why);
    } else if (duplicate) {
      f.error("site_id", "'" + name + "' is listed twice");
    } else {
      names.push_back(name);
    }
  }
  return names;
}

std::string staged_name(const std::string& path) { return path + ".new"; }

void unlink_all(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) ::unlink(p.c_str());
}

}  // namespace

Paths default_paths() {
  Paths p;
  p.sites_xml = root_path("etc/sites.xml");
  p.sites_dir = root_path("etc/sites");
  p.output_dir = full_path("etc");
  return p;
}

bool compile_site(const std::string& site_xml, const std::string& rules_xml, const std::string& site_name,
                  bool is_default, SiteSettings* settings, RuleSet* rules, Diagnostics& diag) {
  size_t before = diag.errors().size();
  *settings = read_site_xml(site_xml, site_name, diag);
  if (is_default) {
    settings->flags |= SITE_DEFAULT_PROFILE;
    settings->use_default = false;  // the default profile is itself
  }
  // A site served by the default profile needs no rules of its own, and a
  // disabled site is not inspected: a missing rules file is fine for both.
  bool rules_optional = settings->use_default || (settings->flags & SITE_DISABLED);
  if (!(rules_optional && ::access(rules_xml.c_str(), F_OK) != 0)) read_rules_xml(rules_xml, rules, diag);
  // With the flag the engine holds back every response of the site to
  // inspect it; without response rules nothing could come of that.
  if (rules->response.empty()) settings->flags &= ~SITE_CHECK_RESPONSE;
  return diag.errors().size() == before;
}

bool compile_installation(const Paths& paths, Installation* out, Diagnostics& diag) {
  std::vector<std::string> names = read_sites_xml(paths.sites_xml, &out->global, diag);
  if (!diag.ok()) return false;

  std::string default_dir;
  for (const std::string& n : names)
    if (n == kDefaultSiteName) default_dir = paths.sites_dir + "/" + n;
  if (default_dir.empty()) default_dir = paths.default_profile;
  if (default_dir.empty()) {
    diag.file_error(paths.sites_xml, "no site named \"default\" and no default profile folder given");
    return false;
  }

  SiteSettings default_settings;
  RuleSet default_rules;
  compile_site(default_dir + "/site.xml", default_dir + "/rules.xml", kDefaultSiteName, true, &default_settings,
               &default_rules, diag);

  // "0" first: Host "0" then finds the default profile itself in slot 0,
  // and the first real site is not forced into slot 0 (the first entry
  // always is served from there).
  out->site_list.push_back({kDefaultProfileName, true});
  std::vector<std::pair<std::string, std::pair<SiteSettings, RuleSet>>> compiled;
  for (const std::string& name : names) {
    if (name == kDefaultSiteName) continue;
    std::string dir = paths.sites_dir + "/" + name;
    SiteSettings settings;
    RuleSet rules;
    compile_site(dir + "/site.xml", dir + "/rules.xml", name, false, &settings, &rules, diag);
    out->site_list.push_back({name, settings.use_default});
    compiled.push_back({name, {std::move(settings), std::move(rules)}});
  }
  if (!diag.ok()) return false;

  out->profiles.emplace_back(kDefaultProfileName, SiteProfile(default_settings, default_rules));
  for (auto& [name, site] : compiled) {
    // A site served by the default profile gets the default profile's
    // content under its own file name: the engine loads "<name>.smf" into
    // the default slot for it.
    if (site.first.use_default) {
      out->profiles.emplace_back(name, SiteProfile(default_settings, default_rules));
    } else {
      out->profiles.emplace_back(name, SiteProfile(site.first, site.second));
    }
  }
  return true;
}

void release_global_record(ssites_t* global) {
  for (size_t i = 0; i < global->num_site_list; ++i) std::free(global->small_list[i].site_id);
  std::free(global->small_list);
  *global = ssites_t{};
}

ssites_t global_record(const Installation& inst) {
  ssites_t g{};
  g.on = inst.global.on;
  g.use_x_forwarded_for = inst.global.use_x_forwarded_for;
  g.performance_statistics_enabled = inst.global.performance_statistics_enabled;
  g.num_site_list = inst.site_list.size();
  g.small_list = static_cast<ssite_list_t*>(std::calloc(inst.site_list.size() + 1, sizeof(ssite_list_t)));
  for (size_t i = 0; i < inst.site_list.size(); ++i) {
    g.small_list[i].site_id = ::strdup(inst.site_list[i].site_id.c_str());
    g.small_list[i].use_default = inst.site_list[i].use_default ? 1 : 0;
  }
  return g;
}

int publish_installation(const Installation& inst, const std::string& output_dir, std::string* error) {
  const std::string smf_dir = output_dir + "/smf";
  if (::mkdir(smf_dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "can't create '" + smf_dir + "': " + std::strerror(errno);
    return -1;
  }
  std::vector<std::pair<std::string, std::string>> moves;  // staged -> final
  std::vector<std::string> staged;
  for (const auto& [name, profile] : inst.profiles) {
    std::string final_path = smf_dir + "/" + name + ".smf";
    if (write_site_profile(staged_name(final_path), profile.site(), error) != 0) {
      unlink_all(staged);
      return -1;
    }
    staged.push_back(staged_name(final_path));
    moves.emplace_back(staged.back(), final_path);
  }
  const std::string global_path = output_dir + "/velmont.gmf";
  ssites_t global = global_record(inst);
  int rc = write_global_profile(staged_name(global_path), global, error);
  release_global_record(&global);
  if (rc != 0) {
    unlink_all(staged);
    return -1;
  }
  staged.push_back(staged_name(global_path));
  moves.emplace_back(staged.back(), global_path);

  for (size_t i = 0; i < moves.size(); ++i) {
    if (::rename(moves[i].first.c_str(), moves[i].second.c_str()) != 0) {
      *error = "can't rename '" + moves[i].first + "' to '" + moves[i].second + "': " + std::strerror(errno);
      for (size_t j = i; j < moves.size(); ++j) ::unlink(moves[j].first.c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace bw::compiler
