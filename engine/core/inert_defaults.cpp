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

}  // extern "C"
