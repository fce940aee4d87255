// Request-header lookup through the request's header table (APR only, so
// code that uses it is testable without a server).
#include <apr_tables.h>
#include <httpd.h>

#include "engine/core/server_io.h"

extern "C" char* qm_apr_table_get(request_rec* r, const char* string) {
  if (r == nullptr || r->headers_in == nullptr || string == nullptr) return nullptr;
  return const_cast<char*>(apr_table_get(r->headers_in, string));
}
