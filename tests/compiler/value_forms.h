// A value as an application receives it: in a query parameter, a form
// field and a JSON field, for the tools and tests that send corpus lines
// through a profile.
#pragma once

#include <cctype>
#include <cstdio>
#include <string>
#include <vector>

#include "http_cases.h"

namespace bw::compiler_test {

inline std::string percent_encoded(const std::string& value) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : value) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

inline std::string json_string(const std::string& value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

inline std::vector<HttpCase> value_forms(const std::string& value) {
  HttpCase q{"query", "GET", "/case?q=" + percent_encoded(value), {}, {}, 0};
  HttpCase f{"form", "POST", "/case", {{"Content-Type", "application/x-www-form-urlencoded"}}, "q=" + percent_encoded(value), 0};
  HttpCase j{"json", "POST", "/case", {{"Content-Type", "application/json"}}, "{\"q\": " + json_string(value) + "}", 0};
  return {q, f, j};
}

}  // namespace bw::compiler_test
