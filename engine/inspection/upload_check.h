// Upload file checks: an uploaded file must be what its extension says.
//
// A rule on the upload-files location names the uploads it cares about with
// a file-name pattern; when the pattern matches the names of a request's
// uploads, every uploaded file is checked: a file whose extension names a
// known type (file_signatures.h) must begin with that type's signature.
// Each file is checked on its own bytes, cut out of the multipart body as
// the client sent it (NUL bytes included), against the signature of its own
// extension; the request is acceptable only when every file is.
//
// The file names come from the multipart summary ("BWFILENAME=a.gif
// BWFILENAME=b.doc", without the spaces) in the argument text; the bytes
// from the transaction's chunk store.
#pragma once

#include <regex.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/inspection/rule_eval.h"
#include "engine/inspection/transaction.h"

extern "C" {

// 1 when the uploads named by `filename` (the summary text after the first
// "BWFILENAME=") are acceptable, 0 when one is not. Without a transaction
// (header phase) nothing can be checked: acceptable only when no name has
// an extension.
int handle_extension(const char* filename, const buffer_rec* mr);

// 0 when `buffer` (a NUL-terminated text) matches the signature `file_sig`,
// the non-zero regexec result otherwise; 1 for a null argument or a
// signature that does not compile.
int check_valid_file(const char* file_sig, const char* buffer);

}  // extern "C"

namespace bw::inspection {

// check_valid_file over exact bytes, NUL bytes included.
int check_valid_bytes(const char* file_sig, const char* data, size_t length);

// One file part of a multipart body.
struct UploadedFile {
  std::string_view name;     // the part's filename parameter, as sent
  std::string_view content;  // the part's bytes between its headers and the next delimiter
};

// The boundary parameter of a multipart Content-Type (quotes removed);
// empty when there is none.
std::string multipart_boundary(std::string_view content_type);

// The file parts of `body`, in order. Parts without a filename parameter
// are fields and are left out; a body cut short ends its last part at the
// end of the bytes.
std::vector<UploadedFile> uploaded_files(std::string_view body, std::string_view boundary);

// The captured body's exact bytes, joined from the chunk store.
std::string captured_body_bytes(const buffer_rec* mr);

// The upload-files location (procedure of the request rule step).
int upload_files_location(const sec_t* sec);
// The text of the upload-file-names location, or null when not available.
const char* upload_filenames_text(const sec_t* sec);

}  // namespace bw::inspection
