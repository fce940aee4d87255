// The BrakewellSharedStore directive in the server: the thin layer between
// httpd's configuration reading and the shared store (shared_store.h).
//
// httpd reads its configuration twice at start-up and again on every
// restart, each time into a fresh configuration pool. The handler sets the
// store up for the configuration being read and registers a clean-up on
// that pool that switches it off again, so a configuration without the
// directive counts locally, exactly as a server without it always has. The
// parent does all of this before it forks the children, which inherit the
// settings, the credentials and the mapping of the fallback state; each
// child opens its own connection when it first counts.
#include "engine/protection/shared_store_directive.h"

#include <apr_strings.h>
#include <http_log.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/protection/shared_store.h"

extern "C" {
extern module __attribute__((visibility("default"))) AP_MODULE_DECLARE_DATA Brakewell_module;
}
APLOG_USE_MODULE(Brakewell);

namespace {

using bw::protection::StoreLogLevel;

// The server whose error log receives the store's lines, and the fallback
// state mapped for this configuration; both belong to the configuration
// pool that forget_shared_store is registered on.
server_rec* log_server = nullptr;
bw::protection::StoreHealth* mapped_health = nullptr;
bool configured = false;

void log_to_server(StoreLogLevel level, const char* line) {
  ap_log_error(APLOG_MARK, level == StoreLogLevel::error ? APLOG_ERR : APLOG_NOTICE, 0, log_server, "%s", line);
}

apr_status_t forget_shared_store(void*) {
  bw::protection::disable_shared_store();
  bw::protection::set_store_log_sink(nullptr);
  bw::protection::release_shared_health(mapped_health);
  mapped_health = nullptr;
  log_server = nullptr;
  configured = false;
  return APR_SUCCESS;
}

// Empty on success, else the message that stops start-up.
std::string configure(cmd_parms* cmd, int argc, char* const argv[]) {
  const std::string directive = bw::protection::kSharedStoreDirective;
  if (configured) return directive + ": given twice; one store serves the whole server";
  std::vector<std::string_view> words(argv, argv + argc);
  bw::protection::SharedStoreSettings settings;
  std::string error;
  if (!bw::protection::parse_shared_store(words, &settings, &error)) return error;
  if (!bw::protection::resolve_store_host(&settings, &error)) return error;
  bw::protection::StoreCredentials credentials;
  if (!settings.password_file.empty() &&
      !bw::protection::read_store_credentials(settings.password_file, geteuid(), &credentials, &error)) {
    return error;
  }
  bw::protection::StoreHealth* health = bw::protection::map_shared_health();
  if (health == nullptr) return directive + ": cannot map the store's shared state: " + std::strerror(errno);
  apr_pool_cleanup_register(cmd->pool, nullptr, forget_shared_store, apr_pool_cleanup_null);
  mapped_health = health;
  log_server = cmd->server;
  configured = true;
  bw::protection::configure_shared_store(std::move(settings), std::move(credentials), health);
  bw::protection::set_store_log_sink(log_to_server);
  return {};
}

}  // namespace

extern "C" {

const char* set_shared_store(cmd_parms* cmd, void*, int argc, char* const argv[]) {
  if (const char* misplaced = ap_check_cmd_context(cmd, GLOBAL_ONLY)) return misplaced;
  try {
    const std::string error = configure(cmd, argc, argv);
    return error.empty() ? nullptr : apr_pstrdup(cmd->pool, error.c_str());
  } catch (...) {
    return "BrakewellSharedStore: out of memory";
  }
}

}  // extern "C"
