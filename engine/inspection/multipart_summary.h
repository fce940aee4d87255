// Summary of a multipart/form-data body as an argument text.
//
// Rules look at a form body through one text. For a multipart body that text
// is either its fields as "name=value&name=value" (first line of each value,
// raw) or, when the form uploads files, the file names as
// "BWFILENAME=a.gifBWFILENAME=b.doc"; the upload locations key on that marker.
#pragma once

#include <cstddef>

#include <httpd.h>

extern "C" {

// Summary of `in_params` for the Content-Type of `r`, into `out_params`
// (capacity `size`, terminator included). 1 when the content type is
// multipart/form-data with "boundary=" and the body has a part header;
// otherwise 0 and an empty summary. Writes nothing when out_params is null or
// size is 0.
int get_params_from_post1(const char* in_params, request_rec* r, char* out_params, size_t size);

}  // extern "C"

namespace bw::inspection {
// The same for a Content-Type value given directly (may be null).
int multipart_summary(const char* content_type, const char* body, char* out, size_t size);
}  // namespace bw::inspection
