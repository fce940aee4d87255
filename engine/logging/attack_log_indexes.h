// The attack log's indexes for reading it by rule, client, page and time
// (bwlog report). The engine makes them when it opens the log, so a new log
// has them from its first event and a log of an earlier release gets them
// once, at server start, before any child writes to it.
#pragma once

// The URL up to its query: the page an event was aimed at. A query must
// spell it exactly as the index does for SQLite to use the index.
#define BW_ATTACK_LOG_PAGE                                                                \
  "CASE WHEN instr(dest_url, '?') > 0 THEN substr(dest_url, 1, instr(dest_url, '?') - 1)" \
  " ELSE dest_url END"

namespace bw::attacklog {

inline constexpr const char* kIndexes[] = {
    "CREATE INDEX IF NOT EXISTS log_report ON log(category, subcategory, client_ip, date,"
    " gmt_diff, policy, host_name)",
    "CREATE INDEX IF NOT EXISTS log_report_page ON log(" BW_ATTACK_LOG_PAGE ", date, host_name)"};

}  // namespace bw::attacklog
