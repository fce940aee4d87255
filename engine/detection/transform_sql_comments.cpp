// SQL comments out, blanks compacted: what a SQL parser reads once the
// comments an attacker puts between keywords ("UNION/**/SELECT") are gone.
//
// "/* ... */" becomes one blank (an unterminated one runs to the end). The
// text of MySQL's executable comments "/*! ... */" and "/*!50000 ... */"
// is kept, the markers becoming blanks and a five-digit (or six-digit)
// version dropped, because MySQL runs that text. "-- " and "#" remove to
// the end of the line; "--" counts only before a blank, a control byte or
// the end, as MySQL reads it: elsewhere "1--1" is arithmetic, and removing
// the rest of the line would hide live SQL. Then every run of blanks
// (space, \t \n \v \f \r, and a 0xA0 byte that is no part of a UTF-8
// character, which latin1 parsers take for a blank) becomes one space.
//
// Quoted strings are not tracked: an injected value starts inside the
// application's string, so its own quotes say nothing of where strings
// begin, and a comment removed from inside a real string changes only
// data, which detection does not judge.
#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

// Bytes that may start something to remove or compact.
constexpr ByteSet kSqlCandidates("/-#* \t\n\v\f\r\xA0");

bool is_ascii_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// A 0xA0 byte after an ASCII byte cannot be inside a UTF-8 character.
bool is_blank_at(const char* p, const char* begin) {
  return is_ascii_blank(*p) || (*p == '\xA0' && (p == begin || static_cast<unsigned char>(p[-1]) < 0x80));
}

struct SqlScan {
  const char* begin;
  const char* end;
  bool in_executable = false;  // inside "/*! ... */"
};

bool starts_line_comment(const char* p, const SqlScan& s) {
  if (*p == '#') return true;
  return *p == '-' && s.end - p >= 2 && p[1] == '-' && (s.end - p == 2 || static_cast<unsigned char>(p[2]) <= 0x20);
}

// Whether p starts something this transformation changes. A single space
// between words does not, which keeps ordinary prose in long runs.
bool is_event(const char* p, const SqlScan& s) {
  switch (*p) {
    case '/': return p + 1 < s.end && p[1] == '*';
    case '*': return s.in_executable && p + 1 < s.end && p[1] == '/';
    case '-':
    case '#': return starts_line_comment(p, s);
    case ' ': return p + 1 < s.end && is_blank_at(p + 1, s.begin);
    default: return is_blank_at(p, s.begin);
  }
}

const char* next_event(const char* p, const SqlScan& s) {
  for (;;) {
    p = find_any(p, s.end, kSqlCandidates);
    if (p == s.end || is_event(p, s)) return p;
    ++p;
  }
}

void put_blank(Sink& sink) {
  if (sink.size() == 0 || sink.back() != ' ') sink.put(' ');
}

const char* skip_blanks(const char* p, const SqlScan& s) {
  while (p < s.end && (is_ascii_blank(*p) ||
                       (*p == '\xA0' && (p == s.begin || static_cast<unsigned char>(p[-1]) < 0x80 || p[-1] == '\xA0'))))
    ++p;
  return p;
}

// p is past "/*!": skips a version of five digits, or of six before a
// non-digit.
const char* skip_version(const char* p, const char* end) {
  const char* q = p;
  while (q < end && q - p < 7 && *q >= '0' && *q <= '9') ++q;
  const long digits = q - p;
  if (digits == 6) return q;
  return digits >= 5 ? p + 5 : p;
}

const char* line_end(const char* p, const char* end) {
  while (p < end && *p != '\n' && *p != '\r') ++p;
  return p;
}

// Handles the event at p and returns past what it consumed.
const char* handle_event(const char* p, SqlScan& s, Sink& sink) {
  switch (*p) {
    case '/': {
      put_blank(sink);
      if (p + 2 < s.end && p[2] == '!' && !s.in_executable) {
        s.in_executable = true;
        return skip_version(p + 3, s.end);
      }
      for (const char* q = p + 2; q + 1 < s.end; ++q) {
        if (q[0] == '*' && q[1] == '/') return q + 2;
      }
      return s.end;
    }
    case '*':
      put_blank(sink);
      s.in_executable = false;
      return p + 2;
    case '-':
    case '#': return line_end(p, s.end);
    default: put_blank(sink); return skip_blanks(p, s);
  }
}

}  // namespace

bool sql_comments(std::string_view in, std::string& out) {
  SqlScan s{in.data(), in.data() + in.size()};
  const char* p = s.begin;
  const char* event = next_event(p, s);
  if (event == s.end) return false;
  Sink sink(out, in.size());
  while (event != s.end) {
    sink.append(p, event);
    p = handle_event(event, s, sink);
    // A blank just written absorbs the blanks that follow it.
    if (sink.size() != 0 && sink.back() == ' ') p = skip_blanks(p, s);
    event = next_event(p, s);
  }
  sink.append(p, s.end);
  sink.finish();
  return true;
}

}  // namespace bw::detection::transform_detail
