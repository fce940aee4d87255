// Judges what follows a context break as SQL. The value is read as it
// would be once placed in a query: inside '..', inside "..", or bare where
// a number goes (`WHERE id = <value>`). For a quoted context the caller
// finds the closing quote; for the bare context the break is where the
// first operand ends, or the start when the value opens with an operator,
// a clause or a statement.
//
// A lenient recursive-descent parser reads the tokens after the break with
// a grammar for what may follow there: the rest of the application's
// expression (operators, comparisons, predicates), a closing parenthesis,
// a list comma, a clause (ORDER BY, GROUP BY, HAVING, WHERE, LIMIT, INTO),
// a set operation (UNION SELECT), a statement (after ';', or as MSSQL runs
// a batch without one), a comment that discards the rest of the query.
// Function arguments are read leniently, with balanced parentheses.
//
// Two kinds of evidence decide:
// - strong evidence counts even if later text is not SQL, provided the
//   token after it still was: UNION SELECT, a statement with structure no
//   sentence has, a call of a function that delays, raises data-bearing
//   errors or reaches files and network (with real arguments), a subquery
//   reading a table or the system, INTO OUTFILE, PROCEDURE ANALYSE;
// - the rest counts only if the whole value parses: a logic operator
//   joining a real condition (a comparison with a constant, call or
//   variable on one side, or the same name on both); a logic operator
//   joining a constant after a quote or opening a bare value; an operator
//   right after the quote with a solid operand; ORDER/GROUP BY over a
//   non-column, HAVING or WHERE with a real condition, LIMIT a,b; a
//   subquery or CASE as the bare value; the quote closed after one word and
//   the rest cut by an empty comment.
// Prose fails the grammar within a few words (two words in a row, a word
// after a closed quote). Where prose and SQL share a shape, the rules ask
// for more: a quote with a blank before it opens a quotation in prose, a
// string of several words is prose between quotes, a statement opening a
// value or following a word needs more than a keyword pair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bw::detection::sql {

enum class Context : uint8_t { kBare, kSingleQuote, kDoubleQuote };

enum class Rule : uint8_t {
  kNone,
  kUnionSelect,         // UNION / INTERSECT / EXCEPT / MINUS followed by SELECT
  kStackedStatement,    // a further statement with real structure
  kDangerousCall,       // SLEEP(), BENCHMARK(), EXTRACTVALUE(), LOAD_FILE(), xp_...
  kSubquery,            // a subquery reading a table or the system, or as the bare value
  kCaseExpression,      // CASE WHEN ... END as the bare value (ORDER BY position)
  kFileAccess,          // INTO OUTFILE / DUMPFILE
  kProcedureAnalyse,    // MySQL's PROCEDURE clause
  kDeepNesting,         // parentheses nested beyond what the parser follows
  kLogicCondition,      // OR / AND / XOR / || / && joining a real condition
  kLogicConstant,       // ... joining a constant
  kOperatorAfterQuote,  // '+@@version+', '-', '='
  kOperatorAfterValue,  // 1 RLIKE (SELECT ...), 1 + @@version
  kCommentAfterQuote,   // admin'--
  kClause,              // ORDER BY 1, GROUP BY 1, HAVING 1=1, WHERE 1=1
  kPatternMatch,        // a bare value opening with LIKE '%'
};

struct Verdict {
  bool attack = false;
  Rule rule = Rule::kNone;
  size_t start = 0;        // the deciding fragment of the text
  size_t end = 0;
  std::string_view name;   // the keyword or function that decided, may be empty
};

// Judges `text` read in `context`. For quoted contexts `from` is the byte
// after the closing quote; for the bare context it is 0. Never allocates.
Verdict judge(std::string_view text, Context context, size_t from);

// True when the first two tokens of `text` show that its bare reading
// holds no attack, as judge(text, Context::kBare, 0) would find: two words
// the grammar gives no role, or such a word and a number, open most
// ordinary values. Far cheaper than judge; false says nothing.
bool bare_opening_is_ordinary(std::string_view text);

}  // namespace bw::detection::sql
