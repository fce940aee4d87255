// Upload file checks; see upload_check.h.
#include "engine/inspection/upload_check.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "engine/core/late_binding.h"
#include "engine/inspection/file_signatures.h"
#include "engine/inspection/name_pattern.h"

namespace bw::inspection {
namespace {

constexpr char kFileMarker[] = "BWFILENAME=";
constexpr size_t kFileMarkerLength = sizeof kFileMarker - 1;

// Text after the last dot, or null without one.
const char* extension_of(std::string_view name, std::string* holder) {
  const size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return nullptr;
  *holder = std::string(name.substr(dot + 1));
  return holder->c_str();
}

size_t find_case_insensitive(std::string_view text, std::string_view needle, size_t from = 0) {
  if (needle.size() > text.size()) return std::string_view::npos;
  for (size_t i = from; i + needle.size() <= text.size(); ++i)
    if (strncasecmp(text.data() + i, needle.data(), needle.size()) == 0) return i;
  return std::string_view::npos;
}

// A parameter value of a header: quoted (up to the closing quote) or a token
// (up to ';', white space or the end).
std::string_view parameter_value(std::string_view text, size_t at) {
  if (at < text.size() && text[at] == '"') {
    const size_t close = text.find('"', at + 1);
    if (close == std::string_view::npos) return text.substr(at + 1);
    return text.substr(at + 1, close - at - 1);
  }
  size_t end = at;
  while (end < text.size() && text[end] != ';' && text[end] != ' ' && text[end] != '\t' && text[end] != '\r' &&
         text[end] != '\n')
    ++end;
  return text.substr(at, end - at);
}

// The filename parameter of a part's header block; false for a field.
bool part_filename(std::string_view headers, std::string_view* name) {
  for (size_t at = find_case_insensitive(headers, "filename="); at != std::string_view::npos;
       at = find_case_insensitive(headers, "filename=", at + 1)) {
    // "filename=" inside another parameter name is not the parameter.
    if (at > 0 && headers[at - 1] != ' ' && headers[at - 1] != ';' && headers[at - 1] != '\t') continue;
    *name = parameter_value(headers, at + 9);
    return true;
  }
  return false;
}

// Position of the delimiter line "--boundary" that starts at `from` or at
// the start of a later line; npos when there is none.
size_t find_delimiter(std::string_view body, std::string_view delimiter, size_t from) {
  for (size_t at = body.find(delimiter, from); at != std::string_view::npos; at = body.find(delimiter, at + 1))
    if (at == 0 || body[at - 1] == '\n') return at;
  return std::string_view::npos;
}

// The file names listed in the summary text: "a.gifBWFILENAME=b.doc" holds
// a.gif and b.doc.
std::vector<std::string_view> listed_names(std::string_view names) {
  std::vector<std::string_view> out;
  while (true) {
    const size_t next = names.find(kFileMarker);
    out.push_back(names.substr(0, next));
    if (next == std::string_view::npos) break;
    names.remove_prefix(next + kFileMarkerLength);
  }
  return out;
}

// Signatures compiled once per request check, however many files share
// an extension.
class SignatureCache {
 public:
  SignatureCache() = default;
  SignatureCache(const SignatureCache&) = delete;
  SignatureCache& operator=(const SignatureCache&) = delete;
  ~SignatureCache() {
    for (auto& [signature, entry] : compiled_)
      if (entry.ok) regfree_velmont(&entry.re);
  }

  // Whether `content` begins as the type its name announces says it must.
  bool fits(std::string_view name, std::string_view content) {
    std::string holder;
    const char* signature = signature_for_extension(extension_of(name, &holder));
    if (signature == nullptr) return true;  // no extension, or one the table does not list
    auto [it, added] = compiled_.try_emplace(signature);
    if (added) it->second.ok = regcomp_velmont(&it->second.re, signature, REG_EXTENDED | REG_ICASE) == 0;
    if (!it->second.ok) return false;
    // REG_STARTEND: the bytes are delimited by the slot, not by a NUL.
    regmatch_t range;
    range.rm_so = 0;
    range.rm_eo = static_cast<regoff_t>(content.size());
    return regexec_velmont(&it->second.re, content.data(), 1, &range, REG_STARTEND) == 0;
  }

