// Signatures (magic numbers) of the upload types the engine knows.
//
// An uploaded file whose extension names one of these types must begin with
// the type's signature. Each signature is a POSIX extended expression matched
// case-insensitively against the file's content; bytes that are not printable
// are written as escapes in the table. Extensions are compared without regard
// to case, in table order; an extension the table does not list passes.
#pragma once

namespace bw::inspection {

// The signature of `extension` (the text after the file name's last dot),
// or null when the extension is unlisted.
const char* signature_for_extension(const char* extension);

}  // namespace bw::inspection
