// The event being assembled and the request's log data.
//
// Every producer of an event (site selection, rule evaluation, session
// protection, verdict handling) writes its fields into the one process-wide
// record behind `event_log`; whoever decides that the event is logged hands
// it to velmont_all_logs_event_write (log_dispatch.h). httpd's prefork model
// runs one request per process at a time, so the record and the per-request
// buffers below need no lock. Text fields borrow their storage (per-request
// globals, configuration strings, request pools, constants): the record
// never owns or frees them, and a field a producer leaves alone keeps its
// last value. Reference IDs and the request-to-log-data step live in
// reference_id.h and request_log_data.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>

extern "C" {

// One attack event: a row of the attack log and the content of a remote-log
// datagram. Records read back from the database point into the current row.
typedef struct sqlite_log_event_t {
  time_t time;                  // seconds since the epoch
  int32_t gmt_diff;             // local UTC offset, seconds; writers compute it
  const char* peer_ip;          // the server's local address of the connection
  const char* server_name;      // host name of the machine running the engine
  const char* category;
  const char* subcategory;
  const char* policy;           // "Deny", "Redirect", "Allow", "Monitoring", "Pass", "Skip"
  const char* client_ip;        // client host name or address
  const char* client_port;      // the port the server was reached on, decimal
  const char* host_name;        // site host name
  const char* dest_url;
  const char* request_method;
  const char* site_profile;     // display name of the selected profile
  const char* matched_pattern;
  const char* error_string;     // always "" in the engine
  const char* reference_id;
  const char* http_headers;
  const char* text;             // inspected data holding the match (bytes)
  uint32_t text_len;            // bytes in text
  int32_t match_start;          // offset of the match in text, -1 if none
  int32_t match_end;            // end offset of the match in text, -1 if none
  int32_t rowid;                // set only on records read back
  int32_t severity;
  const char* site_id;          // "0" for the default site
} sqlite_log_event_t;

// The event being assembled, with the verdict data that only the log lines
// use.
typedef struct event_log_t {
  const char* site;             // host the event is reported under (syslog tag)
  const char* ip_tolog;
  const char* block_msg;        // "blocked", "allowed", "Monitoring", "passed", "skipcategory", "Deny"
  int filterstatus;             // HTTP status of the verdict; 600: block without its own status
  const char* filter_msg;       // one-line message, normally the filter_msg buffer
  sqlite_log_event_t event;
} event_log_t;

// The one record of the process and the pointer every producer writes through.
extern event_log_t* event_log;

// Log data of the request being handled.
enum {
  DESTINATION_URL_SIZE = 2048,
  PORT_TOLOG_SIZE = 7,
  REFERENCE_ID_SIZE = 20,       // 19 characters and NUL
  MATCHED_PATTERN_SIZE = 200,
  FILTER_MSG_SIZE = 2000,
  LOG_SERVER_NAME_SIZE = 1024,
};

extern char destination_url[DESTINATION_URL_SIZE];  // full URL as logged
extern const char* request_method;
extern const char* ip_tolog;         // resolved client name, else address, else ""
extern const char* host_tolog;       // site host; "Unknown" without a Host header
extern const char* peer_ip;          // the server's local address
extern const char* protocol;         // "https" on port 443, else "http"
extern char port_tolog[PORT_TOLOG_SIZE];
extern const char* http_headers;     // request headers as one text (header hook)
extern char reference_id[REFERENCE_ID_SIZE];
extern char matched_pattern[MATCHED_PATTERN_SIZE];  // generated explanations
extern const char* matching_data;    // inspected text of the last match
extern const char* rule_category;    // category of the rule being evaluated
extern char filter_msg[FILTER_MSG_SIZE];  // "%s|%s|%s\n": host, category, subcategory
extern char log_server_name[LOG_SERVER_NAME_SIZE];  // machine host name, set at start-up

struct apr_pool_t;

// Start values: every text field of both records "", match offsets -1.
// The pool is unused (the record is static); kept for the start-up call.
void init_event_log(struct apr_pool_t* p);

}  // extern "C"
