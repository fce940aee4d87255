// The request's log data: the parts that need no server.
#include "engine/logging/request_log_data.h"

#include "engine/core/text_join.h"
#include "engine/logging/event_record.h"

#include <charconv>
#include <string_view>

namespace bw {
namespace {

const char* or_empty(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

void set_connection_log_data(const RequestLogInput& in) {
  char digits[16];
  const std::to_chars_result port = std::to_chars(digits, digits + sizeof digits, in.server_port);
  join_into(port_tolog, sizeof port_tolog, {std::string_view(digits, static_cast<size_t>(port.ptr - digits))});
  protocol = in.server_port == 443 ? "https" : "http";
  ip_tolog = or_empty(in.remote_host);
  peer_ip = or_empty(in.local_ip);
  request_method = or_empty(in.method);

  sqlite_log_event_t& ev = event_log->event;
  ev.request_method = request_method;
  ev.peer_ip = peer_ip;
  ev.client_port = port_tolog;
  ev.client_ip = ip_tolog;
  event_log->ip_tolog = ip_tolog;
  ev.subcategory = "";
}

void set_destination_url(const RequestLogInput& in, bool has_host, bool hide_query) {
  const char* uri = or_empty(in.uri);
  sqlite_log_event_t& ev = event_log->event;
  if (!has_host) {
    host_tolog = "Unknown";
    // Site selection does not run, so nothing would replace the previous
    // request's host and site id, which point into that request's memory.
    ev.host_name = host_tolog;
    ev.site_id = "0";
    join_into(destination_url, sizeof destination_url, {protocol, "://???", uri});
  } else if (in.args == nullptr || hide_query) {
    join_into(destination_url, sizeof destination_url, {protocol, "://", or_empty(host_tolog), uri});
  } else {
    join_into(destination_url, sizeof destination_url, {protocol, "://", or_empty(host_tolog), uri, "?", in.args});
  }
  ev.dest_url = destination_url;
}

}  // namespace bw
