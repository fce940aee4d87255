// The dispatcher's entries that take the configuration: they read the
// site's syslog switch and settings and hand over to log_dispatch.cpp.
#include "engine/logging/log_dispatch.h"

#include "engine/config/config_model.h"
#include "engine/core/globals.h"
#include "engine/logging/reference_id.h"

namespace {

const ssite_t* slot(const ssites_t* list, int index) {
  if (list == nullptr || list->sites == nullptr || index < 0 ||
      static_cast<size_t>(index) >= list->num_site)
    return nullptr;
  return &list->sites[index];
}

bw::logdispatch::SyslogChoice syslog_choice(const ssites_t* list, int index) {
  bw::logdispatch::SyslogChoice choice;
  const ssite_t* site = slot(list, index);
  if (site == nullptr || !list->on) return choice;
  choice.enabled = (site->flags & SITE_SYSLOG) != 0;
  choice.facility = site->syslog.facility;
  choice.severity = site->syslog.severity;
  return choice;
}

}  // namespace

extern "C" {

void need_syslog_check(ssites_t* list, int index) {
  bw::logdispatch::choose_syslog(syslog_choice(list, index));
}

int velmont_all_logs_init(ssites_t* list, const char* db_name, int site_index) {
  bw::logdispatch::SyslogChoice choice = syslog_choice(list, site_index);
  if (const ssite_t* site = slot(list, site_index)) {
    // The system log opens with the site's facility even when its syslog
    // switch is off.
    choice.facility = site->syslog.facility;
    choice.severity = site->syslog.severity;
  }
  return bw::logdispatch::start(db_name, choice);
}

int velmont_all_logs_event_write(event_log_t* e, ssites_t* list, int site_index) {
  need_syslog_check(list, site_index);
  return bw::logdispatch::write_event(e);
}

void write_skip_to_log(const char* host1) {
  if (bw::prepare_skip_event(host1))
    velmont_all_logs_event_write(event_log, &site_list, velmont_site_index);
}

}  // extern "C"
