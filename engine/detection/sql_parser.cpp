// The parser's entry and the rules that decide: where the break is, what
// may follow it (continuation), expressions with their operators and
// predicates, terms and calls, and the evidence each construct leaves (see
// sql_parser.h). SELECT and clauses are in sql_query.cpp, statements in
// sql_statements.cpp.
#include "engine/detection/sql_parser.h"

#include "engine/detection/sql_grammar.h"
#include "engine/detection/sql_lexer.h"

namespace bw::detection::sql {
namespace grammar {
namespace {

bool strong(const Cond& c) {
  if (c.flags & kStrongTerm) return true;
  return c.compares && ((c.flags & ~kIdent) != 0 || c.same_sides);
}

// A constant condition: literals only, strings of one word at most.
bool constant(const Cond& c) { return c.terms > 0 && (c.flags & ~kText) == kLiteral; }

// An operand that is SQL rather than a word or a phrase between quotes:
// a number, a one-word string, a variable, a call with real arguments.
bool solid(const Term& t) {
  if (t.flags & (kStrongTerm | kVariable | kRichCall)) return true;
  return (t.flags & kLiteral) && !(t.flags & (kIdent | kCall | kWordy));
}

// The text of a string token after its opening quote (a prefix such as N
// or _utf8 comes before it) and before its closing one, if any.
std::string_view string_body(const Token& t, std::string_view token) {
  const size_t quote = token.find_first_of("'\"$");
  if (quote == std::string_view::npos) return {};
  std::string_view body = token.substr(quote + 1);
  if (!t.open && !body.empty()) body.remove_suffix(1);
  return body;
}

// One word of letters and digits at most.
bool one_plain_word(std::string_view body) {
  for (char c : body) {
    const auto u = static_cast<unsigned char>(c);
    if (!((u | 0x20) >= 'a' && (u | 0x20) <= 'z') && !(u >= '0' && u <= '9') && c != '_') return false;
  }
  return true;
}

// Two words or more: prose rather than a value.
bool wordy(std::string_view body) {
  bool word = false, gap = false;
  for (char c : body) {
    const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
    if (blank) {
      gap = word;
    } else {
      if (gap) return true;
      word = true;
    }
  }
  return false;
}

bool same_word(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  return true;
}

bool is_logic(const Token& t) {
  if (t.kind == Tk::kOperator) return t.op == Op::kAndAnd || t.op == Op::kOrOr;
  return t.kind == Tk::kWord && (t.kw == Kw::kAnd || t.kw == Kw::kOr || t.kw == Kw::kXor);
}

bool is_comparison(const Token& t) {
  if (t.kind != Tk::kOperator) return false;
  switch (t.op) {
    case Op::kEq: case Op::kNullSafeEq: case Op::kNotEq: case Op::kLess: case Op::kLessEq:
    case Op::kGreater: case Op::kGreaterEq: case Op::kNotLess: case Op::kNotGreater:
      return true;
    default:
      return false;
  }
}

bool is_predicate(const Token& t) {
  if (t.kind != Tk::kWord) return false;
  switch (t.kw) {
    case Kw::kIs: case Kw::kIn: case Kw::kLike: case Kw::kRlike: case Kw::kRegexp:
    case Kw::kIlike: case Kw::kGlob: case Kw::kSimilar: case Kw::kSounds: case Kw::kBetween:
    case Kw::kNot:
      return true;
    default:
      return false;
  }
}

bool is_arithmetic(const Token& t) {
  if (t.kind == Tk::kWord) return t.kw == Kw::kDiv || t.kw == Kw::kMod;
  if (t.kind != Tk::kOperator) return false;
  switch (t.op) {
    case Op::kPlus: case Op::kMinus: case Op::kStar: case Op::kSlash: case Op::kPercent:
    case Op::kCaret: case Op::kAmp: case Op::kPipe: case Op::kShiftLeft: case Op::kShiftRight:
    case Op::kAssign: case Op::kArrow:
      return true;
    default:
      return false;
  }
}

bool word_like(std::string_view text) {
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    const bool letter = (u | 0x20) >= 'a' && (u | 0x20) <= 'z';
    if (!(letter || (u >= '0' && u <= '9') || u >= 0x80 || c == '_' || c == '.' || c == '@' ||
          c == '-'))
      return false;
  }
  return true;
}

// A quote with a blank before it and none after it.
bool opens_quotation(std::string_view text, size_t quote) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\xA0'; };
  return quote > 0 && quote + 1 < text.size() && blank(text[quote - 1]) && !blank(text[quote + 1]);
}

Verdict make_verdict(const Evidence& e) {
  Verdict v;
  v.attack = true;
  v.rule = e.rule;
  v.start = e.start;
  v.end = e.end;
  v.name = e.name;
  return v;
}

}  // namespace

