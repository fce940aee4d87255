// A streaming lexer for the SQL that injections target (MySQL/MariaDB,
// PostgreSQL, MSSQL, Oracle, SQLite), lenient where dialects differ:
//
// - strings in every quoting: '..' and ".." with doubled quotes and
//   backslash escapes, N'..', E'..', X'..', B'..', _charset'..', Oracle
//   q'[..]', PostgreSQL $$..$$ and $tag$..$tag$; `..` and [..] are
//   identifiers;
// - numbers: decimal, scientific, 0x.., 0b..; a number runs into a word
//   without a space (1e0union) as MySQL reads it; MySQL's `1.e` form is
//   marked so that the parser can drop it before '(';
// - comments are whitespace: /* */ (a keyword split by comments,
//   UN/**/ION, is joined again, as filters that strip comments make it),
//   -- and # to the end of the line; the text of MySQL's executable
//   comments /*!50000 .. */ is lexed as SQL;
// - whitespace includes \v, \f, NUL and the byte 0xA0 (also as UTF-8
//   no-break space); other bytes from 0x80 are identifier characters.
//
// The lexer never allocates; a Lexer is a small value, copied to peek.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/detection/sql_words.h"

namespace bw::detection::sql {

enum class Tk : uint8_t {
  kEnd, kNumber, kString, kWord, kVariable, kSystemVariable, kOperator,
  kOpen, kClose, kComma, kSemicolon, kDot, kJunk,
};

enum class Op : uint8_t {
  kNone,
  kEq, kNullSafeEq, kNotEq, kLess, kLessEq, kGreater, kGreaterEq, kNotLess, kNotGreater,
  kPlus, kMinus, kStar, kSlash, kPercent, kCaret, kTilde, kBang, kAmp, kPipe,
  kAndAnd, kOrOr, kShiftLeft, kShiftRight, kAssign, kCast, kArrow,
};

struct Token {
  Tk kind = Tk::kEnd;
  Op op = Op::kNone;
  Kw kw = Kw::kNone;     // words only
  uint16_t flags = 0;    // WordFlag bits, words only
  char quote = 0;        // strings: the opening quote
  bool open = false;     // strings: the text ended inside
  bool dot_e = false;    // numbers written like `1.e`
  size_t start = 0;      // byte range in the text
  size_t end = 0;
  size_t seq = 0;        // 1 for the first token
};

// Where the run of word bytes from `from` ends: letters, digits, '_', '$'
// and bytes from 0x80 other than 0xA0 and 0xC2 (which depend on their
// neighbours). Sixteen bytes at a time where the processor allows, as long
// ids and encoded blobs are common values. REQUIRES: from <= text.size().
size_t end_of_word_bytes(std::string_view text, size_t from);

// The commonest opening of an ordinary value, read at a fraction of the
// cost of two calls of next(): a word at the first byte, ASCII blanks, then
// a number or a second word, each ending where next() would end it. False
// for any other opening, which next() must read.
struct OpeningWords {
  WordInfo first;
  bool number = false;  // the second token is a number; else `second` is a word
  WordInfo second;
};
bool read_opening_words(std::string_view text, OpeningWords& out);

class Lexer {
 public:
  Lexer(std::string_view text, size_t pos) : s_(text), pos_(pos) {}

  Token next();

  // The end was reached inside a comment that ran to the end of the text;
  // then tail_comment() is that comment's text after its opening mark.
  bool ended_in_comment() const { return tail_comment_; }
  std::string_view tail_comment() const { return s_.substr(tail_start_); }

 private:
  unsigned char at(size_t i) const { return i < s_.size() ? static_cast<unsigned char>(s_[i]) : 0; }
  size_t blank_length(size_t i) const;
  bool word_byte(size_t i) const;
  size_t word_end(size_t i) const;
  void skip_blanks_and_comments();
  void skip_line_comment(size_t body);
  Token make(Tk kind, size_t start);
  Token lex_number();
  Token lex_quoted(size_t start, size_t open_at, char quote);
  Token lex_oracle_quote(size_t start, size_t open_at);
  Token lex_dollar();
  Token lex_bracketed(char close);
  Token lex_variable();
  Token lex_word();
  Token lex_marked_word();
  Token lex_operator();

  std::string_view s_;
  size_t pos_;
  size_t seq_ = 0;
  int exec_comments_ = 0;  // open /*! ... */ whose text is SQL
  bool no_bracket_ = false;    // no ']' after the current position
  bool no_backquote_ = false;  // no closing '`' after it
  bool tail_comment_ = false;
  size_t tail_start_ = 0;
};

}  // namespace bw::detection::sql
