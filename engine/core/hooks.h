// The engine's hooks, registered by qm_register_hooks (module.cpp).
// Start-up hooks are in startup_hooks.cpp, the request chain in
// request_hooks.cpp; both keep to copying request fields, calling the
// deciding functions and mapping their answers to hook results.
#pragma once

#include <httpd.h>
#include <util_filter.h>

extern "C" {

// Post-configuration: the start-up sequence, on the second run only (and on
// every run after a restart). Always DECLINED.
int Quillmark_init(apr_pool_t* p, apr_pool_t* plog, apr_pool_t* ptemp, server_rec* s);
// Each child: crash handlers, then attach to the client table.
void qm_child_init(apr_pool_t* p, server_rec* s);

// Start-up steps of Quillmark_init.
void init_all_globals(void);

// The request chain, in the order httpd runs it.
int qm_post_read(request_rec* r);
int qm_translate_filename(request_rec* r);
int qm_map_to_storage(request_rec* r);
int qm_header_parser(request_rec* r);
int qm_fixup(request_rec* r);
void qm_insert_filter(request_rec* r);
void register_output_filter(request_rec* r);

// "QMK_FILTER" and "BW_FILTER" as registered: the hooks add them by these
// handles instead of looking the names up on every request.
extern ap_filter_rec_t* qm_input_filter_handle;
extern ap_filter_rec_t* bw_output_filter_handle;

}  // extern "C"
