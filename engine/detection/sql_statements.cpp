// Statements after the break: stacked after ';', run as MSSQL's batch
// after an operand or a quote, or opening a bare value, each scored by how
// much structure it shows, for the parser of sql_grammar.h.
#include "engine/detection/sql_grammar.h"

namespace bw::detection::sql::grammar {

// A table, user or procedure name: dotted words (master..xp_cmdshell) or a
// quoted name. Leaves the failure to the caller.
bool Parser::name(uint16_t* flags) {
  if (at(Tk::kString) && !tok_.open) {
    advance();
    return true;
  }
  if (!at_open_word()) return false;
  uint16_t f = tok_.flags;
  advance();
  while (at(Tk::kDot)) {
    advance();
    if (at(Tk::kDot)) advance();
    if (!at(Tk::kWord)) return false;
    f |= tok_.flags;
    advance();
  }
  if (flags) *flags = f;
  return true;
}

// Statements one after another, separated by ';' or, as MSSQL allows, by
// nothing.
bool Parser::statements(Pos pos) {
  for (;;) {
    if (at(Tk::kEnd)) return true;
    if (accept(Tk::kSemicolon)) {
      pos = Pos::kStacked;
      continue;
    }
    if (!at(Tk::kWord) || !(tok_.flags & kStatement)) return fail();
    if (!statement(pos)) return false;
    if (pos == Pos::kStart) pos = Pos::kBatch;
  }
}

// A statement scores 2 when it has structure no sentence has (a string
// after WAITFOR DELAY, an @variable, a column list, a system procedure), 1
// when it is a keyword pair (DROP TABLE t). Stacked after ';',
// 1 suffices; opening a bare value or following an operand or a quote, 2.
bool Parser::statement(Pos pos) {
  const Nesting nest(*this);
  if (!nest.ok()) return false;
  const Token k = tok_;
  int score = 0;
  if (!statement_body(k, score)) return false;
  if (score >= (pos == Pos::kStacked ? 1 : 2))
    strong_evidence(Rule::kStackedStatement, k.start, text_of(k));
  return true;
}

bool Parser::statement_body(const Token& k, int& score) {
  if (k.kw == Kw::kSelect) {
    Select s;
    if (!select_body(s)) return false;
    score = strength(s);
    return true;
  }
  advance();
  uint16_t flags = 0;
  switch (k.kw) {
    case Kw::kWaitfor:
      if (!accept_kw(Kw::kDelay) && !accept_kw(Kw::kTime)) return end_or_fail();
      if (!at(Tk::kString) && !at(Tk::kVariable)) return end_or_fail();
      if (tok_.open && !open_string_ok()) return fail();
      advance();
      score = 2;
      return true;
    case Kw::kExec: case Kw::kExecute:
      if (at(Tk::kOpen)) {  // EXEC('...'), EXEC(@sql)
        Term t;
        if (!call(t, {}, 0)) return false;
        score = 2;
        return true;
      }
      if (accept(Tk::kVariable)) {  // EXEC @sql, EXEC @rc = proc
        score = 2;
        if (!at_op(Op::kEq)) return lenient_tail();
        advance();
      }
      if (!name(&flags)) return end_or_fail();
      if (flags & kFnDanger) score = 2;
      else if (score == 0) score = 1;
      return lenient_tail();
    case Kw::kDeclare:
      if (!accept(Tk::kVariable)) return end_or_fail();
      score = 2;
      return lenient_tail();
    case Kw::kSet:
      if (accept(Tk::kVariable) || accept(Tk::kSystemVariable)) {
        score = 2;
      } else {
        if (!name()) return end_or_fail();
        if (at_open_word() && !name()) return end_or_fail();  // SET GLOBAL name
        score = 1;
      }
      if (!at_op(Op::kEq) && !at_op(Op::kAssign)) return end_or_fail();
      advance();
      {
        Expr e;
        if (!expr(e)) return false;
      }
      return lenient_tail();
    case Kw::kDrop:
      if (!at(Tk::kWord) || !(tok_.flags & kObjectKind)) return fail();
      advance();
      if (accept_kw(Kw::kIf) && !accept_kw(Kw::kExists)) return end_or_fail();
      do {
        if (!name()) return end_or_fail();
      } while (accept(Tk::kComma));
      while (accept_kw(Kw::kCascade) || accept_kw(Kw::kRestrict) || accept_kw(Kw::kPurge)) {
      }
      score = 1;
      return true;
    case Kw::kCreate:
      if (accept_kw(Kw::kOr) && !accept_kw(Kw::kReplace)) return end_or_fail();
      if (!accept_kw(Kw::kTemporary)) accept_kw(Kw::kTemp);
      if (!at(Tk::kWord) || !(tok_.flags & kObjectKind)) return fail();
      advance();
      if (accept_kw(Kw::kIf)) {
        accept_kw(Kw::kNot);
        if (!accept_kw(Kw::kExists)) return end_or_fail();
      }
      if (!name()) return end_or_fail();
      if (at(Tk::kEnd) || at(Tk::kSemicolon)) {
        score = 1;
        return true;
      }
      if (!(at(Tk::kOpen) || at(Tk::kVariable) || at_kw(Kw::kAs) || at_kw(Kw::kIdentified) ||
            at_kw(Kw::kWith) || at_kw(Kw::kFrom) || at_kw(Kw::kSelect)))
        return fail();
      score = 2;
      return lenient_tail();
    case Kw::kAlter:
      if (!at(Tk::kWord) || !(tok_.flags & kObjectKind)) return fail();
      advance();
      if (!name()) return end_or_fail();
      score = 1;
      return lenient_tail();
    case Kw::kTruncate:
      accept_kw(Kw::kTable);
      if (!name()) return end_or_fail();
      score = 1;
      return true;
    case Kw::kInsert: case Kw::kReplace:
      accept_kw(Kw::kInto);
      if (!name()) return end_or_fail();
      if (at(Tk::kOpen)) {
        Term columns;
        if (!call(columns, {}, 0)) return false;
      }
      if (accept_kw(Kw::kValues) || accept_kw(Kw::kValue)) {
        do {
          if (!at(Tk::kOpen)) return end_or_fail();
          Term row;
          if (!call(row, {}, 0)) return false;
        } while (accept(Tk::kComma));
      } else if (at_kw(Kw::kSelect)) {
        Select s;
        if (!select_body(s)) return false;
      } else if (accept_kw(Kw::kSet)) {
        if (!assignments()) return false;
      } else if (accept_kw(Kw::kDefault)) {
        if (!accept_kw(Kw::kValues)) return end_or_fail();
      } else {
        return end_or_fail();
      }
      score = 2;
      return true;
    case Kw::kUpdate: {
      if (!name()) return end_or_fail();
      if (!accept_kw(Kw::kSet)) return end_or_fail();
      if (!assignments()) return false;
      Expr e;
      if (accept_kw(Kw::kWhere) && !expr(e)) return false;
      score = 2;
      return true;
    }
    case Kw::kDelete: {
      accept_kw(Kw::kFrom);
      if (!name()) return end_or_fail();
      score = 1;
      Expr e;
      if (accept_kw(Kw::kWhere)) {
        if (!expr(e)) return false;
        if (e.strong) score = 2;
      }
      return true;
    }
    case Kw::kShutdown:
      if (accept_kw(Kw::kWith) && !accept_kw(Kw::kNowait)) return end_or_fail();
      score = 1;
      return true;
    case Kw::kLoad:  // LOAD DATA [LOCAL] INFILE 'file' INTO TABLE t ...
      if (!accept_kw(Kw::kData)) return fail();
      while (at_open_word() && !at_kw(Kw::kInfile)) advance();
      if (!accept_kw(Kw::kInfile)) return end_or_fail();
      if (!at(Tk::kString)) return end_or_fail();
      score = 2;
      return lenient_tail();
    case Kw::kCopy:  // COPY t|(query) FROM|TO 'file' | PROGRAM 'command' | STDIN
      if (at(Tk::kOpen)) {
        Term query;
        if (!paren(query)) return false;
      } else if (!name()) {
        return end_or_fail();
      } else if (at(Tk::kOpen)) {
        Term columns;
        if (!call(columns, {}, 0)) return false;
      }
      if (!accept_kw(Kw::kFrom) && !accept_kw(Kw::kTo)) return end_or_fail();
      score = (at(Tk::kString) || at_kw(Kw::kProgram) || at_kw(Kw::kStdin) || at_kw(Kw::kStdout)) ? 2 : 1;
      return lenient_tail();
    case Kw::kBackup:  // BACKUP DATABASE d TO DISK = '...'
      if (!accept_kw(Kw::kDatabase) && !accept_kw(Kw::kLog)) return fail();
      if (!name()) return end_or_fail();
      if (!accept_kw(Kw::kTo)) return end_or_fail();
      score = 2;
      return lenient_tail();
    case Kw::kBulk:  // BULK INSERT t FROM 'file'
      if (!accept_kw(Kw::kInsert)) return fail();
      if (!name()) return end_or_fail();
      if (!accept_kw(Kw::kFrom)) return end_or_fail();
      score = 2;
      return lenient_tail();
    case Kw::kIf: {  // MSSQL: IF condition statement [ELSE statement]
      Expr cond;
      if (!expr(cond)) return false;
      if (at(Tk::kEnd)) return end_or_fail();
      if (!at(Tk::kWord) || !(tok_.flags & kStatement)) return fail();
      if (!statement(Pos::kBatch)) return false;
      if (accept_kw(Kw::kElse)) {
        if (!at(Tk::kWord) || !(tok_.flags & kStatement)) return end_or_fail();
        if (!statement(Pos::kBatch)) return false;
      }
      score = cond.strong ? 2 : 1;
      return true;
    }
    case Kw::kCall: {
      const size_t start = tok_.start;
      if (!name(&flags)) return end_or_fail();
      if (at(Tk::kOpen)) {
        Term t;
        if (!call(t, since(start), flags)) return false;
      }
      score = (flags & kFnDanger) ? 2 : 1;
      return true;
    }
    case Kw::kDo:  // MySQL: DO SLEEP(5); "do" is English too, so only a real condition counts
      do {
        Expr e;
        if (!expr(e)) return false;
        if (e.strong) score = 2;
      } while (accept(Tk::kComma));
      return true;
    case Kw::kGrant: case Kw::kRevoke: {  // GRANT privileges [ON object] TO grantee
      const Kw to = k.kw == Kw::kGrant ? Kw::kTo : Kw::kFrom;
      while (at(Tk::kWord) && !at_kw(Kw::kOn) && !at_kw(to)) {
        advance();
        accept(Tk::kComma);
      }
      if (accept_kw(Kw::kOn)) {  // ON [TABLE] name, db.*, *.*
        if (at_kw(Kw::kTable) || at_kw(Kw::kFunction) || at_kw(Kw::kProcedure)) advance();
        while ((at(Tk::kWord) && !at_kw(to)) || at(Tk::kDot) || at_op(Op::kStar)) advance();
      }
      if (!accept_kw(to)) return end_or_fail();
      do {
        if (!name()) return end_or_fail();
        if (at(Tk::kVariable)) advance();  // 'user'@'host'
      } while (accept(Tk::kComma));
      score = 1;
      return true;
    }
    case Kw::kKill:  // KILL [QUERY|CONNECTION] id
      if (at_open_word()) advance();
      if (!at(Tk::kNumber)) return end_or_fail();
      advance();
      score = 1;
      return true;
    case Kw::kBegin:  // BEGIN [TRANSACTION|TRAN|WORK]
      if (at_open_word()) advance();
      if (!at(Tk::kEnd) && !at(Tk::kSemicolon) && !(at(Tk::kWord) && (tok_.flags & kStatement)))
        return fail();
      score = 1;
      return true;
    case Kw::kRename:  // RENAME TABLE|USER a TO b
      if (!at(Tk::kWord) || !(tok_.flags & kObjectKind)) return fail();
      advance();
      if (!name() || !accept_kw(Kw::kTo) || !name()) return end_or_fail();
      score = 1;
      return true;
    case Kw::kAttach:  // SQLite: ATTACH [DATABASE] 'file' AS name
      accept_kw(Kw::kDatabase);
      if (!at(Tk::kString)) return end_or_fail();
      advance();
      if (!accept_kw(Kw::kAs) || !name()) return end_or_fail();
      score = 2;
      return true;
    case Kw::kReconfigure:  // MSSQL, after sp_configure: RECONFIGURE [WITH OVERRIDE]
      if (accept_kw(Kw::kWith) && !at_open_word()) return end_or_fail();
      if (at_open_word()) advance();
      score = 1;
      return true;
    case Kw::kDbcc:  // MSSQL: DBCC command [(arguments)]
      if (!at_open_word()) return end_or_fail();
      advance();
      score = 1;
      return lenient_tail();
    default:
      return fail();
  }
}

// name = expr {, name = expr}
bool Parser::assignments() {
  do {
    if (!accept(Tk::kVariable) && !name()) return end_or_fail();
    if (!at_op(Op::kEq) && !at_op(Op::kAssign)) return end_or_fail();
    advance();
    Expr e;
    if (!expr(e)) return false;
  } while (accept(Tk::kComma));
  return true;
}

// The rest of a statement whose start already showed what it is: any SQL
// tokens with balanced parentheses, up to ';' or the end.
bool Parser::lenient_tail() {
  int level = 0;
  for (;;) {
    switch (tok_.kind) {
      case Tk::kEnd:
        return true;
      case Tk::kSemicolon:
        if (level == 0) return true;
        return fail();
      case Tk::kJunk:
        return fail();
      case Tk::kOpen:
        ++level;
        break;
      case Tk::kClose:
        if (level == 0) return true;
        --level;
        break;
      case Tk::kString:
        if (tok_.open && !open_string_ok()) return fail();
        break;
      default:
        break;
    }
    advance();
  }
}

}  // namespace bw::detection::sql::grammar