// 2: reads the system or calls functions an ordinary query has no use
// for; 1: selects something; 0: a list of bare words.
int strength(const Select& s) {
  if ((s.flags & (kStrongTerm | kVariable)) || s.catalog || s.file || (s.star && s.from)) return 2;
  int n = s.nested;
  if (s.from || (s.flags & kLiteral) || s.items >= 2) n = n > 1 ? n : 1;
  return n;
}

bool is_set_operation(const Token& t) {
  return t.kind == Tk::kWord && (t.kw == Kw::kUnion || t.kw == Kw::kIntersect ||
                                 t.kw == Kw::kExcept || t.kw == Kw::kMinus);
}

Parser::Parser(std::string_view text, Context ctx, size_t from, bool if_statement, const Lexer& rest,
               const Token& first)
    : text_(text),
      if_statement_(if_statement),
      lex_(rest),
      tok_(first),
      quoted_(ctx != Context::kBare),
      break_(from > 0 ? from - 1 : 0),
      quote_(ctx == Context::kSingleQuote ? '\'' : '"'),
      quotation_(quoted_ && opens_quotation(text, break_)),
      word_before_(quoted_ && word_like(text.substr(0, break_))) {}

Verdict Parser::run() {
  bool ok = quoted_ ? quoted_value() : bare_value();
  if (ok && !at(Tk::kEnd)) ok = fail();
  if (too_deep_) {
    Verdict v;
    v.attack = true;
    v.rule = Rule::kDeepNesting;
    v.start = break_;
    v.end = tok_.start;
    return v;
  }
  // Strong evidence stands if the token after it was still SQL.
  if (strong_.rule != Rule::kNone && (ok || fail_seq_ > strong_.last_seq + 1))
    return make_verdict(strong_);
  if (!ok) return {};
  if (weak_.rule != Rule::kNone) return make_verdict(weak_);
  if (comment_after_quote()) {
    Verdict v;
    v.attack = true;
    v.rule = Rule::kCommentAfterQuote;
    v.start = break_;
    v.end = text_.size();
    return v;
  }
  return {};
}

// admin'-- : the quote closed (and perhaps parentheses), then a comment
// with nothing in it that cuts the rest of the query. The text before the
// quote must be a single word: prose and quoted data ("12\" -- great",
// "#fff") do not qualify.
bool Parser::comment_after_quote() const {
  if (!quoted_ || !only_closers_ || !word_before_ || !lex_.ended_in_comment()) return false;
  for (char c : lex_.tail_comment()) {
    if (!(c == ' ' || c == '\t' || c == '-' || c == '+' || c == ';' || c == '*' || c == '/' ||
          c == '\r' || c == '\n'))
      return false;
  }
  return true;
}

// The first operator after the break and its operand: after a quote, see
// operand_after_quote; after a bare value, only SQL's own operands count
// (1 RLIKE (SELECT ...), 1 + @@version), as arithmetic is ordinary text.
void Parser::operator_after_break(const Term& operand) {
  if (quoted_) {
    if (!quotation_ && operand_after_quote(operand)) evidence(Rule::kOperatorAfterQuote, break_);
  } else if (operand.flags & (kSubquery | kSysVariable | kCase | kDanger)) {
    evidence(Rule::kOperatorAfterValue, break_);
  }
}

// What an operator right after the quote must be followed by to count: a
// solid operand, or, when no more than a word precedes the quote, the
// string the application's quote closes ('-', 'LIKE'). A string in the
// middle of the text is how prose and code quote a symbol: chdir("/").
bool Parser::operand_after_quote(const Term& t) const {
  if (t.flags & kText) return t.open_text && word_before_ && !(t.flags & ~(kLiteral | kText));
  return solid(t);
}

