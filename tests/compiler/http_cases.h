// Request tables kept as data files (data/attacks.txt, data/benign.txt),
// shared by the in-process evaluation and the real-server tests.
//
// One request per line, fields separated by TABs:
//   name  METHOD  target  headers  body
// Headers are "Name: value" pairs separated by the two characters "\n";
// in headers and body, "\n", "\r", "\t" and "\\" stand for a line feed,
// carriage return, tab and backslash. Empty trailing fields may be left
// out; "#" starts a comment line.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace bw::compiler_test {

struct HttpCase {
  std::string name;
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  int line = 0;

  std::string header(const std::string& name) const;  // first match, case-insensitive; "" if absent
};

// Cases of `path`; a malformed line is reported through a failed
// expectation naming the line.
std::vector<HttpCase> read_http_cases(const std::string& path);

}  // namespace bw::compiler_test
