// The error page of the current request: its template (read by
// init_custom_error_page, startup_settings.h) expanded with the request's
// reference ID, date, Host and the site's administrator address.
#include <ctime>

#include "engine/blocking/error_page.h"
#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/logging/event_record.h"

namespace {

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
