// Management prefix, default-profile switches and the error-page template.
// See startup_settings.h.
#include "engine/core/startup_settings.h"

#include <apr_pools.h>
#include <apr_strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/core/globals.h"
#include "engine/core/velmont_paths.h"

namespace bw::core {

void read_gui_prefix(const char* path, char* out, std::size_t size) {
  // With no room at all, out is left untouched, since even the default cannot be terminated.
  if (size == 0) return;
  std::snprintf(out, size, "%s", kDefaultGuiPrefix);
  struct stat st;
  if (::stat(path, &st) != 0) {
    std::fprintf(stderr, "gui path file not found\n");
    std::fflush(stderr);
    return;
  }
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "error open gui file:[%s]\n", path);
    std::fflush(stderr);
    return;
  }
  // Reading at most size bytes and then dropping one leaves at most size - 1 prefix bytes plus the
  // terminator for out. Example: "/admin\n" is 7 bytes; with size 64, n is 7 and the prefix is
  // "/admin".
  std::string prefix(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), size), '\0');
  std::size_t n = std::fread(prefix.data(), 1, prefix.size(), file);
  std::fclose(file);
  if (n == 0) return;            // an empty file: keep the default
  prefix.resize(n - 1);          // the last byte read is taken as the line end
  // A file of one byte, or one that starts with a NUL, gives an empty prefix here, and the default
  // is kept.
  if (std::strlen(prefix.c_str()) == 0) return;
  std::memcpy(out, prefix.c_str(), prefix.size() + 1);
}

void apply_default_settings(const ssites_t& model) {
  // Only these two switches are reset; the other def_* values keep what they held.
  if (model.on == 0) {
    def_test_mode = 0;
    def_is_disabled = 0;
    return;
  }
  // The first slot marked as default decides. With no marked slot, or no slots, every def_* value
  // stays as it was.
  for (std::size_t i = 0; model.sites != nullptr && i < model.num_site; ++i) {
    const ssite_t& slot = model.sites[i];
    if ((slot.flags & SITE_DEFAULT_PROFILE) == 0) continue;
    def_test_mode = (slot.flags & SITE_TEST_MODE) != 0;
    def_is_disabled = (slot.flags & SITE_DISABLED) != 0;
    def_pci_compliance = (slot.flags & SITE_PCI_COMPLIANCE) != 0;
    def_Dos_req_count = slot.session_protection.request_count;
    def_Dos_page_ival = slot.session_protection.page_interval;
    // Scaled by 60: a blocked_time of 5 gives 300.
    def_Dos_block_time = slot.session_protection.blocked_time * 60;
    return;
  }
}

const char* error_page_path(const ssites_t& model, int slot, const char* default_path) {
  // A negative slot, or one at or past num_site (index 2 with two slots), falls back to the
  // default path.
  if (model.sites == nullptr || slot < 0 || static_cast<std::size_t>(slot) >= model.num_site) return default_path;
  const char* page = model.sites[slot].custom_error_page;
  return page != nullptr ? page : default_path;
}

void report_log_startup(int result) {
  constexpr int kSqliteFailed = 0x2;
  constexpr int kSyslogFailed = 0x8;
  // Each bit is tested on its own: a result of 0xA prints both lines.
  if (result & kSqliteFailed) std::fputs("sqlite init failed\n", stderr);
  std::fflush(stderr);
  if (result & kSyslogFailed) std::fputs("syslog init failed\n", stderr);
  std::fflush(stderr);
}

char* read_error_page(apr_pool_t* p, const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "Error opening file '%s', %s\n", path, std::strerror(errno));
    std::fflush(stderr);
    return apr_pstrdup(p, kFallbackErrorPage);
  }
  struct stat st;
  if (::fstat(fileno(file), &st) != 0) {
    std::fprintf(stderr, "Error stat file '%s', %s\n", path, std::strerror(errno));
    std::fflush(stderr);
    std::fclose(file);
    return apr_pstrdup(p, kFallbackErrorPage);
  }
  auto size = static_cast<apr_size_t>(st.st_size);
  // The extra zeroed byte leaves room for the terminator. page[n] ends the text at the bytes
  // actually read, even when fread returns fewer than the file's size.
  char* page = static_cast<char*>(apr_pcalloc(p, size + 1));
  std::size_t n = std::fread(page, 1, size, file);
  page[n] = '\0';
  std::fclose(file);
  return page;
}

}  // namespace bw::core

extern "C" {

void init_gui(void) { bw::core::read_gui_prefix(bw::full_path("etc/.gui").c_str(), gui_path, GUI_PATH_SIZE); }

void init_site_list(void) {
  // The slots come zeroed. If allocation fails, num_site is 0, so loops bounded by it never touch
  // the null array.
  site_list.sites = static_cast<ssite_t*>(std::calloc(bw::SITE_SLOT_COUNT, sizeof(ssite_t)));
  site_list.num_site = site_list.sites != nullptr ? bw::SITE_SLOT_COUNT : 0;
}

void defalt_settings(void) { bw::core::apply_default_settings(site_list); }

char* init_custom_error_page(apr_pool_t* p) {
  // Built once on first call; the root it depends on is also fixed at first use.
  static const std::string default_page = bw::full_path("etc/.html/denied.html");
  return bw::core::read_error_page(p, bw::core::error_page_path(site_list, velmont_site_index, default_page.c_str()));
}

}  // extern "C"
