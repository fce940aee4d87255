// Detector for SQL injection: the value, read as it would be once placed
// inside a '..' string, inside a ".." string, or bare where a number goes
// in a query (`WHERE id = <value>`), closes that context and goes on as SQL
// (MySQL/MariaDB, PostgreSQL, MSSQL, Oracle, SQLite).
//
// What follows the break must parse as SQL and show structure that prose
// lacks: a logic operator joining a real condition, UNION SELECT, a further
// statement, a function that delays, raises data-bearing errors or reaches
// files and network, a subquery, a catalog read, a clause, or the rest of
// the query cut off by a comment. The grammar and the rules are in
// sql_parser.h; the lexer, which copes with comments, case, unusual blanks
// and every quoting, in sql_lexer.h.
#pragma once

#include <string_view>

#include "engine/detection/finding.h"

namespace bw::detection {

// True when `text` is an attack; then `why` (may be null) receives the
// deciding fragment (from the break to the end of the deciding construct)
// and the reason, e.g. "after ': logic operator joins a condition". Never
// allocates; safe on any bytes; thread-safe.
bool detect_sql(std::string_view text, Finding* why);

}  // namespace bw::detection
