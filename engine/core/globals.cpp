/*
 * Defines, with C linkage, the process-wide request settings declared in globals.h together with
 * their start values. reset_process_globals writes those start values back, so both lists must
 * change together.
 */
#include "engine/core/globals.h"

#include <cstring>

extern "C" {

time_t qm_status = 0;

int loaded = 0;
int velmont_site_index = 0;
int site_is_disabled = 0;
int testmode = 0;
int pci_compliance = 0;
// Start flood limit: 50 requests per 1-second window, then 600 seconds of blocking.
int Dos_req_count = 50;
int Dos_page_ival = 1;
int Dos_block_time = 600;

// The default-profile copies stay zero until that profile's values are copied in.
int def_is_disabled = 0;
int def_test_mode = 0;
int def_pci_compliance = 0;
int def_Dos_req_count = 0;
int def_Dos_page_ival = 0;
int def_Dos_block_time = 0;

unsigned int filterstatus = 0;
int logfilter = 1;
int rule_index = 0;
const char* content_type = nullptr;

char gui_path[GUI_PATH_SIZE] = "/Brakewell";
const char* service_uri = "/Brakewell.cgi";

int shm_dos_proj_id = 7815;
int shm_dos_rc = 0;
int db_rc = 0;

}  // extern "C"

namespace bw {

// Assigns the same literals as the definitions above, so a start value changed there must be
// changed here too.
void reset_process_globals() {
  qm_status = 0;
  loaded = 0;
  velmont_site_index = 0;
  site_is_disabled = testmode = pci_compliance = 0;
  Dos_req_count = 50;
  Dos_page_ival = 1;
  Dos_block_time = 600;
  def_is_disabled = def_test_mode = def_pci_compliance = 0;
  def_Dos_req_count = def_Dos_page_ival = def_Dos_block_time = 0;
  filterstatus = 0;
  logfilter = 1;
  rule_index = 0;
  content_type = nullptr;
  service_uri = "/Brakewell.cgi";
  shm_dos_proj_id = 7815;
}

}  // namespace bw
