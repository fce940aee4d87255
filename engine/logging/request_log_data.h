// Filling the request's log data at the start of each request.
//
// set_per_request_data_to_log is the httpd-facing entry; it copies what it
// needs from the request into RequestLogInput and leaves the deciding to the
// plain functions below, which are tested without a server.
#pragma once

struct request_rec;

extern "C" {

// Fills the request-dependent log fields and the event's copies of them;
// runs site selection when the request has a Host header. Always 1.
int set_per_request_data_to_log(struct request_rec* r);

}  // extern "C"

namespace bw {

// What the request contributes to its log data. The strings must outlive
// the request (they are kept by the per-request globals).
struct RequestLogInput {
  int server_port = 0;               // port the server answers on
  const char* remote_host = nullptr; // resolved client name or address; null: none
  const char* local_ip = nullptr;    // the server's address of the connection
  const char* method = nullptr;
  const char* uri = nullptr;         // path only
  const char* args = nullptr;        // query string; null: none
};

// Port, scheme, client and server addresses, method, in the per-request
// globals and the event record.
void set_connection_log_data(const RequestLogInput& in);

// The logged URL once the site is known. has_host: the request carried a
// Host header (site selection has set host_tolog); hide_query: PCI
// compliance keeps the query string out of the log.
void set_destination_url(const RequestLogInput& in, bool has_host, bool hide_query);

}  // namespace bw