// The value in place of a number: an operand and what follows it, or an
// operator, clause or statement from the start.
bool Parser::bare_value() {
  if (at(Tk::kEnd)) return true;
  if (at(Tk::kWord) && (tok_.flags & kStatement) &&
      !((tok_.kw != Kw::kIf || !if_statement_) && (tok_.flags & kCallable) && next_is_open()))
    return statements(Pos::kStart);
  Chain c;
  c.top = true;
  if (starts_operand()) {
    Term first;
    if (!term(first)) return false;
    // A subquery or a CASE in place of the value: id = (SELECT ...),
    // ORDER BY (CASE WHEN ... END)
    if ((first.flags & kSubquery) && !(first.flags & kCall)) evidence(Rule::kSubquery, 0);
    if (first.flags & kCase) evidence(Rule::kCaseExpression, 0);
    add_term(c.cond, first);
    break_ = tok_.start;
  } else {
    c.leading = true;
    break_ = tok_.start;
  }
  return continuation(c);
}

// After the closing quote: the string is the operand, SQL goes on.
bool Parser::quoted_value() {
  Chain c;
  c.top = true;
  Term literal;
  literal.flags = kLiteral;
  add_term(c.cond, literal);
  return continuation(c);
}

bool Parser::starts_operand() const {
  switch (tok_.kind) {
    case Tk::kNumber: case Tk::kString: case Tk::kVariable: case Tk::kSystemVariable:
    case Tk::kOpen:
      return true;
    case Tk::kOperator:
      return tok_.op == Op::kPlus || tok_.op == Op::kMinus || tok_.op == Op::kTilde ||
             tok_.op == Op::kBang;
    case Tk::kWord:
      if (!(tok_.flags & kReserved)) return true;
      if (tok_.flags & kCallable) return next_is_open();
      switch (tok_.kw) {
        case Kw::kNull: case Kw::kTrue: case Kw::kFalse: case Kw::kCase: case Kw::kExists:
        case Kw::kNot: case Kw::kBinary:
          return true;
        default:
          return false;
      }
    default:
      return false;
  }
}

// What may follow an operand of the application's expression.
bool Parser::continuation(Chain& c) {
  for (;;) {
    if (!chain(c)) return false;
    close_cond(c);
    switch (tok_.kind) {
      case Tk::kEnd:
        return true;
      case Tk::kClose:  // closes the application's parenthesis
        advance();
        continue;
      case Tk::kComma: {  // one more item of the application's list
        advance();
        Expr e;
        if (!expr(e)) return false;
        continue;
      }
      case Tk::kSemicolon:
        advance();
        return statements(Pos::kStacked);
      case Tk::kWord:
        break;
      default:
        return fail();
    }
    if (is_set_operation(tok_)) {
      if (!set_operation(nullptr)) return false;
      continue;
    }
    switch (tok_.kw) {
      case Kw::kOrder: case Kw::kGroup: case Kw::kHaving: case Kw::kWhere: case Kw::kLimit:
      case Kw::kOffset: case Kw::kProcedure: case Kw::kInto: case Kw::kAs: case Kw::kFor:
      case Kw::kFetch:
        if (!clause()) return false;
        continue;
      default:
        break;
    }
    if (tok_.flags & kStatement) return statements(Pos::kBatch);
    return fail();
  }
}

// Operators and their right operands, as long as they come.
bool Parser::chain(Chain& c) {
  for (;;) {
    if (is_logic(tok_)) {
      close_cond(c);
      c.after_logic = true;
      c.first_op = false;
      ++c.ops;
      advance();
      if (!operand_into(c)) return false;
      continue;
    }
    if (is_comparison(tok_) || is_predicate(tok_)) {
      ++c.ops;
      if (!predicate(c)) return false;
      continue;
    }
    if (is_arithmetic(tok_)) {
      const bool first = c.top && c.first_op;
      c.first_op = false;
      ++c.ops;
      advance();
      const int before = c.cond.terms;
      if (!operand_into(c)) return false;
      if (first && c.cond.terms > before) operator_after_break(c.cond.last);
      continue;
    }
    return true;
  }
}

