// Storage of the event record and the request's log data, and their start
// values. Producers fill the fields as a request goes through the engine;
// nothing here clears them between requests.
#include "engine/logging/event_record.h"

extern "C" {

namespace {
event_log_t the_event_log;
}

event_log_t* event_log = &the_event_log;

char destination_url[DESTINATION_URL_SIZE];
const char* request_method = "";
const char* ip_tolog = "";
const char* host_tolog = "";
const char* peer_ip = "";
const char* protocol = "http";
char port_tolog[PORT_TOLOG_SIZE];
const char* http_headers = "";
char reference_id[REFERENCE_ID_SIZE];
char matched_pattern[MATCHED_PATTERN_SIZE];
const char* matching_data = "";
const char* rule_category = "";
char filter_msg[FILTER_MSG_SIZE];
char log_server_name[LOG_SERVER_NAME_SIZE];

void init_event_log(struct apr_pool_t*) {
  event_log_t& e = *event_log;
  e.site = e.ip_tolog = e.block_msg = e.filter_msg = "";
  sqlite_log_event_t& ev = e.event;
  ev.peer_ip = ev.category = ev.subcategory = ev.policy = "";
  ev.client_ip = ev.client_port = ev.host_name = ev.dest_url = "";
  ev.request_method = ev.site_profile = ev.matched_pattern = "";
  ev.error_string = ev.reference_id = ev.http_headers = ev.text = "";
  ev.site_id = "";
  ev.match_start = -1;
  ev.match_end = -1;
}

}  // extern "C"
