// The module record httpd looks up when it loads bw_engine.so, and the
// registration of the engine's hooks and filters. The engine is configured
// by its own files; its one directive, BrakewellSharedStore, is optional
// and server-wide (shared_store_directive.h).
#include <httpd.h>  // first: the other server headers need its types
#include <http_config.h>
#include <http_protocol.h>
#include <http_request.h>
#include <util_filter.h>

#include "engine/core/hooks.h"
#include "engine/inspection/response_filter.h"
#include "engine/inspection/transaction.h"
#include "engine/protection/shared_store_directive.h"

extern "C" {
extern module __attribute__((visibility("default"))) AP_MODULE_DECLARE_DATA Brakewell_module;
}

namespace {

// httpd wants a per-directory record; nothing in it is ever set or read.
struct dir_config {
  int unused;
};

void* create_dir_config(apr_pool_t* p, char*) { return apr_pcalloc(p, sizeof(dir_config)); }

// httpd's C++ view of a directive handler takes no arguments; the
// TAKE_ARGV entry tells it how to call this one (the cast goes through
// void (*)(), the type that stands for any function).
const command_rec engine_commands[] = {
    AP_INIT_TAKE_ARGV("BrakewellSharedStore",
                      reinterpret_cast<cmd_func>(reinterpret_cast<void (*)()>(set_shared_store)), nullptr, RSRC_CONF,
                      "redis://HOST[:PORT][/DB] or unix:/PATH[?db=N], then timeout_ms=, prefix=, password_file="),
    {},
};

// Order matters only against other modules: start-up runs after everyone
// else's post-configuration, the request hooks run as early as possible so
// that a blocked request is refused before other modules act on it, and the
// response filter is inserted last so that it sees the final filter chain.
void qm_register_hooks(apr_pool_t*) {
  ap_hook_post_config(Quillmark_init, nullptr, nullptr, APR_HOOK_REALLY_LAST);
  ap_hook_child_init(qm_child_init, nullptr, nullptr, APR_HOOK_FIRST);
  ap_hook_post_read_request(qm_post_read, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
  ap_hook_translate_name(qm_translate_filename, nullptr, nullptr, APR_HOOK_FIRST);
  ap_hook_map_to_storage(qm_map_to_storage, nullptr, nullptr, APR_HOOK_REALLY_FIRST);
  ap_hook_header_parser(qm_header_parser, nullptr, nullptr, APR_HOOK_FIRST);
  ap_hook_fixups(qm_fixup, nullptr, nullptr, APR_HOOK_FIRST);
  ap_hook_insert_filter(qm_insert_filter, nullptr, nullptr, APR_HOOK_FIRST);
  qm_input_filter_handle =
      ap_register_input_filter("QMK_FILTER", qm_post_from_buffer_filter, nullptr, AP_FTYPE_CONTENT_SET);
  ap_hook_insert_filter(register_output_filter, nullptr, nullptr, APR_HOOK_REALLY_LAST);
  bw_output_filter_handle = ap_register_output_filter("BW_FILTER", qm_res1, nullptr, AP_FTYPE_CONTENT_SET);
}

}  // namespace

module AP_MODULE_DECLARE_DATA Brakewell_module = {
    STANDARD20_MODULE_STUFF,
    create_dir_config,
    nullptr,  // per-directory merger
    nullptr,  // per-server creator
    nullptr,  // per-server merger
    engine_commands,
    qm_register_hooks,
#if defined(AP_MODULE_FLAG_NONE)
    AP_MODULE_FLAG_NONE,
#endif
};
