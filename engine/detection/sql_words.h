// The words the SQL lexer gives a meaning: keywords the grammar of the SQL
// detector names (Kw), and classes of words that matter as evidence
// (functions that delay, raise errors or reach outside the database, the
// system catalogs). Any other word is a plain identifier.
//
// The table covers the dialects injections target: MySQL/MariaDB,
// PostgreSQL, MSSQL, Oracle and SQLite.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bw::detection::sql {

enum class Kw : uint8_t {
  kNone = 0,
  // queries and their clauses
  kSelect, kFrom, kWhere, kUnion, kIntersect, kExcept, kMinus, kOrder, kGroup, kBy,
  kHaving, kLimit, kOffset, kInto, kAs, kOn, kUsing, kJoin, kInner, kOuter, kCross,
  kNatural, kLeft, kRight, kFull, kStraightJoin, kDistinct, kAll, kDistinctrow, kTop,
  kPercent, kTies, kFor, kWith, kRollup, kAsc, kDesc, kProcedure, kOutfile, kDumpfile,
  kFetch, kFirst, kNext, kRows, kRow, kOnly, kLock, kShare, kMode, kNulls, kLast,
  // operators written as words, and literals
  kAnd, kOr, kXor, kNot, kIs, kIn, kLike, kRlike, kRegexp, kIlike, kGlob, kSimilar,
  kSounds, kBetween, kEscape, kCollate, kDiv, kMod, kBinary, kInterval, kExists, kCase,
  kWhen, kThen, kElse, kEnd, kNull, kTrue, kFalse, kUnknown, kTo,
  // statements
  kInsert, kUpdate, kDelete, kDrop, kCreate, kAlter, kTruncate, kExec, kExecute,
  kDeclare, kSet, kWaitfor, kShutdown, kGrant, kRevoke, kLoad, kCopy, kBackup, kBulk,
  kIf, kBegin, kCall, kDo, kReplace, kRename, kAttach, kDbcc, kReconfigure, kKill,
  // words inside statements
  kDelay, kTime, kValues, kValue, kTable, kDatabase, kSchema, kView, kIndex, kTrigger,
  kFunction, kUser, kLogin, kRole, kData, kInfile, kLocal, kIdentified, kProgram,
  kStdin, kStdout, kTemporary, kTemp, kNowait, kCascade, kRestrict, kPurge, kLog,
  kDefault, kDual,
};

// What a word can be besides its keyword; a word may carry several.
enum WordFlag : uint16_t {
  kReserved = 1u << 0,        // never a bare identifier, alias or operand
  kCallable = 1u << 1,        // a reserved word that is also a function: IF(, LEFT(
  kFnDanger = 1u << 2,        // delays, raises data-bearing errors, reaches files or network
  kFnInfo = 1u << 3,          // tells who or what the database is: VERSION(), USER()
  kFnKnown = 1u << 4,         // other built-in functions blind extraction relies on
  kNiladic = 1u << 5,         // an info function written without parentheses: CURRENT_USER
  kCatalog = 1u << 6,         // a system catalog or schema: INFORMATION_SCHEMA, SYSOBJECTS
  kStatement = 1u << 7,       // starts a statement
  kObjectKind = 1u << 8,      // follows CREATE / DROP / ALTER: TABLE, USER, DATABASE
  kSelectModifier = 1u << 9,  // SQL_CALC_FOUND_ROWS, HIGH_PRIORITY, ...
};

struct WordInfo {
  Kw kw = Kw::kNone;
  uint16_t flags = 0;
};

// Looks up the `n` bytes at `word`, ignoring the case of ASCII letters.
// Words longer than the longest entry are plain identifiers unless a prefix
// marks them (xp_..., sp_..., utl_..., dbms_..., v$...).
WordInfo lookup_word(const char* word, size_t n);

}  // namespace bw::detection::sql
