// Start-up of the engine: once in the parent after httpd has read its
// configuration, and once in each child.
//
// httpd runs post-configuration twice while it starts (the first pass only
// checks the configuration); the engine marks the process pool on the first
// run and does its work on the second, and again on every run after a
// restart, when the mark is still there. The parent does everything before a
// child exists, so children inherit the loaded configuration. Nothing here
// stops the server: failures go to stderr (httpd's error log) and leave the
// engine or a site switched off.
#include <httpd.h>  // first: the other server headers need its types
#include <apr_pools.h>
#include <unistd.h>
#include <unixd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/config/config_model.h"
#include "engine/config/profile_loader.h"
#include "engine/config/profile_watch.h"
#include "engine/core/crash_diagnostics.h"
#include "engine/core/globals.h"
#include "engine/core/hooks.h"
#include "engine/core/startup_settings.h"
#include "engine/core/velmont_paths.h"
#include "engine/inspection/url_decode.h"
#include "engine/logging/event_record.h"
#include "engine/logging/log_dispatch.h"
#include "engine/protection/dos_table.h"
#include "engine/protection/shm_sync.h"

namespace {

constexpr char kInitKey[] = "Brakewell-init";
constexpr int kClientTableProjectId = 7815;
constexpr size_t kClientTableEntries = 1000;

void say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

// True on the first post-configuration run of this process: the pool of the
// process record outlives configuration passes and restarts.
bool first_post_config_run(server_rec* s) {
  apr_pool_t* process_pool = s->process->pool;
  void* mark = nullptr;
  apr_pool_userdata_get(&mark, kInitKey, process_pool);
  if (mark != nullptr) return false;
  // The mark lives in the process pool itself: this module may be unloaded
  // and loaded again at another address before the next run looks at it.
  apr_pool_userdata_set(apr_pcalloc(process_pool, 1), kInitKey, apr_pool_cleanup_null, process_pool);
  return true;
}

// The model loaded at start-up belongs to that configuration: when httpd
// drops the configuration pool on a restart (before it unloads this module),
// the model is released and the loader forgets the files it read, so the
// next start begins from empty slots and reads every file again.
apr_status_t release_configuration(void*) {
  bw::release_model(&site_list);
  bw::reset_profile_loader_state();
  return APR_SUCCESS;
}

// The parent creates the client table as root; the children, running as the
// server's user, must be able to attach and lock it.
bool client_table_owner(bw::protection::IpcOwner* owner) {
  if (geteuid() != 0 || ap_unixd_config.user_id == 0) return false;
  owner->uid = ap_unixd_config.user_id;
  owner->gid = ap_unixd_config.group_id;
  return true;
}

void load_profiles() {
  qm_status = load_globals(&site_list, bw::full_path("etc/velmont.gmf").c_str(), qm_status);
  if (qm_status < 0) {
    say("BW: can't load global data\n");
    return;
  }
  if (site_list.sites == nullptr || load_smf(&site_list, get_smf_path("0"), 1) < 0) {
    say("BW: can't load Default Security Profile\n");
  }
}

void start_log_dispatcher() {
  db_rc = velmont_all_logs_init(&site_list, bw::full_path("log/Brakewell_db.bwb").c_str(), 0);
  bw::core::report_log_startup(db_rc);
}

void record_server_name() {
  if (gethostname(log_server_name, LOG_SERVER_NAME_SIZE) != 0) log_server_name[0] = '\0';
  log_server_name[LOG_SERVER_NAME_SIZE - 1] = '\0';
  event_log->event.server_name = log_server_name;
}

}  // namespace

extern "C" {

void init_all_globals(void) {
  bw::reset_process_globals();
  site_list.on = 0;
  destination_url[0] = '\0';
  request_method = ip_tolog = host_tolog = peer_ip = protocol = "";
  port_tolog[0] = '\0';
  http_headers = "";
  reference_id[0] = '\0';
  matched_pattern[0] = '\0';
  matching_data = rule_category = "";
  filter_msg[0] = '\0';
}

int Quillmark_init(apr_pool_t* p, apr_pool_t*, apr_pool_t*, server_rec* s) {
  if (first_post_config_run(s)) return DECLINED;

  init_all_globals();
  init_gui();
  shm_dos_proj_id = kClientTableProjectId;
  bw::protection::set_ipc_owner_source(client_table_owner);
  shm_dos_rc = DoS_init(bw::velmont_root().c_str(), shm_dos_proj_id, kClientTableEntries);
  site_list = ssites_t{};
  init_site_list();
  load_profiles();
  init_hex_digit();
  init_event_log(p);
  start_log_dispatcher();
  record_server_name();
  apr_pool_cleanup_register(p, nullptr, release_configuration, apr_pool_cleanup_null);
  return DECLINED;
}

void qm_child_init(apr_pool_t*, server_rec*) {
  init_print_backtrace();
  shm_dos_proj_id = kClientTableProjectId;
  shm_dos_rc = DoS_attach(bw::velmont_root().c_str(), shm_dos_proj_id);
  // Lets requests skip examining the profile files while nothing changed.
  // A child that cannot watch (a folder it may not list, the system's limit
  // on watches) examines them on every request instead.
  const std::string etc = bw::velmont_full_root() + "/etc";
  bw::config::watch_profile_folders({etc, etc + "/smf"});
}

}  // extern "C"