void Parser::close_cond(Chain& c) {
  Cond& k = c.cond;
  if (k.terms == 0 && !c.after_logic) return;
  const bool s = strong(k);
  c.flags |= k.flags;
  if (s) c.strong = true;
  if (c.top && c.after_logic && k.terms > 0) {
    // A bare value that opens with OR / AND is itself a continuation, so
    // any comparison after it counts there: ` OR x=y`.
    if (s || (c.leading && k.compares))
      evidence(Rule::kLogicCondition, break_);
    else if (quoted_ ? constant(k) && !quotation_ : c.leading && k.flags == kLiteral)
      evidence(Rule::kLogicConstant, break_);
  }
  k = Cond{};
  c.after_logic = false;
}

bool Parser::operand_into(Chain& c) {
  if (at(Tk::kEnd)) return end_or_fail();
  Term t;
  if (!term(t)) return false;
  add_term(c.cond, t);
  return true;
}

void Parser::add_term(Cond& k, const Term& t) {
  k.flags |= t.flags;
  ++k.terms;
  if (k.cmp_pending) {
    k.cmp_pending = false;
    if (!k.cmp_left.empty() && !t.bare.empty() && same_word(k.cmp_left, t.bare)) k.same_sides = true;
  }
  k.last = t;
}

// Comparisons and the predicates IS, IN, BETWEEN, LIKE and its kin.
bool Parser::predicate(Chain& c) {
  const bool first = c.top && c.first_op;
  const bool leading = first && c.leading;
  c.first_op = false;
  Cond& k = c.cond;
  k.compares = true;
  if (is_comparison(tok_)) {
    k.cmp_left = k.last.bare;
    k.cmp_pending = true;
    advance();
    const int before = k.terms;
    if (!operand_into(c)) return false;
    if (first && k.terms > before) operator_after_break(k.last);
    return true;
  }
  const bool negated = accept_kw(Kw::kNot);
  switch (tok_.kw) {
    case Kw::kIs: {
      if (negated) return fail();
      advance();
      accept_kw(Kw::kNot);
      if (at_kw(Kw::kNull) || at_kw(Kw::kTrue) || at_kw(Kw::kFalse) || at_kw(Kw::kUnknown)) {
        advance();
        Term t;
        t.flags = kLiteral;
        add_term(k, t);
        return true;
      }
      if (accept_kw(Kw::kDistinct)) {
        if (!accept_kw(Kw::kFrom)) return end_or_fail();
        return operand_into(c);
      }
      return end_or_fail();
    }
    case Kw::kIn: {
      advance();
      if (!at(Tk::kOpen)) return end_or_fail();
      Term t;
      if (!paren(t)) return false;
      add_term(k, t);
      return true;
    }
    case Kw::kBetween:
      advance();
      if (!arithmetic_operand(c)) return false;
      if (!accept_kw(Kw::kAnd)) return end_or_fail();
      return arithmetic_operand(c);
    case Kw::kSounds: case Kw::kSimilar:
      advance();
      if (!accept_kw(Kw::kLike) && !accept_kw(Kw::kTo)) return end_or_fail();
      break;
    case Kw::kLike: case Kw::kRlike: case Kw::kRegexp: case Kw::kIlike: case Kw::kGlob:
      advance();
      break;
    default:
      return fail();
  }
  const int before = k.terms;
  if (!operand_into(c)) return false;
  if (k.terms > before) {
    if (first) operator_after_break(k.last);
    if (leading && solid(k.last)) evidence(Rule::kPatternMatch, break_);
  }
  return !accept_kw(Kw::kEscape) || operand_into(c);
}

// An operand of BETWEEN: terms joined by arithmetic only.
bool Parser::arithmetic_operand(Chain& c) {
  if (!operand_into(c)) return false;
  while (is_arithmetic(tok_)) {
    advance();
    if (!operand_into(c)) return false;
  }
  return true;
}

bool Parser::term(Term& t) {
  const Nesting nest(*this);
  return nest.ok() && term_body(t);
}

