// The user httpd's children run as, for the log dispatcher's start-up in
// the root parent (it hands the attack-log file to that user).
#include "engine/logging/log_dispatch.h"

#include <httpd.h>
#include <unixd.h>

extern "C" int bw_server_user_ids(uid_t* uid, gid_t* gid) {
  *uid = ap_unixd_config.user_id;
  *gid = ap_unixd_config.group_id;
  return 0;
}
