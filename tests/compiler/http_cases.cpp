/*
 * Parses the TAB-separated request tables into HttpCase values. Each line is split on TABs, the
 * headers field is split again on the two-character sequence backslash-n, and header values and
 * bodies are unescaped. A malformed line or header is reported through a gtest failure and
 * skipped, so the rest of the table still loads.
 */
#include "http_cases.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <fstream>
#include <sstream>

namespace bw::compiler_test {
namespace {

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end stays as it is. Otherwise the backslash is dropped: n, r and t
    // become control characters, and any other character, backslash included, stands for itself,
    // so "a\\b" gives a\b.
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c;
  }
  return out;
}

std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> parts;
  size_t at = 0;
  // Empty fields are kept. "a\t\tb" splits into three parts with an empty middle one, and a string
  // without sep gives a single part.
  for (size_t next; (next = s.find(sep, at)) != std::string::npos; at = next + sep.size())
    parts.push_back(s.substr(at, next - at));
  parts.push_back(s.substr(at));
  return parts;
}

}  // namespace

std::string HttpCase::header(const std::string& wanted) const {
  for (const auto& [n, v] : headers)
    if (strcasecmp(n.c_str(), wanted.c_str()) == 0) return v;
  return {};
}

std::vector<HttpCase> read_http_cases(const std::string& path) {
  std::vector<HttpCase> cases;
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << "can't read " << path;
  std::string line;
  // number counts every physical line, blanks and comments included, so failure reports match the
  // file's own line numbers.
  for (int number = 1; std::getline(in, line); ++number) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> f = split(line, "\t");
    if (f.size() < 3 || f.size() > 5) {
      ADD_FAILURE() << path << ":" << number << ": expected 3 to 5 TAB-separated fields";
      continue;
    }
    HttpCase c;
    c.name = f[0];
    c.method = f[1];
    c.target = f[2];
    c.line = number;
    if (f.size() > 3 && !f[3].empty()) {
      // Headers are split on the raw field text before any unescaping. Spaces after the colon are
      // dropped from the value.
      for (const std::string& h : split(f[3], "\\n")) {
        size_t colon = h.find(':');
        if (colon == std::string::npos) {
          ADD_FAILURE() << path << ":" << number << ": header without ':': " << h;
          continue;
        }
        size_t v = h.find_first_not_of(' ', colon + 1);
        c.headers.emplace_back(h.substr(0, colon), unescape(v == std::string::npos ? "" : h.substr(v)));
      }
    }
    if (f.size() > 4) c.body = unescape(f[4]);
    cases.push_back(std::move(c));
  }
  return cases;
}

}  // namespace bw::compiler_test
