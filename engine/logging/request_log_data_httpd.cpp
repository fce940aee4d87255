// set_per_request_data_to_log: the httpd side of the request's log data.
#include "engine/logging/request_log_data.h"

#include "engine/config/site_hooks.h"
#include "engine/core/globals.h"

#include <httpd.h>
#include <http_core.h>
#include <apr_tables.h>

extern "C" int set_per_request_data_to_log(request_rec* r) {
  bw::RequestLogInput in;
  in.server_port = static_cast<int>(ap_get_server_port(r));
  in.remote_host = ap_get_remote_host(r->connection, r->per_dir_config, REMOTE_NAME, nullptr);
  in.local_ip = r->connection->local_ip;
  in.method = r->method;
  bw::set_connection_log_data(in);

  // Site selection sets host_tolog and the event's host fields.
  const bool has_host = apr_table_get(r->headers_in, "Host") != nullptr;
  if (has_host) get_site(r);
  in.uri = r->uri;
  in.args = r->args;
  bw::set_destination_url(in, has_host, pci_compliance != 0);
  return 1;
}
