// The table of known upload types; see file_signatures.h.
#include "engine/inspection/file_signatures.h"

#include <strings.h>

namespace bw::inspection {
namespace {

struct FileSignature {
  const char* extension;
  const char* signature;
};

constexpr char kJpeg[] = "^\xFF\xD8\xFF";
constexpr char kOffice[] = "^\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr char kRiff[] = "^RIFF";

// The second png alternative is deliberately unanchored: a JFIF header found
// anywhere in the content is accepted too.
// rtf: a brace with nothing before it is a repetition with no operand in an
// extended expression, so the brace and the backslash are escaped to match
// the literal "{\rtf".
constexpr FileSignature kSignatures[] = {
    {"jpg", kJpeg},
    {"jpeg", kJpeg},
    {"bmp", "^BM"},
    {"png", "^\x89PNG|\xFF\xD8\xFF\xE0"},
    {"gif", "^GIF87a"},
    {"pdf", "^%PDF"},
    {"exe", "^MZ"},
    {"dll", "^MZ"},
    {"swf", "^FWS"},
    {"flv", "^FLV\x01"},
    {"doc", kOffice},
    {"class", "^\xCA\xFE\xBA\xBE"},
    {"eps", "^\xC5\xD0\xD3\xC6"},
    {"ps", "^%%ps"},
    {"rtf", "^\\{\\\\rtf"},
    {"xls", kOffice},
    {"pot", kOffice},
    {"ppt", kOffice},
    {"gz", "^\x1F\x8B\x08"},
    {"wmf", "^\xD7\xCD\xC6\x9A"},
    {"crt", "^Bag Attributes\n"},
    {"cer", "^-----BEGIN CERTIFICATE-----"},
    {"zip", "^PK\x03\x04"},
    {"mid", "^MThd"},
    {"aiff", "^FORM"},
    {"ram", "^rtsp://"},
    {"wav", kRiff},
    {"tif", "^II*|^MM"},
    {"tiff", "^II*|^MM"},
    {"avi", kRiff},
};

}  // namespace

const char* signature_for_extension(const char* extension) {
  if (extension == nullptr) return nullptr;
  for (const FileSignature& entry : kSignatures)
    if (strcasecmp(entry.extension, extension) == 0) return entry.signature;
  return nullptr;
}

}  // namespace bw::inspection
