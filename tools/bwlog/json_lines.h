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

}  // namespace bw::bwlog
