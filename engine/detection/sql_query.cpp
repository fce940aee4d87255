// SELECT and what may surround it: set operations, FROM and joins, INTO,
// and the clauses a value may continue with (ORDER BY, GROUP BY, HAVING,
// WHERE, LIMIT, PROCEDURE), for the parser of sql_grammar.h.
#include "engine/detection/sql_grammar.h"

namespace bw::detection::sql::grammar {
namespace {

// Non-reserved words that continue a query rather than name an alias.
bool continues_query(const Token& t) {
  // Listed words, and any word flagged as a statement keyword, stay unconsumed by alias() so the
  // caller can read them as an operator, clause or next statement; every other word may be an
  // alias.
  switch (t.kw) {
    case Kw::kMinus: case Kw::kOffset: case Kw::kFetch: case Kw::kLock: case Kw::kFull:
    case Kw::kIlike: case Kw::kGlob: case Kw::kSimilar: case Kw::kSounds: case Kw::kEscape:
      return true;
    default:
      return (t.flags & kStatement) != 0;
  }
}

}  // namespace

// The alias is optional, so without AS this always succeeds; after AS a word or closed string must
// follow, and anything else goes to end_or_fail.
bool Parser::alias() {
  if (accept_kw(Kw::kAs)) {
    if (at(Tk::kWord) || (at(Tk::kString) && !tok_.open)) {
      advance();
      return true;
    }
    return end_or_fail();
  }
  // An open (unterminated) string is never taken as an alias, so it is left for the caller.
  if ((at_open_word() && !continues_query(tok_)) || (at(Tk::kString) && !tok_.open)) advance();
  return true;
}

// expr [ASC|DESC] [NULLS FIRST|LAST] {, ...}; notes an item that is not a
// bare column name.
bool Parser::item_list(bool* non_bare) {
  // Each item is an expression, then optional ASC/DESC and NULLS FIRST/LAST, repeated while a
  // comma follows.
  do {
    Expr e;
    if (!expr(e)) return false;
    // Only sets *non_bare and never clears it, so the caller must start it at false; a bare item
    // or one with no flags leaves it as it was.
    if (!e.bare && e.flags != 0) *non_bare = true;
    if (at_kw(Kw::kAsc) || at_kw(Kw::kDesc)) advance();
    // NULLS with neither FIRST nor LAST after it goes to end_or_fail.
    if (accept_kw(Kw::kNulls) && !accept_kw(Kw::kFirst) && !accept_kw(Kw::kLast))
      return end_or_fail();
  } while (accept(Tk::kComma));
  return true;
}

bool Parser::select_body(Select& s) {
  // The Nesting guard fails the parse once nesting passes the parser's depth limit; it is released
  // when this function returns.
  const Nesting nest(*this);
  if (!nest.ok()) return false;
  advance();  // SELECT
  // Modifiers and TOP n [PERCENT] [WITH TIES] may come in any order and repeat until a token is
  // neither.
  for (;;) {
    if (at_kw(Kw::kAll) || at_kw(Kw::kDistinct) || at_kw(Kw::kDistinctrow) ||
        (at(Tk::kWord) && (tok_.flags & kSelectModifier))) {
      advance();
      continue;
    }
    if (accept_kw(Kw::kTop)) {
      Term n;
      if (!term(n)) return false;
      accept_kw(Kw::kPercent);
      if (accept_kw(Kw::kWith) && !accept_kw(Kw::kTies)) return end_or_fail();
      continue;
    }
    break;
  }
  for (;;) {
    // Text that ends where a select item is due goes to end_or_fail rather than plain failure.
    if (at(Tk::kEnd)) return end_or_fail();
    if (at_op(Op::kStar)) {
      advance();
      s.star = true;
    } else {
      Expr e;
      if (!expr(e)) return false;
      s.flags |= e.flags;
      // A strong item marks the whole SELECT with kStrongInside; the expression's flags are merged
      // too.
      if (e.strong) s.flags |= kStrongInside;
      if (!alias()) return false;
    }
    // A '*' counts as one item, the same as an expression.
    ++s.items;
    if (!accept(Tk::kComma)) break;
  }
  return select_clauses(s);
}

bool Parser::select_clauses(Select& s) {
  // INTO is tried both here and after the later clauses, so both SELECT ... INTO ... FROM and
  // SELECT ... FROM ... INTO are read.
  if (accept_kw(Kw::kInto) && !into_clause(s)) return false;
  if (accept_kw(Kw::kFrom)) {
    s.from = true;
    if (!from_list(s)) return false;
  }
  // One Expr is reused for WHERE, HAVING, LIMIT, OFFSET and FETCH; only its flags and strength are
  // read back.
  Expr e;
  if (accept_kw(Kw::kWhere)) {
    if (!expr(e)) return false;
    s.flags |= e.flags;
    if (e.strong) s.flags |= kStrongInside;
  }
  bool non_bare = false;
  if (accept_kw(Kw::kGroup)) {
    if (!accept_kw(Kw::kBy)) return end_or_fail();
    if (!item_list(&non_bare)) return false;
    if (accept_kw(Kw::kWith) && !accept_kw(Kw::kRollup)) return end_or_fail();
  }
  if (accept_kw(Kw::kHaving)) {
    if (!expr(e)) return false;
    s.flags |= e.flags;
    if (e.strong) s.flags |= kStrongInside;
  }
  if (accept_kw(Kw::kOrder)) {
    if (!accept_kw(Kw::kBy)) return end_or_fail();
    if (!item_list(&non_bare)) return false;
  }
  if (accept_kw(Kw::kLimit)) {
    if (!expr(e)) return false;
    // Covers both LIMIT offset, count and LIMIT count OFFSET offset.
    if ((accept(Tk::kComma) || accept_kw(Kw::kOffset)) && !expr(e)) return false;
  }
  if (accept_kw(Kw::kOffset)) {
    if (!expr(e)) return false;
    if (!accept_kw(Kw::kRows)) accept_kw(Kw::kRow);
  }
  if (accept_kw(Kw::kFetch)) {
    if (!accept_kw(Kw::kFirst) && !accept_kw(Kw::kNext)) return end_or_fail();
    // The count is optional: FETCH FIRST ROW ONLY skips the expression.
    if (!at_kw(Kw::kRows) && !at_kw(Kw::kRow) && !expr(e)) return false;
    if (!accept_kw(Kw::kRows) && !accept_kw(Kw::kRow)) return end_or_fail();
    if (!accept_kw(Kw::kOnly)) return end_or_fail();
  }
  // PROCEDURE goes through clause(), which also records the kProcedureAnalyse evidence.
  if (at_kw(Kw::kProcedure) && !clause()) return false;
  if (accept_kw(Kw::kInto) && !into_clause(s)) return false;
  if (accept_kw(Kw::kFor)) {  // FOR UPDATE, FOR XML PATH('') ...
    if (!accept_kw(Kw::kUpdate) && !at_open_word()) return end_or_fail();
    // Each option word may take a parenthesised argument list, as in FOR XML PATH(''), and commas
    // between options are optional.
    while (at_open_word()) {
      advance();
      if (at(Tk::kOpen)) {
        Term args;
        if (!call(args, {}, 0)) return false;
      }
      accept(Tk::kComma);
    }
  }
  // A set operation after this query recurses with s, so the second query's strength can raise
  // s.nested.
  if (is_set_operation(tok_)) return set_operation(&s);
  return true;
}

// UNION [ALL|DISTINCT] SELECT ... or ( SELECT ... ); strong when the
// second query selects anything.
bool Parser::set_operation(Select* into) {
  // The keyword token is copied before advance so the evidence fragment and name point at UNION,
  // INTERSECT, EXCEPT or MINUS.
  const Token op = tok_;
  advance();
  if (!accept_kw(Kw::kAll)) accept_kw(Kw::kDistinct);
  Select s;
  if (at_kw(Kw::kSelect)) {
    if (!select_body(s)) return false;
  } else if (accept_kw(Kw::kValues)) {  // UNION VALUES (1, 2): PostgreSQL, SQLite
    do {
      if (!at(Tk::kOpen)) return end_or_fail();
      Term row;
      if (!paren(row)) return false;
      // Each VALUES row adds kLiteral, so a row list can make the second query count toward
      // strength.
      s.flags |= row.flags | kLiteral;
    } while (accept(Tk::kComma));
  } else if (at(Tk::kOpen)) {
    advance();
    if (!at_kw(Kw::kSelect)) return fail();
    if (!select_body(s)) return false;
    // A missing ')' is tolerated only when the text ends there.
    if (!accept(Tk::kClose) && !at(Tk::kEnd)) return fail();
  } else {
    return end_or_fail();
  }
  const int st = strength(s);
  // Inside a quotation the second query must reach strength 2; otherwise 1 suffices.
  if (st >= (quotation_ ? 2 : 1)) strong_evidence(Rule::kUnionSelect, op.start, text_of(op));
  // nested keeps the highest strength seen among queries chained to into.
  if (into && st > into->nested) into->nested = st;
  return true;
}

bool Parser::from_list(Select& s) {
  if (!from_item(s)) return false;
  for (;;) {
    if (accept(Tk::kComma)) {
      if (!from_item(s)) return false;
      continue;
    }
    bool join = false;
    // Join keywords are taken in any number and order, so LEFT OUTER JOIN and NATURAL JOIN both
    // end up here.
    while (at_kw(Kw::kNatural) || at_kw(Kw::kLeft) || at_kw(Kw::kRight) || at_kw(Kw::kFull) ||
           at_kw(Kw::kInner) || at_kw(Kw::kOuter) || at_kw(Kw::kCross) ||
           at_kw(Kw::kStraightJoin) || at_kw(Kw::kJoin)) {
      join = true;
      advance();
    }
    // No comma and no join keyword ends the list successfully, leaving the token for
    // select_clauses.
    if (!join) return true;
    if (!from_item(s)) return false;
    if (accept_kw(Kw::kOn)) {
      Expr e;
      if (!expr(e)) return false;
      s.flags |= e.flags;
    } else if (accept_kw(Kw::kUsing)) {
      if (!at(Tk::kOpen)) return end_or_fail();
      Term cols;
      if (!paren(cols)) return false;
    }
  }
}

// A parenthesised item is either a subquery or a nested FROM list; both feed flags and catalog use
// back into s.
bool Parser::from_item(Select& s) {
  if (at(Tk::kOpen)) {
    const Nesting nest(*this);
    if (!nest.ok()) return false;
    advance();
    if (at_kw(Kw::kSelect)) {
      Select inner;
      if (!select_body(inner)) return false;
      s.flags |= inner.flags;
      const int st = strength(inner);
      // s.nested keeps the strongest subquery in FROM, which strength(s) can then use.
      if (st > s.nested) s.nested = st;
      if (inner.catalog) s.catalog = true;
    } else if (!from_list(s)) {
      return false;
    }
    if (!accept(Tk::kClose) && !at(Tk::kEnd)) return fail();
    return alias();
  }
  const size_t start = tok_.start;
  uint16_t flags = 0;
  if (!name(&flags)) return end_or_fail();
  if (flags & kCatalog) s.catalog = true;
  if (at(Tk::kOpen)) {  // a table-valued function: OPENROWSET(...), generate_series(...)
    Term t;
    // since(start) hands the call the text of the dotted name, so a table-valued function is
    // judged by that name and its flags.
    if (!call(t, since(start), flags)) return false;
    s.flags |= t.flags;
  }
  return alias();
}

// After INTO: OUTFILE / DUMPFILE 'file' [options], or variables, or a table.
bool Parser::into_clause(Select& s) {
  if (at_kw(Kw::kOutfile) || at_kw(Kw::kDumpfile)) {
    const Token k = tok_;
    advance();
    // OUTFILE or DUMPFILE with no string after it goes to end_or_fail; with one, the strong
    // evidence is recorded before any options are read.
    if (!at(Tk::kString)) return end_or_fail();
    advance();
    s.file = true;
    strong_evidence(Rule::kFileAccess, k.start, text_of(k));
    // FIELDS TERMINATED BY ',' LINES STARTING BY 0x... and the like
    while ((at(Tk::kWord) && !(at_kw(Kw::kFrom) || at_kw(Kw::kWhere) || is_set_operation(tok_))) ||
           at(Tk::kString) || at(Tk::kNumber))
      advance();
    return true;
  }
  // Otherwise INTO takes a comma list of variables or table names.
  do {
    if (at(Tk::kVariable) || at(Tk::kSystemVariable)) {
      advance();
    } else if (!name()) {
      return end_or_fail();
    }
  } while (accept(Tk::kComma));
  return true;
}

// A clause after the application's expression: ORDER BY, GROUP BY, HAVING,
// WHERE, LIMIT, OFFSET, PROCEDURE, INTO, AS alias, FOR UPDATE.
bool Parser::clause() {
  const Token k = tok_;
  advance();
  switch (k.kw) {
    case Kw::kOrder: case Kw::kGroup: {
      if (!accept_kw(Kw::kBy)) return end_or_fail();
      // The fragment runs from ORDER or GROUP to the end of BY, using the end of the last consumed
      // token.
      const std::string_view order_by = text_.substr(k.start, prev_end_ - k.start);
      bool non_bare = false;
      if (!item_list(&non_bare)) return false;
      if (k.kw == Kw::kGroup && accept_kw(Kw::kWith) && !accept_kw(Kw::kRollup)) return end_or_fail();
      // A list of plain column names gives no evidence; at least one non-bare item is needed.
      if (non_bare) evidence(Rule::kClause, break_, order_by);
      return true;
    }
    case Kw::kHaving: case Kw::kWhere: {
      Expr e;
      if (!expr(e)) return false;
      // HAVING or WHERE counts only when its expression is strong.
      if (e.strong) evidence(Rule::kClause, break_, text_of(k));
      return true;
    }
    case Kw::kLimit: {  // LIMIT n alone proves little; LIMIT offset, count is SQL's
      Expr e;
      if (!expr(e)) return false;
      if (accept(Tk::kComma) || accept_kw(Kw::kOffset)) {
        if (!expr(e)) return false;
        // Evidence only for the two-number form; LIMIT n alone returns true without any.
        evidence(Rule::kClause, break_, text_of(k));
      }
      return true;
    }
    case Kw::kFetch:  // FETCH FIRST n ROWS ONLY
      if (!accept_kw(Kw::kFirst) && !accept_kw(Kw::kNext)) return end_or_fail();
      if (!at_kw(Kw::kRows) && !at_kw(Kw::kRow)) {
        Expr e;
        if (!expr(e)) return false;
      }
      if ((!accept_kw(Kw::kRows) && !accept_kw(Kw::kRow)) || !accept_kw(Kw::kOnly)) return end_or_fail();
      evidence(Rule::kClause, break_, text_of(k));
      return true;
    // OFFSET n parses but records no evidence.
    case Kw::kOffset: {
      Expr e;
      if (!expr(e)) return false;
      if (!accept_kw(Kw::kRows)) accept_kw(Kw::kRow);
      return true;
    }
    case Kw::kProcedure: {
      const size_t start = tok_.start;
      uint16_t flags = 0;
      if (!name(&flags)) return end_or_fail();
      // The procedure needs an argument list; a bare name goes to end_or_fail.
      if (!at(Tk::kOpen)) return end_or_fail();
      Term t;
      if (!call(t, since(start), flags)) return false;
      strong_evidence(Rule::kProcedureAnalyse, k.start, text_of(k));
      return true;
    }
    case Kw::kInto: {
      // A throwaway Select collects nothing used here, but INTO OUTFILE still records strong
      // evidence inside into_clause.
      Select s;
      return into_clause(s);
    }
    case Kw::kAs:
      if (at(Tk::kWord) || (at(Tk::kString) && !tok_.open)) {
        advance();
        return true;
      }
      return end_or_fail();
    case Kw::kFor:
      // Unlike FOR after a SELECT, here only FOR UPDATE is read; anything else fails through
      // fail(), not end_or_fail.
      if (!accept_kw(Kw::kUpdate)) return fail();
      return true;
    default:
      // Any keyword this switch does not handle makes the parse fail.
      return fail();
  }
}

}  // namespace bw::detection::sql::grammar