bool Parser::term_body(Term& t) {
  while (at_op(Op::kPlus) || at_op(Op::kMinus) || at_op(Op::kTilde) || at_op(Op::kBang) ||
         at_kw(Kw::kNot) || at_kw(Kw::kBinary))
    advance();
  if (at(Tk::kEnd)) return end_or_fail();
  if (!primary(t)) return false;
  for (;;) {
    if (at_op(Op::kCast)) {  // PostgreSQL's value::type
      advance();
      if (!at(Tk::kWord)) return end_or_fail();
      advance();
      if (at(Tk::kOpen)) {
        Term size;
        if (!call(size, {}, 0)) return false;
      }
      continue;
    }
    if (accept_kw(Kw::kCollate)) {
      if (!at(Tk::kWord) && !at(Tk::kString)) return end_or_fail();
      advance();
      continue;
    }
    return true;
  }
}

bool Parser::primary(Term& t) {
  switch (tok_.kind) {
    case Tk::kNumber:
      if (tok_.dot_e) {  // MySQL drops `1.e` before '(': 1.e(1) is (1)
        advance();
        if (at(Tk::kOpen)) return paren(t);
        t.flags |= kLiteral;
        return true;
      }
      t.flags |= kLiteral;
      advance();
      return true;
    case Tk::kString:
      // Adjacent literals are one string ('a' 'b'), as in MySQL.
      while (at(Tk::kString)) {
        if (tok_.open && !open_string_ok()) return fail();
        const std::string_view body = string_body(tok_, text_of(tok_));
        if (wordy(body)) t.flags |= kWordy;
        // The string the application's closing quote ends: '-' is '' - ''.
        t.open_text = tok_.open && one_plain_word(body);
        advance();
      }
      t.flags |= kLiteral | kText;
      return true;
    case Tk::kVariable:
      t.flags |= kVariable;
      advance();
      return true;
    case Tk::kSystemVariable:
      t.flags |= kSysVariable;
      advance();
      return true;
    case Tk::kOpen:
      return paren(t);
    case Tk::kWord:
      return word_primary(t);
    default:
      return fail();
  }
}

bool Parser::word_primary(Term& t) {
  const Token w = tok_;
  if (w.flags & kReserved) {
    switch (w.kw) {
      case Kw::kNull: case Kw::kTrue: case Kw::kFalse:
        advance();
        t.flags |= kLiteral;
        return true;
      case Kw::kCase:
        return case_expression(t);
      case Kw::kExists:
        advance();
        if (!at(Tk::kOpen)) return end_or_fail();
        return paren(t);
      case Kw::kInterval:
        advance();
        if (at(Tk::kOpen)) return call(t, since(w.start), w.flags);
        {
          Term amount;
          if (!term(amount)) return false;
          t.flags |= amount.flags;
        }
        if (at_open_word()) advance();  // the unit
        return true;
      default:
        break;
    }
    if (!(w.flags & kCallable)) return fail();
    advance();
    if (!at(Tk::kOpen)) return fail();
    return call(t, since(w.start), w.flags);
  }
  // A name, qualified or not: db.table.column, master..xp_cmdshell, t.*
  uint16_t flags = w.flags;
  advance();
  while (at(Tk::kDot)) {
    advance();
    if (at(Tk::kDot)) advance();
    if (at(Tk::kWord)) {
      flags |= tok_.flags;
      advance();
      continue;
    }
    if (at_op(Op::kStar)) {
      advance();
      break;
    }
    return fail();
  }
  if (at(Tk::kOpen)) return call(t, since(w.start), flags);
  if (flags & kNiladic) {
    t.flags |= kCall | kStrongCall;
    return true;
  }
  t.flags |= kIdent;
  if (flags & kCatalog) t.flags |= kReadsCatalog;
  t.bare = text_.substr(w.start, prev_end_ - w.start);
  return true;
}

