// The SQL word table: one row per word, looked up through an open-addressing
// hash table built at compile time. Most words the lexer meets are not in
// it (prose, names, ids), so a bit table keyed by length and first, last
// and second-to-last byte turns nearly all of them away before any hashing.
#include "engine/detection/sql_words.h"

#include <string_view>

namespace bw::detection::sql {
namespace {

// One table entry. `word` is lower-case ASCII (rows_fit checks this). `kw` is Kw::kNone for words
// that matter only through their flags. `flags` is an OR of WordFlag bits.
struct Row {
  std::string_view word;
  Kw kw;
  uint16_t flags;
};

// These one-letter names stand for the WordFlag bits they are set from. They exist only to keep
// the rows of kRows short.
constexpr uint16_t R = kReserved;
constexpr uint16_t C = kCallable;
constexpr uint16_t D = kFnDanger;
constexpr uint16_t I = kFnInfo;
constexpr uint16_t F = kFnKnown;
constexpr uint16_t N = kNiladic;
constexpr uint16_t G = kCatalog;
constexpr uint16_t S = kStatement;
constexpr uint16_t O = kObjectKind;
constexpr uint16_t M = kSelectModifier;

// Rows may be added in any order. build_table places each one by its hash. The checks after kTable
// require every row to be lower case, non-empty and at most kMaxWord bytes, and the row count to
// stay under half of kSlots.
constexpr Row kRows[] = {
    // queries and their clauses
    {"select", Kw::kSelect, R | S}, {"from", Kw::kFrom, R}, {"where", Kw::kWhere, R},
    {"union", Kw::kUnion, R}, {"intersect", Kw::kIntersect, R}, {"except", Kw::kExcept, R},
    {"minus", Kw::kMinus, 0}, {"order", Kw::kOrder, R}, {"group", Kw::kGroup, R},
    {"by", Kw::kBy, R}, {"having", Kw::kHaving, R}, {"limit", Kw::kLimit, R},
    {"offset", Kw::kOffset, 0}, {"into", Kw::kInto, R}, {"as", Kw::kAs, R}, {"on", Kw::kOn, R},
    {"using", Kw::kUsing, R}, {"join", Kw::kJoin, R}, {"inner", Kw::kInner, R},
    {"outer", Kw::kOuter, R}, {"cross", Kw::kCross, R}, {"natural", Kw::kNatural, R},
    {"left", Kw::kLeft, R | C | F}, {"right", Kw::kRight, R | C | F}, {"full", Kw::kFull, 0},
    {"straight_join", Kw::kStraightJoin, R | M}, {"distinct", Kw::kDistinct, R},
    {"all", Kw::kAll, R}, {"distinctrow", Kw::kDistinctrow, R | M}, {"top", Kw::kTop, 0},
    {"percent", Kw::kPercent, 0}, {"ties", Kw::kTies, 0}, {"for", Kw::kFor, R},
    {"with", Kw::kWith, R}, {"rollup", Kw::kRollup, 0}, {"asc", Kw::kAsc, R},
    {"desc", Kw::kDesc, R}, {"procedure", Kw::kProcedure, R | O}, {"outfile", Kw::kOutfile, R},
    {"dumpfile", Kw::kDumpfile, R}, {"fetch", Kw::kFetch, 0}, {"first", Kw::kFirst, 0},
    {"next", Kw::kNext, 0}, {"rows", Kw::kRows, 0}, {"row", Kw::kRow, C},
    {"only", Kw::kOnly, 0}, {"lock", Kw::kLock, 0}, {"share", Kw::kShare, 0},
    {"mode", Kw::kMode, 0}, {"nulls", Kw::kNulls, 0}, {"last", Kw::kLast, 0},
    {"high_priority", Kw::kNone, M}, {"sql_calc_found_rows", Kw::kNone, M},
    {"sql_no_cache", Kw::kNone, M}, {"sql_cache", Kw::kNone, M},
    {"sql_small_result", Kw::kNone, M}, {"sql_big_result", Kw::kNone, M},
    {"sql_buffer_result", Kw::kNone, M},
    // operators written as words, and literals
    {"and", Kw::kAnd, R}, {"or", Kw::kOr, R}, {"xor", Kw::kXor, R}, {"not", Kw::kNot, R},
    {"is", Kw::kIs, R}, {"in", Kw::kIn, R}, {"like", Kw::kLike, R | C}, {"rlike", Kw::kRlike, R},
    {"regexp", Kw::kRegexp, R}, {"ilike", Kw::kIlike, 0}, {"glob", Kw::kGlob, 0},
    {"similar", Kw::kSimilar, 0}, {"sounds", Kw::kSounds, 0}, {"between", Kw::kBetween, R},
    {"escape", Kw::kEscape, 0}, {"collate", Kw::kCollate, R}, {"div", Kw::kDiv, R},
    {"mod", Kw::kMod, R | C | F}, {"binary", Kw::kBinary, R}, {"interval", Kw::kInterval, R | C},
    {"exists", Kw::kExists, R}, {"case", Kw::kCase, R}, {"when", Kw::kWhen, R},
    {"then", Kw::kThen, R}, {"else", Kw::kElse, R}, {"end", Kw::kEnd, R},
    {"null", Kw::kNull, R}, {"true", Kw::kTrue, R}, {"false", Kw::kFalse, R},
    {"unknown", Kw::kUnknown, 0}, {"to", Kw::kTo, R},
    // statements
    {"insert", Kw::kInsert, R | C | S | F}, {"update", Kw::kUpdate, R | S},
    {"delete", Kw::kDelete, R | S}, {"drop", Kw::kDrop, R | S}, {"create", Kw::kCreate, R | S},
    {"alter", Kw::kAlter, R | S}, {"truncate", Kw::kTruncate, R | C | S | F},
    {"exec", Kw::kExec, R | S}, {"execute", Kw::kExecute, R | S},
    {"declare", Kw::kDeclare, R | S}, {"set", Kw::kSet, R | S}, {"waitfor", Kw::kWaitfor, R | S},
    {"shutdown", Kw::kShutdown, S}, {"grant", Kw::kGrant, R | S}, {"revoke", Kw::kRevoke, R | S},
    {"load", Kw::kLoad, S}, {"copy", Kw::kCopy, S}, {"backup", Kw::kBackup, S},
    {"bulk", Kw::kBulk, S}, {"if", Kw::kIf, R | C | S | F}, {"begin", Kw::kBegin, S},
    {"call", Kw::kCall, S}, {"do", Kw::kDo, S}, {"replace", Kw::kReplace, R | C | S | F},
    {"rename", Kw::kRename, S}, {"attach", Kw::kAttach, S}, {"dbcc", Kw::kDbcc, S},
    {"reconfigure", Kw::kReconfigure, S}, {"kill", Kw::kKill, S},
    // words inside statements
    {"delay", Kw::kDelay, 0}, {"time", Kw::kTime, 0}, {"values", Kw::kValues, R | C},
    {"value", Kw::kValue, 0}, {"table", Kw::kTable, R | O},
    {"database", Kw::kDatabase, R | C | I | O}, {"schema", Kw::kSchema, R | C | I | O},
    {"view", Kw::kView, O}, {"index", Kw::kIndex, O}, {"trigger", Kw::kTrigger, O},
    {"function", Kw::kFunction, O}, {"user", Kw::kUser, I | O}, {"login", Kw::kLogin, O},
    {"role", Kw::kRole, O}, {"data", Kw::kData, 0}, {"infile", Kw::kInfile, 0},
    {"local", Kw::kLocal, 0}, {"identified", Kw::kIdentified, 0},
    {"program", Kw::kProgram, 0}, {"stdin", Kw::kStdin, 0}, {"stdout", Kw::kStdout, 0},
    {"temporary", Kw::kTemporary, 0}, {"temp", Kw::kTemp, 0}, {"nowait", Kw::kNowait, 0},
    {"cascade", Kw::kCascade, 0}, {"restrict", Kw::kRestrict, 0}, {"purge", Kw::kPurge, 0},
    {"log", Kw::kLog, F}, {"default", Kw::kDefault, 0}, {"dual", Kw::kDual, G},
    // functions that delay, raise errors that carry data, or reach files and
    // the network; prefixes xp_, sp_, utl_, dbms_ are added by lookup_word
    {"sleep", Kw::kNone, D}, {"benchmark", Kw::kNone, D}, {"pg_sleep", Kw::kNone, D},
    {"pg_sleep_for", Kw::kNone, D}, {"pg_sleep_until", Kw::kNone, D},
    {"randomblob", Kw::kNone, D}, {"extractvalue", Kw::kNone, D}, {"updatexml", Kw::kNone, D},
    {"load_file", Kw::kNone, D}, {"sys_eval", Kw::kNone, D}, {"sys_exec", Kw::kNone, D},
    {"lo_import", Kw::kNone, D}, {"lo_export", Kw::kNone, D}, {"pg_read_file", Kw::kNone, D},
    {"pg_read_binary_file", Kw::kNone, D}, {"pg_ls_dir", Kw::kNone, D},
    {"pg_stat_file", Kw::kNone, D}, {"dblink", Kw::kNone, D}, {"dblink_connect", Kw::kNone, D},
    {"dblink_exec", Kw::kNone, D}, {"dblink_send_query", Kw::kNone, D},
    {"openrowset", Kw::kNone, D}, {"opendatasource", Kw::kNone, D}, {"openquery", Kw::kNone, D},
    {"httpuritype", Kw::kNone, D}, {"name_const", Kw::kNone, D},
    {"geometrycollection", Kw::kNone, D}, {"multipoint", Kw::kNone, D},
    {"multilinestring", Kw::kNone, D}, {"multipolygon", Kw::kNone, D},
    {"linestring", Kw::kNone, D}, {"polygon", Kw::kNone, D}, {"gtid_subset", Kw::kNone, D},
    {"get_lock", Kw::kNone, D}, {"load_extension", Kw::kNone, D}, {"xmltype", Kw::kNone, D},
    {"ctxsys", Kw::kNone, D},
    // functions that say who and what the database is
    {"version", Kw::kNone, I}, {"current_user", Kw::kNone, I | N},
    {"session_user", Kw::kNone, I | N}, {"system_user", Kw::kNone, I | N},
    {"current_database", Kw::kNone, I}, {"current_schema", Kw::kNone, I | N},
    {"db_name", Kw::kNone, I}, {"user_name", Kw::kNone, I}, {"suser_name", Kw::kNone, I},
    {"suser_sname", Kw::kNone, I}, {"host_name", Kw::kNone, I},
    {"current_setting", Kw::kNone, I}, {"connection_id", Kw::kNone, I},
    {"last_insert_id", Kw::kNone, I}, {"row_count", Kw::kNone, I}, {"sys_context", Kw::kNone, I},
    {"sqlite_version", Kw::kNone, I}, {"is_srvrolemember", Kw::kNone, I},
    {"is_member", Kw::kNone, I}, {"has_dbaccess", Kw::kNone, I},
    {"inet_server_addr", Kw::kNone, I}, {"schema_name", Kw::kNone, I},
    // built-ins that blind extraction and probing are made of
    {"substring", Kw::kNone, F}, {"substr", Kw::kNone, F}, {"mid", Kw::kNone, F},
    {"ascii", Kw::kNone, F}, {"ord", Kw::kNone, F}, {"char", Kw::kNone, R | C | F},
    {"chr", Kw::kNone, F}, {"nchar", Kw::kNone, F}, {"unicode", Kw::kNone, F},
    {"concat", Kw::kNone, F}, {"concat_ws", Kw::kNone, F}, {"group_concat", Kw::kNone, F},
    {"string_agg", Kw::kNone, F}, {"listagg", Kw::kNone, F}, {"length", Kw::kNone, F},
    {"len", Kw::kNone, F}, {"char_length", Kw::kNone, F}, {"octet_length", Kw::kNone, F},
    {"bit_length", Kw::kNone, F}, {"hex", Kw::kNone, F}, {"unhex", Kw::kNone, F},
    {"lower", Kw::kNone, F}, {"upper", Kw::kNone, F}, {"lcase", Kw::kNone, F},
    {"ucase", Kw::kNone, F}, {"iif", Kw::kNone, F}, {"ifnull", Kw::kNone, F},
    {"isnull", Kw::kNone, F}, {"nullif", Kw::kNone, F}, {"coalesce", Kw::kNone, F},
    {"nvl", Kw::kNone, F}, {"nvl2", Kw::kNone, F}, {"decode", Kw::kNone, F},
    {"elt", Kw::kNone, F}, {"field", Kw::kNone, F}, {"find_in_set", Kw::kNone, F},
    {"make_set", Kw::kNone, F}, {"instr", Kw::kNone, F}, {"locate", Kw::kNone, F},
    {"position", Kw::kNone, F}, {"charindex", Kw::kNone, F}, {"patindex", Kw::kNone, F},
    {"lpad", Kw::kNone, F}, {"rpad", Kw::kNone, F}, {"reverse", Kw::kNone, F},
    {"repeat", Kw::kNone, F}, {"space", Kw::kNone, F}, {"trim", Kw::kNone, F},
    {"ltrim", Kw::kNone, F}, {"rtrim", Kw::kNone, F}, {"count", Kw::kNone, F},
    {"sum", Kw::kNone, F}, {"min", Kw::kNone, F}, {"max", Kw::kNone, F}, {"avg", Kw::kNone, F},
    {"floor", Kw::kNone, F}, {"ceil", Kw::kNone, F}, {"ceiling", Kw::kNone, F},
    {"rand", Kw::kNone, F}, {"random", Kw::kNone, F}, {"round", Kw::kNone, F},
    {"abs", Kw::kNone, F}, {"md5", Kw::kNone, F}, {"sha", Kw::kNone, F}, {"sha1", Kw::kNone, F},
    {"sha2", Kw::kNone, F}, {"crc32", Kw::kNone, F}, {"conv", Kw::kNone, F},
    {"cast", Kw::kNone, F}, {"convert", Kw::kNone, F}, {"to_char", Kw::kNone, F},
    {"to_number", Kw::kNone, F}, {"regexp_substr", Kw::kNone, F},
    {"regexp_like", Kw::kNone, F}, {"json_extract", Kw::kNone, F}, {"strcmp", Kw::kNone, F},
    {"soundex", Kw::kNone, F}, {"quotename", Kw::kNone, F}, {"str", Kw::kNone, F},
    {"bin", Kw::kNone, F}, {"oct", Kw::kNone, F}, {"exp", Kw::kNone, F}, {"pow", Kw::kNone, F},
    {"power", Kw::kNone, F}, {"sqrt", Kw::kNone, F}, {"now", Kw::kNone, F},
    {"sysdate", Kw::kNone, F}, {"getdate", Kw::kNone, F}, {"typeof", Kw::kNone, F},
    {"to_base64", Kw::kNone, F}, {"from_base64", Kw::kNone, F}, {"compress", Kw::kNone, F},
    {"uncompress", Kw::kNone, F}, {"printf", Kw::kNone, F}, {"quote", Kw::kNone, F},
    {"object_name", Kw::kNone, F}, {"col_name", Kw::kNone, F}, {"rownum", Kw::kNone, 0},
    // system catalogs and schemas; the prefix v$ is added by lookup_word
    {"information_schema", Kw::kNone, G}, {"performance_schema", Kw::kNone, G},
    {"mysql", Kw::kNone, G}, {"sys", Kw::kNone, G}, {"master", Kw::kNone, G},
    {"msdb", Kw::kNone, G}, {"sysobjects", Kw::kNone, G}, {"syscolumns", Kw::kNone, G},
    {"sysusers", Kw::kNone, G}, {"sysdatabases", Kw::kNone, G}, {"sysservers", Kw::kNone, G},
    {"syslogins", Kw::kNone, G}, {"sysprocesses", Kw::kNone, G}, {"pg_catalog", Kw::kNone, G},
    {"pg_shadow", Kw::kNone, G}, {"pg_user", Kw::kNone, G}, {"pg_group", Kw::kNone, G},
    {"pg_roles", Kw::kNone, G}, {"pg_authid", Kw::kNone, G}, {"pg_database", Kw::kNone, G},
    {"pg_tables", Kw::kNone, G}, {"pg_namespace", Kw::kNone, G}, {"pg_class", Kw::kNone, G},
    {"pg_proc", Kw::kNone, G}, {"pg_stat_activity", Kw::kNone, G},
    {"sqlite_master", Kw::kNone, G}, {"sqlite_schema", Kw::kNone, G},
    {"sqlite_temp_master", Kw::kNone, G}, {"all_tables", Kw::kNone, G},
    {"all_tab_columns", Kw::kNone, G}, {"all_users", Kw::kNone, G},
    {"all_objects", Kw::kNone, G}, {"all_views", Kw::kNone, G}, {"dba_users", Kw::kNone, G},
    {"dba_tables", Kw::kNone, G}, {"dba_role_privs", Kw::kNone, G},
    {"user_tables", Kw::kNone, G}, {"user_tab_columns", Kw::kNone, G},
    {"user_objects", Kw::kNone, G}, {"msysobjects", Kw::kNone, G},
    {"msysaccessobjects", Kw::kNone, G},
};

// Must stay a power of two, because slot indexes are taken with & (kSlots - 1). Keeping the table
// under half full keeps probe runs short and guarantees an empty slot, which is what ends every
// probe loop.
constexpr size_t kSlots = 1024;  // power of two, over twice the rows
// Sizes the first dimension of Table::maybe. lookup_word sends any longer word straight to the
// prefix check and never hashes it.
constexpr size_t kMaxWord = 24;  // no row is longer

// ASCII letters to lower case; every other byte as it is.
struct LowerBytes {
  // Has 256 entries, so any byte, including one above 0x7F read through unsigned char, is a valid
  // index.
  unsigned char table[256] = {};
  constexpr LowerBytes() {
    // ORing 0x20 maps 'A'..'Z' onto 'a'..'z': 'Q' (0x51) becomes 0x71, 'q'. Bytes from 0x80 up
    // keep their value, so UTF-8 sequences pass through unchanged.
    for (int c = 0; c < 256; ++c) table[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  }
};
// Filled during compilation, so that hash_word and build_table can use lower() in constant
// evaluation.
constexpr LowerBytes kLower;

// Casting to unsigned char first keeps bytes at or above 0x80 at indexes 128..255 rather than
// negative ones where char is signed.
constexpr unsigned char lower(char c) { return kLower.table[static_cast<unsigned char>(c)]; }

// 32-bit FNV-1a: XOR the byte in, then multiply by the prime. Unsigned overflow wraps modulo 2^32.
// Because bytes are folded before hashing, "SELECT" and "select" hash alike, so a table built from
// lower-case rows matches input in any case.
constexpr uint32_t hash_word(const char* s, size_t n) {
  uint32_t h = 2166136261u;
  for (size_t i = 0; i < n; ++i) h = (h ^ lower(s[i])) * 16777619u;
  return h;
}

// For each length and first byte, `maybe` marks the last bytes (low half)
// and the second-to-last bytes (high half) of the rows, bytes taken modulo
// 32 (case folding only sets bit 5). A word missing either mark is not a
// row: nearly all other words are turned away so.
constexpr uint64_t marks(const char* s, size_t n) {
  // Bits 0-31 come from the last byte and bits 32-63 from the second-to-last; a one-byte word uses
  // its only byte for both. Requires n >= 1. For "from", 'm' (0x6D & 31 = 13) sets bit 13 and 'o'
  // (0x6F & 31 = 15) sets bit 47. 'M' and 'O' give the same bits.
  return uint64_t{1} << (s[n - 1] & 31u) | uint64_t{1} << (32u + (s[n > 1 ? n - 2 : 0] & 31u));
}

// Each slot keeps its row's hash, so that a probe rejects other words
// without comparing bytes.
struct Table {
  // Stores the row index plus one, so the zero-initialised table reads as all empty.
  uint16_t slot[kSlots] = {};  // row index + 1; 0 is empty
  // Compared before any bytes in lookup_row, so most slots on a probe path are passed over without
  // reading kRows.
  uint32_t hash[kSlots] = {};
  // Indexed [length][first byte & 31]; each cell holds the OR of marks() of every row with that
  // length and first byte. Row 0 stays zero because no row is empty.
  uint64_t maybe[kMaxWord + 1][32] = {};
};

// Linear probing: each row starts at its hash's home slot and takes the first free slot after it.
// lookup_row follows the same order. The loop finds a free slot because rows are fewer than half
// of kSlots.
constexpr Table build_table() {
  Table t;
  for (size_t r = 0; r < sizeof kRows / sizeof kRows[0]; ++r) {
    const std::string_view w = kRows[r].word;
    const uint32_t h = hash_word(w.data(), w.size());
    size_t i = h & (kSlots - 1);
    while (t.slot[i] != 0) i = (i + 1) & (kSlots - 1);
    t.slot[i] = static_cast<uint16_t>(r + 1);
    t.hash[i] = h;
    // The mask folds case: 's' (0x73) and 'S' (0x53) both give 19.
    t.maybe[w.size()][w.front() & 31u] |= marks(w.data(), w.size());
  }
  return t;
}

// Built once during compilation; lookups read only this object and kRows, so nothing is built at
// start-up.
constexpr Table kTable = build_table();

// A row must be non-empty, because marks() and front() read its first and last bytes. It must be
// lower case, because same_folded folds only the input; an upper-case row could never match.
constexpr bool rows_fit() {
  for (const Row& r : kRows) {
    if (r.word.empty() || r.word.size() > kMaxWord) return false;
    for (char c : r.word)
      if (lower(c) != static_cast<unsigned char>(c)) return false;
  }
  return true;
}
static_assert(rows_fit(), "rows are lower case and kMaxWord covers every row");
// Keeps the load factor under one half, which also guarantees an empty slot for lookup_row's loop.
static_assert(sizeof kRows / sizeof kRows[0] < kSlots / 2, "grow kSlots");

// Reads row.size() bytes of `s`, so the caller must ensure `s` has that many. lookup_row checks
// the lengths are equal; starts_with checks that n is larger.
bool same_folded(const char* s, std::string_view row) {
  for (size_t i = 0; i < row.size(); ++i)
    if (lower(s[i]) != static_cast<unsigned char>(row[i])) return false;
  return true;
}

// `s` (n bytes, any case) is longer than `prefix` (lower case) and starts with it.
bool starts_with(const char* s, size_t n, std::string_view prefix) {
  // Requires strictly longer, so a bare "xp_" or "v$" with nothing after it gets no flags.
  return n > prefix.size() && same_folded(s, prefix);
}

// Families named by prefix: extended and system procedures (MSSQL),
// packages that reach the network and the system (Oracle), dynamic views.
WordInfo lookup_prefix(const char* s, size_t n) {
  // Dispatches on the folded first byte, so at most one prefix is compared. "XP_abc" reaches case
  // 'x', "XP_" folds to "xp_", and the word gets kFnDanger. "v$..." gets kCatalog instead.
  switch (lower(s[0])) {
    case 'x': return starts_with(s, n, "xp_") ? WordInfo{Kw::kNone, kFnDanger} : WordInfo{};
    case 's': return starts_with(s, n, "sp_") ? WordInfo{Kw::kNone, kFnDanger} : WordInfo{};
    case 'u': return starts_with(s, n, "utl_") ? WordInfo{Kw::kNone, kFnDanger} : WordInfo{};
    case 'd': return starts_with(s, n, "dbms_") ? WordInfo{Kw::kNone, kFnDanger} : WordInfo{};
    case 'v': return starts_with(s, n, "v$") ? WordInfo{Kw::kNone, kCatalog} : WordInfo{};
    default: return {};
  }
}

// Out of line, so that turning a word away needs no stack frame.
[[gnu::noinline]] WordInfo lookup_row(const char* word, size_t n) {
  // Reached only by words that passed the bit filter in lookup_word, so most input is never
  // hashed.
  const uint32_t h = hash_word(word, n);
  // Walks from the home slot to the first empty slot, in the order build_table used, so any row
  // with this hash lies before that empty slot.
  for (size_t i = h & (kSlots - 1); kTable.slot[i] != 0; i = (i + 1) & (kSlots - 1)) {
    // A different stored hash means a different word, so no bytes need comparing.
    if (kTable.hash[i] != h) continue;
    const Row& r = kRows[kTable.slot[i] - 1];
    // Equal hashes do not prove equal words, so the length and the folded bytes are compared too.
    // The first match in probe order is returned.
    if (r.word.size() == n && same_folded(word, r.word)) return {r.kw, r.flags};
  }
  // A word that passed the filter but is no row may still belong to a prefix family.
  return lookup_prefix(word, n);
}

}  // namespace

// Precondition: `word` points to `n` readable bytes. Empty input gets nothing. A word up to
// kMaxWord bytes that passes the bit filter goes to the hash table, which falls back to prefixes.
// Any other word can only match a prefix.
WordInfo lookup_word(const char* word, size_t n) {
  // Needed because marks() and word[0] read the first and last bytes.
  if (n == 0) return {};
  if (n <= kMaxWord) {
    // For "frog", the rows with length 4 and first byte 'f' are "from" and "full". Their last
    // bytes give bits 13 and 12, while 'g' (0x67 & 31 = 7) gives bit 7. The test fails and "frog"
    // is turned away without hashing.
    const uint64_t want = marks(word, n);
    // Bytes are taken modulo 32, so different bytes can share a mark ('m', 'M' and '-' all give
    // 13). Passing here means only "maybe"; lookup_row decides.
    if ((kTable.maybe[n][word[0] & 31u] & want) == want) return lookup_row(word, n);
  }
  // Only words opening with x, s, u, d or v (modulo 32) may have a prefix.
  constexpr uint32_t kPrefixFirst = 1u << ('x' & 31) | 1u << ('s' & 31) | 1u << ('u' & 31) |
                                    1u << ('d' & 31) | 1u << ('v' & 31);
  // 'X' (0x58) and 'x' both give 24. So does '8' (0x38), which lookup_prefix's switch then turns
  // away.
  if (!(kPrefixFirst >> (word[0] & 31) & 1)) return {};
  // Reached by words longer than kMaxWord or rejected by the filter. For example, a 30-byte name
  // starting with "dbms_" still gets kFnDanger here.
  return lookup_prefix(word, n);
}

}  // namespace bw::detection::sql
