// Weak stand-ins for what the hooks call in subsystems that have not landed
// yet. Each does nothing and answers "nothing to do"; the subsystem's own
// definition replaces it at link time. Delete an entry once its subsystem
// is in.
#include <httpd.h>  // first: the other server headers need its types
#include <apr_buckets.h>
#include <util_filter.h>

#include "engine/core/pipeline_calls.h"

#define BW_INERT __attribute__((weak))

extern "C" {

BW_INERT int server_masking(request_rec*, ssites_t*) { return 1; }

BW_INERT apr_status_t qm_res1(ap_filter_t* f, apr_bucket_brigade* bb) {
  ap_remove_output_filter(f);
  return ap_pass_brigade(f->next, bb);
}

}  // extern "C"
