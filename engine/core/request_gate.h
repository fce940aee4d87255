// Decisions of the request hooks that need no server: which requests the
// engine leaves alone, the status URI, the forms a URL-rewriting module
// gives a file name, and the POST size check. The hooks (request_hooks.cpp)
// copy the request's fields into these and map the answers to hook results.
#pragma once

#include <string_view>

namespace bw::core {

inline constexpr std::string_view kModuleStatusUri = "/Brakewell/module_status";
inline constexpr std::string_view kModuleStatusText = "Brakewell module is loaded\n";

// True when `text` begins with `prefix`, ignoring ASCII case.
bool starts_with_nocase(std::string_view text, std::string_view prefix);

// Requests under the management pages or the management web service are
// never inspected. A null URI is not exempt.
bool is_exempt_uri(const char* uri, const char* gui_prefix, const char* service_uri);

// "/Brakewell/module_status", in any letter case, answered by the engine.
bool is_module_status_uri(const char* uri);

// A file name that a URL-rewriting module turned into a redirect, a removal,
// a pass-through or a refusal ("redirect:...", "gone:", "passthrough:",
// "forbidden:", case as written): the request is not going to a handler
// that reads the body.
bool is_rewritten_filename(const char* filename);

// Content-Length as a decimal number: leading white space and a sign are
// accepted, parsing stops at the first non-digit, no digits read as 0, and
// values beyond the range of long saturate.
long parse_content_length(const char* value);

// The size check of a POST: true when the declared length exceeds the limit.
bool exceeds_request_limit(const char* content_length, int max_request_size);

// A Content-Type that announces a multipart form (case as written).
bool is_multipart_form(const char* content_type);

}  // namespace bw::core