// A function call. The arguments are read leniently (type names, FROM and
// FOR inside SUBSTRING, SEPARATOR, USING ...), with balanced parentheses,
// noting what they hold: literals, nested calls, variables, subqueries.
// `name` is empty for a parenthesised list that is not a call (column
// lists, VALUES rows, type sizes), read the same way.
bool Parser::call(Term& t, std::string_view name, uint16_t name_flags) {
  const size_t name_start = name.empty() ? tok_.start : static_cast<size_t>(name.data() - text_.data());
  std::string_view danger = (name_flags & kFnDanger) ? name : std::string_view();
  advance();  // '('
  uint32_t inner = 0;
  bool any = false, rich = false;
  uint16_t qualifier = 0;  // flags of the words of a dotted name so far
  bool after_open = true;  // the previous token was '('
  int level = 1;
  while (level > 0 && !at(Tk::kEnd)) {
    uint16_t carried = 0;
    const bool opens_subquery = after_open;
    after_open = at(Tk::kOpen);
    switch (tok_.kind) {
      case Tk::kJunk: case Tk::kSemicolon:
        return fail();
      case Tk::kOpen:
        ++level;
        break;
      case Tk::kClose:
        --level;
        break;
      case Tk::kString:
        if (tok_.open && !open_string_ok()) return fail();
        any = rich = true;
        break;
      case Tk::kNumber: case Tk::kVariable:
        any = rich = true;
        break;
      case Tk::kSystemVariable:
        any = rich = true;
        inner |= kSysVariable;
        break;
      case Tk::kDot:
        carried = qualifier;
        break;
      case Tk::kWord: {
        any = true;
        const Token w = tok_;
        advance();
        const uint16_t flags = qualifier | w.flags;
        if (w.kw == Kw::kSelect && opens_subquery) inner |= kSubquery;
        if (w.kw == Kw::kFrom && at(Tk::kWord) && (tok_.flags & kCatalog)) inner |= kReadsCatalog;
        if (at(Tk::kOpen)) {
          rich = true;
          if ((flags & kFnDanger) && danger.empty()) danger = text_of(w);
        }
        qualifier = at(Tk::kDot) ? flags : 0;
        continue;
      }
      default:
        any = true;
        break;
    }
    qualifier = carried;
    advance();
  }
  // A dangerous name counts with real arguments: sleep(5), not polygon(s).
  if (!rich) danger = {};
  const bool builtin = (name_flags & (kFnInfo | kFnKnown | kNiladic)) != 0;
  t.flags |= kCall | (inner & (kSysVariable | kSubquery | kReadsCatalog));
  if (rich) t.flags |= kRichCall;
  if (!danger.empty() || (builtin && (!any || rich)) || (inner & (kSubquery | kSysVariable)))
    t.flags |= kStrongCall;
  if (!danger.empty()) {
    t.flags |= kDanger;
    strong_evidence(Rule::kDangerousCall, name_start, danger);
  }
  return true;
}

bool Parser::case_expression(Term& t) {
  advance();  // CASE
  Expr e;
  if (!at_kw(Kw::kWhen)) {
    if (!expr(e)) return false;
    t.flags |= e.flags;
  }
  bool any_when = false;
  while (accept_kw(Kw::kWhen)) {
    any_when = true;
    if (!expr(e)) return false;
    t.flags |= e.flags;
    if (!accept_kw(Kw::kThen)) return end_or_fail();
    if (!expr(e)) return false;
    t.flags |= e.flags;
  }
  if (!any_when) return end_or_fail();
  if (accept_kw(Kw::kElse)) {
    if (!expr(e)) return false;
    t.flags |= e.flags;
  }
  if (!accept_kw(Kw::kEnd)) return end_or_fail();
  t.flags |= kCase;
  return true;
}

bool Parser::paren(Term& t) {
  const Nesting nest(*this);
  if (!nest.ok()) return false;
  advance();  // '('
  return paren_body(t);
}

// A subquery, a parenthesised expression or a row of them. The text may
// end inside: the application closes the parenthesis.
bool Parser::paren_body(Term& t) {
  if (at_kw(Kw::kSelect)) {
    const size_t start = tok_.start;
    Select s;
    if (!select_body(s)) return false;
    const int st = strength(s);
    if (st >= 1) t.flags |= kSubquery;
    t.flags |= s.flags & (kDanger | kSysVariable | kReadsCatalog);
    if (s.catalog) t.flags |= kReadsCatalog;
    if (st >= 2) strong_evidence(Rule::kSubquery, start);
  } else if (at(Tk::kClose)) {
    return fail();
  } else {
    do {
      Expr e;
      if (!expr(e)) return false;
      t.flags |= e.flags;
      if (e.strong) t.flags |= kStrongInside;
    } while (accept(Tk::kComma));
  }
  if (accept(Tk::kClose) || at(Tk::kEnd)) return true;
  return fail();
}

