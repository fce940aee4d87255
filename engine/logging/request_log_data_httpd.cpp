// set_per_request_data_to_log: the httpd side of the request's log data.
#include "engine/logging/request_log_data.h"

#include "engine/core/globals.h"
#include "engine/logging/event_record.h"

#include <httpd.h>
#include <http_core.h>
#include <apr_tables.h>

// Site selection lives with the configuration; bound weakly so that the
// module still loads while it is absent (the request is then logged with
// its Host value unresolved).
extern "C" const char* get_site(request_rec* r) __attribute__((weak));

extern "C" int set_per_request_data_to_log(request_rec* r) {
  bw::RequestLogInput in;
  in.server_port = static_cast<int>(ap_get_server_port(r));
  in.remote_host = ap_get_remote_host(r->connection, r->per_dir_config, REMOTE_NAME, nullptr);
  in.local_ip = r->connection->local_ip;
  in.method = r->method;
  bw::set_connection_log_data(in);

  const char* host = apr_table_get(r->headers_in, "Host");
  if (host != nullptr) {
    if (get_site != nullptr) {
      get_site(r);
    } else {
      host_tolog = host;
      event_log->event.host_name = host;
    }
  }
  in.uri = r->uri;
  in.args = r->args;
  bw::set_destination_url(in, host != nullptr, pci_compliance != 0);
  return 1;
}
