// Writing a text to the client; the only core wrapper that needs httpd's
// output functions, so it is built into the module, not the logic library.
#include <httpd.h>  // first: the other server headers need its types
#include <http_protocol.h>

#include "engine/core/server_io.h"

extern "C" void AP_RPRINTF(request_rec* r, const char* out, const int) {
  if (r == nullptr || out == nullptr) return;
  ap_rputs(out, r);  // never a format: error pages may hold "%"
}