bool Parser::expr(Expr& e) {
  if (at(Tk::kEnd)) return end_or_fail();
  Chain c;
  Term first;
  if (!term(first)) return false;
  add_term(c.cond, first);
  if (!chain(c)) return false;
  close_cond(c);
  e.flags = c.flags;
  e.strong = c.strong;
  e.bare = c.ops == 0 && !first.bare.empty();
  return true;
}

}  // namespace grammar

namespace {

// A word that may continue an expression or start a statement after an
// operand.
bool continues(const WordInfo& w) { return w.kw != Kw::kNone || (w.flags & kStatement); }

// A word the parser reads as a bare name with nothing to note.
bool plain_name(const WordInfo& w) {
  return w.kw == Kw::kNone && !(w.flags & (kReserved | kStatement | kNiladic));
}

// A token that nothing in continuation() accepts right after an operand:
// the parse fails there, before any evidence is recorded. Words are told
// apart by their keyword (operators, predicates, clauses, set operations,
// COLLATE all have one) and by starting a statement.
bool ends_continuation(const Token& t) {
  switch (t.kind) {
    case Tk::kNumber: case Tk::kString: case Tk::kVariable: case Tk::kSystemVariable:
    case Tk::kJunk: case Tk::kDot:
      return true;
    case Tk::kWord:
      return !continues({t.kw, t.flags});
    default:
      return false;
  }
}

// An operator the parser reads between two operands of one condition,
// leaving no evidence when both are plain.
bool joins_plain_operands(const Token& t) {
  if (t.kind != Tk::kOperator) return false;
  switch (t.op) {
    case Op::kPlus: case Op::kMinus: case Op::kStar: case Op::kSlash: case Op::kPercent:
    case Op::kCaret: case Op::kAmp: case Op::kPipe:
      return true;
    default:
      return grammar::is_comparison(t);
  }
}

// Decides from its first tokens, without the parser, a reading that
// cannot be an attack: most ordinary values. A quoted reading whose string
// is not continued fails at once. A bare reading made of plain operands
// joined by arithmetic and comparisons (`Lindenweg 12`, `+49 761 123456`,
// ids with dashes, base64 with its padding) parses without evidence up to
// its end, to a token that does not continue it or to an operand that is
// missing there: the parse ends, failing or not, with nothing recorded
// (`Please leave ...`, `anna@example.org`). A logic operator, a '.', '('
// or '::' after a name, or any other operator is left to the parser.
// `first` is the reading's first token, `lex` the lexer after it.
bool fails_at_once(Token first, Lexer lex, Context context) {
  if (context != Context::kBare) return ends_continuation(first);
  for (Token t = first;;) {
    while (t.kind == Tk::kOperator &&
           (t.op == Op::kPlus || t.op == Op::kMinus || t.op == Op::kTilde || t.op == Op::kBang))
      t = lex.next();
    if (t.kind == Tk::kEnd) return true;  // an empty reading, or an operand is missing
    const bool plain = t.kind == Tk::kNumber ? !t.dot_e : t.kind == Tk::kWord && plain_name({t.kw, t.flags});
    if (!plain) return false;
    t = lex.next();
    if (!joins_plain_operands(t))
      return t.kind == Tk::kEnd || (t.kind != Tk::kDot && ends_continuation(t));
    t = lex.next();
  }
}

}  // namespace

// What fails_at_once finds for these openings, read more cheaply.
bool bare_opening_is_ordinary(std::string_view text) {
  OpeningWords words;
  return read_opening_words(text, words) && plain_name(words.first) &&
         (words.number || !continues(words.second));
}

Verdict judge(std::string_view text, Context context, size_t from) {
  Lexer rest(text, from);
  const Token first = rest.next();
  if (fails_at_once(first, rest, context)) return {};
  const Verdict v = grammar::Parser(text, context, from, true, rest, first).run();
  if (v.attack || context != Context::kBare) return v;
  // IF( opening a bare value: MSSQL's statement was tried, now MySQL's function.
  if (first.kw != Kw::kIf || Lexer(rest).next().kind != Tk::kOpen) return v;
  return grammar::Parser(text, context, from, false, rest, first).run();
}

}  // namespace bw::detection::sql
