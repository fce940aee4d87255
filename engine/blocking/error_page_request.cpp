// The error page of the current request: its template file and its
// expansion with the request's reference ID, date, Host and the site's
// administrator address.
#include <apr_file_io.h>
#include <apr_strings.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/blocking/error_page.h"
#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/core/velmont_paths.h"
#include "engine/logging/event_record.h"

namespace {

constexpr char kFallbackPage[] = "Brakewell blocked your request";

const ssite_t* current_site() {
  return site_list.sites ? &site_list.sites[velmont_site_index] : nullptr;
}

}  // namespace

extern "C" const char* expand_error_page(request_rec* r, const char* custom_error_page, const char* host1,
                                         const char* ref_id) {
  const time_t now = std::time(nullptr);
  event_log->event.time = now;
  char date[32];
  bw::blocking::format_page_date(now, date, sizeof date);
  const ssite_t* site = current_site();
  bw::blocking::PageFields fields;
  fields.ref_id = ref_id;
  fields.date = date;
  fields.host = host1;
  fields.admin_email = site ? site->admin_email : nullptr;
  return bw::blocking::expand_template(r->pool, custom_error_page, fields);
}

// Start-up owns this function; this definition serves until it is linked in.
extern "C" __attribute__((weak)) char* init_custom_error_page(apr_pool_t* p) {
  const ssite_t* site = current_site();
  const std::string path =
      site && site->custom_error_page ? site->custom_error_page : bw::full_path("etc/.html/denied.html");
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "Error opening file '%s', %s\n", path.c_str(), std::strerror(errno));
    std::fflush(stderr);
    return apr_pstrdup(p, kFallbackPage);
  }
  long size = -1;
  if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
  if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
    std::fprintf(stderr, "Error stat file '%s', %s\n", path.c_str(), std::strerror(errno));
    std::fflush(stderr);
    std::fclose(file);
    return apr_pstrdup(p, kFallbackPage);
  }
  char* page = static_cast<char*>(apr_pcalloc(p, static_cast<apr_size_t>(size) + 1));
  const size_t got = std::fread(page, 1, static_cast<size_t>(size), file);
  page[got] = '\0';
  std::fclose(file);
  return page;
}