 private:
  struct Entry {
    regex_t re{};
    bool ok = false;
  };
  std::unordered_map<const char*, Entry> compiled_;
};

int check_uploads(std::string_view names, const buffer_rec* mr) {
  const std::string body = captured_body_bytes(mr);
  const std::string boundary = multipart_boundary(mr->req_content_type ? mr->req_content_type : "");
  std::vector<UploadedFile> files;
  if (!boundary.empty()) files = uploaded_files(body, boundary);

  // Every file in the body is checked, also those the summary could not list
  // (it stops at the first NUL byte of the body text).
  SignatureCache signatures;
  for (const UploadedFile& file : files)
    if (!signatures.fits(file.name, file.content)) return 0;

  // A listed name whose part could not be cut out of the body: only the
  // body text as a whole is left to test, as for a body that is not
  // multipart at all.
  std::unordered_map<std::string_view, size_t> unclaimed;
  for (const UploadedFile& file : files) ++unclaimed[file.name];
  for (std::string_view name : listed_names(names)) {
    auto it = unclaimed.find(name);
    if (it != unclaimed.end() && it->second > 0) {
      --it->second;
      continue;
    }
    std::string holder;
    const char* signature = signature_for_extension(extension_of(name, &holder));
    if (signature != nullptr && check_valid_file(signature, mr->buffer) != 0) return 0;
  }
  return 1;
}

}  // namespace

int check_valid_bytes(const char* file_sig, const char* data, size_t length) {
  if (file_sig == nullptr || data == nullptr) return 1;
  regex_t compiled;
  if (regcomp_velmont(&compiled, file_sig, REG_EXTENDED | REG_ICASE) != 0) return 1;
  regmatch_t range;
  range.rm_so = 0;
  range.rm_eo = static_cast<regoff_t>(length);
  const int rc = regexec_velmont(&compiled, data, 1, &range, REG_STARTEND);
  regfree_velmont(&compiled);
  return rc;
}

std::string multipart_boundary(std::string_view content_type) {
  const size_t at = find_case_insensitive(content_type, "boundary=");
  if (at == std::string_view::npos) return {};
  return std::string(parameter_value(content_type, at + 9));
}

std::vector<UploadedFile> uploaded_files(std::string_view body, std::string_view boundary) {
  std::vector<UploadedFile> files;
  if (boundary.empty()) return files;
  const std::string delimiter = "--" + std::string(boundary);
  // Every search below stays within one part, so each byte of the body is
  // looked at a bounded number of times, however many parts there are.
  for (size_t at = find_delimiter(body, delimiter, 0), next; at != std::string_view::npos; at = next) {
    const size_t after = at + delimiter.size();
    if (body.compare(after, 2, "--") == 0) break;  // closing delimiter
    const size_t line_end = body.find('\n', after);
    if (line_end == std::string_view::npos) break;
    next = find_delimiter(body, delimiter, line_end + 1);
    std::string_view part = body.substr(line_end + 1, (next == std::string_view::npos ? body.size() : next) -
                                                          (line_end + 1));
    // The line break before a delimiter belongs to the delimiter.
    if (next != std::string_view::npos && !part.empty() && part.back() == '\n') {
      part.remove_suffix(1);
      if (!part.empty() && part.back() == '\r') part.remove_suffix(1);
    }
    size_t headers_end = part.find("\r\n\r\n");
    size_t separator = 4;
    const size_t bare = part.substr(0, headers_end).find("\n\n");
    if (bare != std::string_view::npos) headers_end = bare, separator = 2;
    if (headers_end == std::string_view::npos) continue;  // no header block: not a part
    std::string_view name;
    if (part_filename(part.substr(0, headers_end), &name))
      files.push_back({name, part.substr(std::min(part.size(), headers_end + separator))});
  }
  return files;
}

std::string captured_body_bytes(const buffer_rec* mr) {
  std::string bytes;
  if (mr == nullptr) return bytes;
  if (mr->reqbody_chunks == nullptr) return mr->buffer ? std::string(mr->buffer) : bytes;
  bytes.reserve(mr->reqbody_length);
  const auto* chunks = reinterpret_cast<data_chunk* const*>(mr->reqbody_chunks->elts);
  for (int i = 0; i < mr->reqbody_chunks->nelts; ++i)
    if (chunks[i] != nullptr && chunks[i]->data != nullptr) bytes.append(chunks[i]->data, chunks[i]->length);
  return bytes;
}

const char* upload_filenames_text(const sec_t* sec) {
  if (sec->arg_str == nullptr) return nullptr;
  const char* marker = std::strstr(sec->arg_str, kFileMarker);
  return marker ? marker + kFileMarkerLength : nullptr;
}

int upload_files_location(const sec_t* sec) {
  const char* names = upload_filenames_text(sec);
  if (names == nullptr) return FILTER_NONE;
  const char* pattern = sec->location->location_name;
  if (pattern == nullptr) {
    // Without a file-name pattern the rule's own pattern is matched against
    // the captured body text.
    if (sec->mr == nullptr) return FILTER_NONE;
    return check_sec(sec->mr->buffer, sec);
  }
  const NamePattern* name_pattern = name_pattern_for(pattern);
  if (!name_pattern->ok()) return FILTER_NONE;
  if (!name_pattern->found_in(names)) return sec->rule->operator_ == E_all ? FILTER_ALL_MISS : FILTER_NONE;
  return handle_extension(names, sec->mr) ? FILTER_NONE : FILTER_DENY;
}

}  // namespace bw::inspection

extern "C" int handle_extension(const char* filename, const buffer_rec* mr) {
  if (filename == nullptr || std::strchr(filename, '.') == nullptr) return 1;
  if (mr == nullptr) return 0;
  return bw::inspection::check_uploads(filename, mr);
}

extern "C" int check_valid_file(const char* file_sig, const char* buffer) {
  if (file_sig == nullptr || buffer == nullptr) return 1;
  regex_t compiled;
  if (regcomp_velmont(&compiled, file_sig, REG_EXTENDED | REG_ICASE) != 0) return 1;
  const int rc = regexec_velmont(&compiled, buffer, 1, &pmatch, 0);
  regfree_velmont(&compiled);
  return rc;
}
