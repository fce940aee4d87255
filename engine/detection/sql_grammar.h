// The parser behind sql_parser.h, shared by the files that hold its
// grammar: sql_parser.cpp (the break, expressions, the rules that decide),
// sql_query.cpp (SELECT, set operations and the clauses after a value) and
// sql_statements.cpp (further statements). Internal to the SQL detector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "engine/detection/sql_lexer.h"
#include "engine/detection/sql_parser.h"

namespace bw::detection::sql::grammar {

// Deeper nesting is not followed; a value that gets this deep while still
// parsing as SQL is judged an attack (ordinary text never nests so).
constexpr int kMaxDepth = 128;

// What a term (an operand with its prefix and postfix operators) holds.
enum TermFlag : uint32_t {
  kLiteral = 1u << 0,       // number, string, NULL, TRUE, FALSE
  kIdent = 1u << 1,         // a column or other name
  kCall = 1u << 2,          // any function call
  kStrongCall = 1u << 3,    // dangerous, or a built-in with real arguments or none
  kVariable = 1u << 4,      // @name
  kSysVariable = 1u << 5,   // @@name
  kSubquery = 1u << 6,      // (SELECT ...) with something selected
  kCase = 1u << 7,          // CASE WHEN ... END
  kStrongInside = 1u << 8,  // parentheses around a real condition
  kDanger = 1u << 9,        // a dangerous call somewhere inside
  kReadsCatalog = 1u << 10,  // a system catalog
  kText = 1u << 11,          // a string literal
  kWordy = 1u << 12,         // a string literal of several words: prose between quotes
  kRichCall = 1u << 13,      // a call with literals, calls or variables among its arguments
};
constexpr uint32_t kStrongTerm =
    kStrongCall | kSysVariable | kSubquery | kCase | kStrongInside | kDanger;

struct Term {
  uint32_t flags = 0;
  std::string_view bare;     // the term's text when it is a lone identifier
  bool open_text = false;    // a string the text ends inside, of one word at most
};

// One condition: terms joined by operators other than the logic ones.
struct Cond {
  uint32_t flags = 0;
  int terms = 0;
  bool compares = false;
  bool same_sides = false;   // x = x
  bool cmp_pending = false;  // a comparison waits for its right side
  std::string_view cmp_left;
  Term last;
};

// An expression: conditions joined by logic operators.
struct Chain {
  bool top = false;          // the application's own expression, after the break
  bool leading = false;      // a bare value that opens with an operator
  bool after_logic = false;  // the current condition follows a logic operator
  bool first_op = true;      // no operator yet after the break
  int ops = 0;
  Cond cond;
  uint32_t flags = 0;
  bool strong = false;
};

struct Expr {
  uint32_t flags = 0;
  bool strong = false;
  bool bare = false;  // a lone identifier
};

struct Select {
  uint32_t flags = 0;
  int items = 0;
  int nested = 0;  // strength of subqueries in FROM and of set operations
  bool star = false;
  bool from = false;
  bool catalog = false;
  bool file = false;
};

// 2: reads the system or calls functions an ordinary query has no use
// for; 1: selects something; 0: a list of bare words.
int strength(const Select& s);

bool is_set_operation(const Token& t);

enum class Pos : uint8_t {
  kStart,    // the value opens with the statement
  kBatch,    // after an operand or a closed quote, without ';' (MSSQL runs it)
  kStacked,  // after ';'
};

struct Evidence {
  Rule rule = Rule::kNone;
  size_t start = 0;
  size_t end = 0;
  size_t last_seq = 0;
  std::string_view name;
};

class Parser {
 public:
  // `first` is the first token from `from`, `rest` the lexer after it.
  Parser(std::string_view text, Context ctx, size_t from, bool if_statement, const Lexer& rest,
         const Token& first);

  Verdict run();

