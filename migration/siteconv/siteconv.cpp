// siteconv: moves the site definitions of the earlier release into the XML
// configuration of this one.
//
// It reads the legacy global configuration ("etc/velmont.conf" under the
// installation root) whole, lets the legacy reader report every bad line,
// and then writes, for every site from the last to the first in sorted order,
// "etc/sites/<site>/site.xml" from the site's addsite line and its legacy
// filter file ("etc/filters/site_<site>.conf"), and finally "etc/sites.xml".
// Existing files are overwritten and existing directories reused, so a
// second run rewrites everything.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "engine/core/velmont_paths.h"
#include "migration/legacy_config/loadconf.h"
#include "migration/legacy_filter/regex_binding.h"
#include "migration/siteconv/site_profile_xml.h"

namespace {

// Longest site name the writer accepts (it becomes a directory name).
constexpr size_t kMaxSiteName = 1023;

// Reads the file whole into a configuration image; null after reporting.
char* read_config_image(const char* pgm_name, const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    std::fprintf(stderr, "%s: Can't open '%s': %s\n", pgm_name, path.c_str(), std::strerror(errno));
    return nullptr;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    std::fprintf(stderr, "%s: Can't fstat '%s': %s\n", pgm_name, path.c_str(), std::strerror(errno));
    close(fd);
    return nullptr;
  }
  const size_t size = static_cast<size_t>(info.st_size);
  char* image = conf_image_alloc(size, std::time(nullptr));
  size_t got = 0;
  while (image != nullptr && got < size) {
    const ssize_t n = read(fd, conf_image_text(image) + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(fd);
  if (image == nullptr || got < size) {
    std::fprintf(stderr, "%s: can't read file '%s'\n", pgm_name, path.c_str());
    std::free(image);
    return nullptr;
  }
  // The reader stops at the first NUL byte; say so rather than drop the
  // lines after it unnoticed.
  const char* text = conf_image_text(image);
  const auto* nul = static_cast<const char*>(std::memchr(text, '\0', size));
  if (nul != nullptr) {
    std::fprintf(stderr, "%s: '%s' holds a NUL byte at offset %zu; the rest of the file is ignored\n",
                 pgm_name, path.c_str(), static_cast<size_t>(nul - text));
  }
  return image;
}

void make_directory(const std::string& path) {
  if (mkdir(path.c_str(), 0755) != 0) {
    std::printf("Error creating directory: %s\n", std::strerror(errno));
    std::fflush(stdout);
  }
}

// A site name becomes a directory under etc/sites: it must name exactly one
// directory there.
bool usable_as_directory(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.size() <= kMaxSiteName;
}

bool write_file(const std::string& path, const std::string& text) {
  FILE* out = std::fopen(path.c_str(), "w");
  if (out == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  return (std::fclose(out) == 0) && ok;
}

// Writes one site's directory and profile; false when site.xml cannot be
// written (the run then ends).
bool write_site(const char* pgm_name, const std::string& sites_dir, const conf_site_t& site) {
  const std::string site_dir = sites_dir + "/" + site.name;
  const std::string profile_path = site_dir + "/site.xml";
  make_directory(site_dir);
  FILE* out = std::fopen(profile_path.c_str(), "w");
  if (out == nullptr) {
    std::fprintf(stderr, "%s: Can't open '%s' for output: %s\n", pgm_name, profile_path.c_str(),
                 std::strerror(errno));
    return false;
  }

  const std::string filter_path = bw::root_path("etc/filters/site_") + site.name + ".conf";
  t_mod_security filter;
  init_mods(&filter, filter_path.c_str());
  std::fprintf(stderr, "mods->default_action.status:[%d]\n", static_cast<int>(filter.default_action.status));
  const std::string text = site_profile_xml(site, *conf, filter);
  mod_security_fini(&filter);

  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) {
    std::fprintf(stderr, "%s: Can't write '%s': %s\n", pgm_name, profile_path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Writes every profile and the site list; returns the exit status.
int print_xml(const char* pgm_name) {
  const std::string sites_dir = bw::root_path("etc/sites");
  make_directory(sites_dir);

  std::vector<std::string> listed;
  for (int i = conf->sites.num - 1; i >= 0; --i) {
    const auto& site = *static_cast<const conf_site_t*>(conf->sites.data[i]);
    if (!usable_as_directory(site.name)) {
      std::fprintf(stderr, "%s: site name '%s' cannot be used as a directory name; site skipped\n",
                   pgm_name, site.name.c_str());
      continue;
    }
    listed.push_back(site.name);
    if (!write_site(pgm_name, sites_dir, site)) return 1;
  }

  const std::string list_path = bw::root_path("etc/sites.xml");
  if (!write_file(list_path, sites_list_xml(listed))) {
    std::fprintf(stderr, "%s: Cant open '%s' for output: %s\n", pgm_name, list_path.c_str(),
                 std::strerror(errno));
    return 1;
  }
  return 0;
}

}  // namespace

int main(int /*argc*/, char** argv) {
  const char* pgm_name = argv[0] != nullptr ? argv[0] : "siteconv";
  legacy_filter::bind_regex_functions();

  const std::string config_path = bw::root_path("etc/velmont.conf");
  char* image = read_config_image(pgm_name, config_path);
  if (image == nullptr) return 1;
  loadconf(image, 1);

  const int status = print_xml(pgm_name);
  freeconf();
  return status;
}
