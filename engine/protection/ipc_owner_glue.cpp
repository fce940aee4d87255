// Hands the client table to the server's child user.
//
// The parent creates the segment and its semaphore as root with mode 0600;
// the children run as the User/Group of the server configuration and could
// neither attach nor lock them. httpd's own shared-memory modules change the
// owner the same way. Only this file needs httpd's process configuration, so
// the table code itself stays free of httpd symbols.
#include <unistd.h>
#include <unixd.h>

#include "engine/protection/shm_sync.h"

namespace {

bool server_child_user(bw::protection::IpcOwner* owner) {
  // Without root the creator already is the user the children run as; with
  // children running as root there is nothing to hand over.
  if (geteuid() != 0 || ap_unixd_config.user_id == 0) return false;
  owner->uid = ap_unixd_config.user_id;
  owner->gid = ap_unixd_config.group_id;
  return true;
}

// Installed when httpd loads the module, before any post-configuration hook
// creates the table; the User directive has been read by then.
struct InstallOwnerSource {
  InstallOwnerSource() { bw::protection::set_ipc_owner_source(server_child_user); }
} install_owner_source;

}  // namespace
