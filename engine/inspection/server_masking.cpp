// Server masking; see server_masking.h.
#include "engine/inspection/server_masking.h"

#include <apr_tables.h>

#include "engine/core/globals.h"

namespace bw::inspection {

void apply_server_masks(const ssite_t& site, apr_table_t* headers_out, apr_table_t* err_headers_out) {
  for (size_t i = 0; i < site.server_mask_num && site.server_mask != nullptr; ++i) {
    const sserver_mask_t& mask = site.server_mask[i];
    if (mask.header == nullptr) continue;  // nothing to name
    switch (mask.type) {
      case SM_ACTION_ADD:
      case SM_ACTION_MODIFY:
        // An existing header of that name gets ", value" appended. A value
        // that was empty in the profile file is held as null.
        if (headers_out != nullptr) apr_table_merge(headers_out, mask.header, mask.value ? mask.value : "");
        break;
      case SM_ACTION_REMOVE:
        if (headers_out != nullptr) apr_table_unset(headers_out, mask.header);
        if (err_headers_out != nullptr) apr_table_unset(err_headers_out, mask.header);
        break;
      default:
        break;
    }
  }
}

}  // namespace bw::inspection

extern "C" int server_masking(request_rec* r, ssites_t* site_list) {
  if (r == nullptr || site_list == nullptr || site_list->sites == nullptr) return 1;
  bw::inspection::apply_server_masks(site_list->sites[velmont_site_index], r->headers_out, r->err_headers_out);
  return 1;
}
