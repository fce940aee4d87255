// Fixtures shared by the logging tests: a temporary directory and events
// with every field set.
#pragma once

#include "engine/logging/event_record.h"

#include <sqlite3.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace bw::test {

// Provides helpers shared by the logging tests. TempDir makes a unique directory under /tmp with
// mkdtemp, file() builds paths inside it, and the destructor removes it with rm -rf. sample_event
// returns an event with every field set: a 16-byte text with text_len 16 and a match from 4 to 16.
// scalar runs one query on its own connection and returns -999 if the statement fails to prepare
// or yields no row.
class TempDir {
 public:
  TempDir() {
    // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
    char pattern[] = "/tmp/bwlogtestXXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// An event with every text field named after itself.
inline sqlite_log_event_t sample_event(const char* host, const char* category, time_t when,
                                       const char* ref = "0000-0000-0000-0000") {
  // Value-initialisation zeroes every field not set below.
  sqlite_log_event_t e{};
  e.time = when;
  e.peer_ip = "10.0.0.1";
  e.server_name = "waf1";
  e.category = category;
  e.subcategory = "sub";
  e.policy = "Deny";
  e.client_ip = "192.0.2.7";
  e.client_port = "80";
  e.host_name = host;
  e.dest_url = "http://shop/x?a=1";
  e.request_method = "GET";
  e.site_profile = "Shop profile";
  e.matched_pattern = "union.*select";
  e.error_string = "";
  e.reference_id = ref;
  e.http_headers = "Host: shop\r\n";
  e.text = "a=1 union select";
  // text_len gives the byte length of text, for readers that take the text by length.
  e.text_len = 16;
  e.match_start = 4;
  e.match_end = 16;
  e.severity = 3;
  e.site_id = "shop";
  return e;
}

// A scalar query on a separate connection.
inline long long scalar(const std::string& db, const std::string& sql) {
  sqlite3* h = nullptr;
  sqlite3_open(db.c_str(), &h);
  sqlite3_stmt* s = nullptr;
  // -999 is the result when the query fails or returns no row.
  long long v = -999;
  if (sqlite3_prepare_v2(h, sql.c_str(), -1, &s, nullptr) == SQLITE_OK &&
      sqlite3_step(s) == SQLITE_ROW)
    v = sqlite3_column_int64(s, 0);
  // sqlite3_finalize accepts a null statement, so this runs whether or not preparation succeeded.
  sqlite3_finalize(s);
  sqlite3_close(h);
  return v;
}

}  // namespace bw::test
