// Reading a JSON request body into parameters: every scalar leaf becomes one
// value (string escapes decoded; numbers, true, false and null as written)
// named by its path ("user.name", "items[0].id", "[2]" for an element of a
// top-level array, "" for a top-level scalar).
//
// Keys are used as they are, dots and brackets included; a repeated key is
// handed on each time, since the application may keep either. Empty objects
// and arrays give no leaf (their keys are not seen). The body must be strict
// JSON (RFC 8259) in UTF-8: no comments, NaN, trailing commas or bytes after
// the value. Escapes that leave a lone surrogate, and numbers past the range
// of a double (1e400, an integer of 310 digits), read as malformed. A leading
// byte order mark is skipped.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::detection {

struct JsonLimits {
  uint32_t max_depth = 64;        // nesting of arrays and objects; above 1000 counts as 1000
  uint32_t max_values = 10000;    // scalar leaves
  size_t max_bytes = 1 << 20;     // body size
};

enum class JsonOutcome : uint8_t { ok, malformed, too_deep, too_many_values, too_large };

// Text for an event or a log line ("malformed JSON", ...).
std::string_view json_outcome_text(JsonOutcome outcome);

// application/json, application/<anything>+json and text/json, parameters
// and case ignored. text/json is not registered, but common server
// frameworks read it as JSON, so a body sent with it must not pass unread.
bool is_json_content_type(std::string_view content_type);

// Called for each leaf in document order. `path` and `value` are valid only
// during the call.
using JsonLeafSink = void (*)(void* context, std::string_view path, std::string_view value);

// Reads `body` and hands each leaf to `sink`. On an outcome other than ok
// the leaves handed so far stand, and the caller decides what the request
// gets. The limits are checked as the body is read: too_large before
// anything is read, too_many_values at the leaf past max_values (not handed),
// too_deep at the container past max_depth. A failed allocation reads as
// malformed. Never throws.
//
// Reuses one parser and its buffers per thread, so that a call allocates
// only when its body is larger than any before; the sink may itself call
// read_json_fields (that nested call gets buffers of its own).
JsonOutcome read_json_fields(std::string_view body, const JsonLimits& limits, JsonLeafSink sink, void* context);

}  // namespace bw::detection