 private:
  // Tokens.
  void advance() {
    if (tok_.kind != Tk::kClose && tok_.kind != Tk::kSemicolon) only_closers_ = false;
    prev_end_ = tok_.end;
    prev_seq_ = tok_.seq;
    tok_ = lex_.next();
  }
  bool at(Tk k) const { return tok_.kind == k; }
  bool at_kw(Kw k) const { return tok_.kind == Tk::kWord && tok_.kw == k; }
  bool at_op(Op o) const { return tok_.kind == Tk::kOperator && tok_.op == o; }
  bool accept(Tk k) { return at(k) ? (advance(), true) : false; }
  bool accept_kw(Kw k) { return at_kw(k) ? (advance(), true) : false; }
  bool at_open_word() const { return at(Tk::kWord) && !(tok_.flags & kReserved); }
  // A string the text ends inside: in a quoted context only the context's
  // own quote is closed by the application; bare, any may be.
  bool open_string_ok() const { return !quoted_ || tok_.quote == quote_; }
  std::string_view text_of(const Token& t) const { return text_.substr(t.start, t.end - t.start); }
  bool next_is_open() const {
    Lexer peek = lex_;
    return peek.next().kind == Tk::kOpen;
  }

  bool fail() {
    if (!failed_) {
      failed_ = true;
      fail_seq_ = tok_.seq;
    }
    return false;
  }
  // The end where an operand or keyword is still due: in a quoted context
  // the application's closing quote opens a string there.
  bool end_or_fail() { return at(Tk::kEnd) && quoted_ ? true : fail(); }
  // One level of nesting for as long as it lives; past kMaxDepth the
  // parse stops.
  class Nesting {
   public:
    explicit Nesting(Parser& p) : p_(p), ok_(++p.depth_ <= kMaxDepth) {
      if (!ok_) {
        p.too_deep_ = true;
        p.fail();
      }
    }
    ~Nesting() { --p_.depth_; }
    Nesting(const Nesting&) = delete;
    Nesting& operator=(const Nesting&) = delete;
    bool ok() const { return ok_; }

   private:
    Parser& p_;
    const bool ok_;
  };

  void record(Evidence& slot, Rule rule, size_t start, std::string_view name) {
    if (slot.rule != Rule::kNone) return;
    slot = {rule, start, prev_end_, prev_seq_, name};
  }
  void strong_evidence(Rule r, size_t start, std::string_view name = {}) { record(strong_, r, start, name); }
  void evidence(Rule r, size_t start, std::string_view name = {}) { record(weak_, r, start, name); }

  // Grammar.
  bool bare_value();
  bool quoted_value();
  bool starts_operand() const;
  bool continuation(Chain& c);
  bool chain(Chain& c);
  void close_cond(Chain& c);
  bool operand_into(Chain& c);
  void add_term(Cond& k, const Term& t);
  bool predicate(Chain& c);
  bool arithmetic_operand(Chain& c);
  bool term(Term& t);
  bool term_body(Term& t);
  bool primary(Term& t);
  bool word_primary(Term& t);
  bool call(Term& t, std::string_view name, uint16_t name_flags);
  std::string_view since(size_t start) const { return text_.substr(start, prev_end_ - start); }
  bool case_expression(Term& t);
  bool paren(Term& t);
  bool paren_body(Term& t);
  bool expr(Expr& e);
  bool alias();
  bool item_list(bool* non_bare);
  bool select_body(Select& s);
  bool select_clauses(Select& s);
  bool set_operation(Select* into);
  bool from_list(Select& s);
  bool from_item(Select& s);
  bool into_clause(Select& s);
  bool clause();
  bool name(uint16_t* flags = nullptr);
  bool statements(Pos pos);
  bool statement(Pos pos);
  bool statement_body(const Token& k, int& score);
  bool assignments();
  bool lenient_tail();
  bool comment_after_quote() const;
  bool operand_after_quote(const Term& t) const;
  void operator_after_break(const Term& operand);

  std::string_view text_;
  bool if_statement_;  // a bare value opening with IF( is MSSQL's IF, not MySQL's IF()
  Lexer lex_;
  Token tok_;
  bool quoted_;
  size_t break_;
  char quote_;
  // The break looks like an opening quotation mark in prose (`the 'or'
  // operator`): such text reads as `'the ' or ' operator'`, so a constant
  // or an operator after the quote proves nothing there, and a statement
  // or UNION SELECT needs real structure.
  bool quotation_;
  bool word_before_;  // at most one word before the quote, as a login or an id is
  size_t prev_end_ = 0;
  size_t prev_seq_ = 0;
  int depth_ = 0;
  bool failed_ = false;
  bool too_deep_ = false;
  bool only_closers_ = true;
  size_t fail_seq_ = 0;
  Evidence strong_;
  Evidence weak_;
};

}  // namespace bw::detection::sql::grammar
