// A reference module for run.sh: on every request it makes the two status
// calls the engine must make (one on its global file, one on the serving
// site's file) and nothing else. Measured next to the plain server and the
// engine, it shows how much of the engine's cost those two calls are on the
// machine at hand. One directive:
//   BenchStatusFiles GLOBAL_FILE SITE_FILE
#include <httpd.h>  // first: the other server headers need its types
#include <http_config.h>
#include <http_protocol.h>
#include <sys/stat.h>

extern "C" {
extern module __attribute__((visibility("default"))) AP_MODULE_DECLARE_DATA bench_status_calls_module;
}

namespace {

const char* status_files[2] = {nullptr, nullptr};

const char* set_status_files(cmd_parms*, void*, const char* global_file, const char* site_file) {
  status_files[0] = global_file;
  status_files[1] = site_file;
  return nullptr;
}

int examine_files(request_rec*) {
  struct stat st;
  for (const char* file : status_files)
    if (file != nullptr) ::stat(file, &st);
  return DECLINED;
}

void register_hooks(apr_pool_t*) {
  ap_hook_post_read_request(examine_files, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
}

// httpd's directive table takes every handler as one untyped function type.
const cmd_func status_files_handler = reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(set_status_files));

const command_rec commands[] = {
    AP_INIT_TAKE2("BenchStatusFiles", status_files_handler, nullptr, RSRC_CONF,
                  "the two files examined on every request"),
    {nullptr, {nullptr}, nullptr, 0, RAW_ARGS, nullptr},
};

}  // namespace

module AP_MODULE_DECLARE_DATA bench_status_calls_module = {
    STANDARD20_MODULE_STUFF, nullptr, nullptr, nullptr, nullptr, commands, register_hooks,
    AP_MODULE_FLAG_NONE,
};
