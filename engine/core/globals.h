// Process-wide state of the engine.
//
// httpd's prefork model runs one request at a time in each process, so the
// settings of the request being handled live in plain process-wide variables
// without locks: qm_post_read sets them, the later hooks and filters of the
// same request read them, and the next request overwrites them.
// The configuration itself (site_list) lives with the configuration model;
// the request's log fields live with the event record.
#pragma once

#include <ctime>

extern "C" {

// Result of the last global-profile load: its mtime, or -1 / -2 on failure.
extern time_t qm_status;

// Settings of the current request.
extern int loaded;             // 1 when the request is inspected
extern int velmont_site_index; // profile slot of the request: 0 or 1
extern int site_is_disabled;
extern int testmode;
extern int pci_compliance;
extern int Dos_req_count;      // requests per window
extern int Dos_page_ival;      // window, seconds
extern int Dos_block_time;     // seconds

// The same switches taken from the default security profile.
extern int def_is_disabled;
extern int def_test_mode;
extern int def_pci_compliance;
extern int def_Dos_req_count;
extern int def_Dos_page_ival;
extern int def_Dos_block_time;  // seconds

// Verdict state of the request.
extern unsigned int filterstatus;  // HTTP status of the pending block
extern int logfilter;              // whether the event being assembled is logged
extern int rule_index;             // position of the rule being evaluated
extern const char* content_type;   // Content-Type of the current POST

// Exempt URI prefixes.
enum { GUI_PATH_SIZE = 2096 };
extern char gui_path[GUI_PATH_SIZE];
extern const char* service_uri;

// Shared-memory client table and log start-up results.
extern int shm_dos_proj_id;
extern int shm_dos_rc;
extern int db_rc;

}  // extern "C"

namespace bw {
// Start values of every variable above.
void reset_process_globals();
}  // namespace bw
