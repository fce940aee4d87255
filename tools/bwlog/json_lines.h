// JSON text for the export: strings escaped (bytes that are not UTF-8
// become U+FFFD) and binary data as base64.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bw::bwlog {

// s as a JSON string literal, quotes included; null gives null.
std::string json_string(const char* s);
std::string json_string(std::string_view s);

std::string base64(const void* data, size_t len);

// Length of the valid UTF-8 sequence at s[i] (i < s.size()), 0 when there
// is none: an overlong form, a surrogate or a code point past U+10FFFF.
size_t utf8_sequence(std::string_view s, size_t i);

}  // namespace bw::bwlog
