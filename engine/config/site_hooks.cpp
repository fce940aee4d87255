// httpd side of site selection: copies the request's Host header, local
// address and virtual-server names into a SiteRequest, and the decision's
// log fields into the event record.
#include "engine/config/site_hooks.h"

#include <httpd.h>

#include "engine/config/site_selection.h"
#include "engine/logging/event_record.h"

namespace {

bw::SiteRequest site_request_of(request_rec* r) {
  bw::SiteRequest request;
  request.host = apr_table_get(r->headers_in, "Host");
  if (r->connection != nullptr && r->connection->local_ip != nullptr) request.local_ip = r->connection->local_ip;
  if (r->server != nullptr) {
    request.server_hostname = r->server->server_hostname;
    if (r->server->names != nullptr) {
      request.aliases = reinterpret_cast<const char* const*>(r->server->names->elts);
      request.alias_count = static_cast<size_t>(r->server->names->nelts);
    }
  }
  return request;
}

}  // namespace

extern "C" {

const char* get_site(request_rec* r) {
  bw::SiteChoice choice = bw::choose_site(site_request_of(r));
  host_tolog = choice.host_tolog;
  if (event_log != nullptr) {
    event_log->event.site_id = choice.event_site_id;
    if (choice.event_host_name != nullptr) event_log->event.host_name = choice.event_host_name;
    event_log->event.site_profile = choice.event_site_profile;
  }
  return choice.name;
}

void site_settings(request_rec* r) { bw::apply_site_settings(get_site(r)); }

}  // extern "C"
