// bwlog commands: recent events, one event by reference ID, counts per
// category and per site, the export of later events as JSON lines, and the
// report (report_command.h).
#include "tools/bwlog/bwlog.h"

#include "engine/core/velmont_paths.h"
#include "engine/logging/attack_log.h"
#include "tools/bwlog/json_lines.h"
#include "tools/bwlog/report_command.h"

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace bw::bwlog {
namespace {

// Printed by run: to standard output for help, and to standard error when no command was given.
constexpr char kUsageText[] =
    "Usage: bwlog [--db FILE] COMMAND [OPTIONS]\n"
    "\n"
    "Reads the attack log (default FILE: <VELMONT_FULL_ROOT>/log/Brakewell_db.bwb).\n"
    "\n"
    "Commands:\n"
    "  recent [-n COUNT] [--page N] [FILTERS]\n"
    "        the newest events, COUNT per page (default 20), page 1 first\n"
    "  show REFERENCE_ID\n"
    "        every field of the event with that reference ID\n"
    "  counts [FILTERS]\n"
    "        number of events per category and per site\n"
    "  export [--after REFERENCE_ID] [--since DATE]\n"
    "        the events stored after the given one (all events from DATE when\n"
    "        it is not given or not found), one JSON object per line\n"
    "  report [--site LIST] [--since DATE] [--until DATE] --html FILE | --json FILE\n"
    "        a report with charts (one HTML page that needs no network) and/or\n"
    "        its figures as JSON; FILE \"-\" is standard output. Files are\n"
    "        created readable by their owner only\n"
    "  help\n"
    "        this text\n"
    "\n"
    "Filters:\n"
    "  --from DATE, --to DATE     the period, both days included; DATE is seconds\n"
    "                             since the epoch, YYYY-MM-DD or\n"
    "                             \"YYYY-MM-DD HH:MM[:SS]\" in local time\n"
    "  --site LIST, --category LIST, --client LIST\n"
    "                             comma-separated values, matched exactly\n"
    "\n"
    "Exit status: 0 success, 1 the log could not be read, 2 wrong usage.\n";

// Everything the command line sets. Date options are stored already turned into decimal epoch
// seconds by date_option, so commands pass them straight to the log queries or read them back with
// stoll.
struct Options {
  std::string db;
  std::string command;
  std::vector<std::string> operands;
  std::string from, to, site, category, client;  // "" = no filter
  // after is a reference ID kept as typed; since and until hold seconds, as from and to do.
  std::string after, since, until;
  std::string html, json;
  int count = 20;
  int page = 1;
};

// Thrown by parse and by the commands for wrong usage. run catches it, prints the message with a
// hint and exits with kUsage.
class UsageError {
 public:
  explicit UsageError(std::string message) : message(std::move(message)) {}
  std::string message;
};

// Only plain digits are accepted, at most nine, so stoi cannot overflow. "25" gives 25, "007"
// gives 7, and "0", "-3" and "1e3" give nullopt.
std::optional<int> positive(const std::string& text) {
  if (text.empty() || text.size() > 9) return std::nullopt;
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  const int value = std::stoi(text);
  return value > 0 ? std::optional<int>(value) : std::nullopt;
}

// end_of_day is true for --to and --until, so a bare day given there includes its last second.
std::string date_option(const std::string& name, const std::string& text, bool end_of_day) {
  long long seconds = 0;
  if (!parse_date(text, end_of_day, &seconds))
    throw UsageError(name + ": '" + text + "' is not a date (seconds, YYYY-MM-DD or \"YYYY-MM-DD HH:MM[:SS]\")");
  return std::to_string(seconds);
}

// Parses the command line; throws UsageError.
Options parse(int argc, const char* const* argv) {
  // Options and words may come in any order. The first word that is not an option is the command,
  // and later words are operands.
  Options o;
  o.db = bw::full_path("log/Brakewell_db.bwb");
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // Takes the next argument as the option's value and advances i past it. An option at the very
    // end throws.
    const auto value = [&]() -> std::string {
      if (i + 1 >= args.size()) throw UsageError(a + " needs a value");
      return args[++i];
    };
    if (a == "--db") {
      o.db = value();
    } else if (a == "-n") {
      const std::string v = value();
      const auto n = positive(v);
      if (!n) throw UsageError("-n: '" + v + "' is not a positive number");
      o.count = *n;
    } else if (a == "--page") {
      const std::string v = value();
      const auto n = positive(v);
      if (!n) throw UsageError("--page: '" + v + "' is not a positive number");
      o.page = *n;
    } else if (a == "--from") {
      o.from = date_option(a, value(), false);
    } else if (a == "--to") {
      o.to = date_option(a, value(), true);
    } else if (a == "--since") {
      o.since = date_option(a, value(), false);
    } else if (a == "--until") {
      o.until = date_option(a, value(), true);
    } else if (a == "--html") {
      o.html = value();
    } else if (a == "--json") {
      o.json = value();
    } else if (a == "--site") {
      o.site = value();
    } else if (a == "--category") {
      o.category = value();
    } else if (a == "--client") {
      o.client = value();
    } else if (a == "--after") {
      o.after = value();
    } else if (a == "-h" || a == "--help") {
      o.command = "help";
    } else if (a.size() > 1 && a[0] == '-') {
      throw UsageError("unknown option " + a);
    } else if (o.command.empty()) {
      o.command = a;
    } else {
      o.operands.push_back(a);
    }
  }
  return o;
}

// An unset filter becomes the null pointer the log queries take for "no filter".
const char* filter(const std::string& s) { return s.empty() ? nullptr : s.c_str(); }
// Absent text columns print as empty strings.
const char* text(const char* s) { return s != nullptr ? s : ""; }

// The 32-byte buffer leaves room beyond the 19 characters of a four-digit-year result.
std::string local_time(time_t t) {
  struct tm parts {};
  localtime_r(&t, &parts);
  char buffer[32];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &parts);
  return buffer;
}

// The open attack log for one command; closed when the command ends.
class AttackLog {
 public:
  AttackLog(const std::string& db, std::ostream& err) : err_(err) {
    struct stat st {};
    // stat runs first, so a missing log is reported with its errno and no open is tried. open_
    // stays false on either failure, and run then exits with kReadFailed.
    if (stat(db.c_str(), &st) != 0) {
      err << "bwlog: no attack log at " << db << ": " << std::strerror(errno) << "\n";
      return;
    }
    const int rc = velmont_sqlite3_open(db.c_str());
    if (rc != SQLITE_OK) {
      err << "bwlog: cannot open " << db << ": " << velmont_sqlite3_errmsg() << "\n";
      return;
    }
    open_ = true;
  }
  ~AttackLog() {
    velmont_sqlite3_finalize();
    velmont_sqlite3_close();
  }
  bool open() const { return open_; }

  // Reports a failed query and gives the exit status.
  int failed(const char* what) {
    err_ << "bwlog: " << what << " failed: " << velmont_sqlite3_get_msg() << "\n";
    return kReadFailed;
  }

  // Steps the current statement, calling each_row per row; false on error.
  bool rows(const std::function<void()>& each_row) {
    // Stops at the first result that is not a row. Only SQLITE_DONE counts as success, so an error
    // partway through returns false after the earlier rows were already handled.
    int rc;
    while ((rc = velmont_sqlite3_step()) == SQLITE_ROW) each_row();
    return rc == SQLITE_DONE;
  }

 private:
  std::ostream& err_;
  bool open_ = false;
};

int cmd_recent(const Options& o, AttackLog& log, std::ostream& out) {
  // A query result other than 1 is a failure. o.count and o.page are passed on for paging, and the
  // rows come back one tab-separated line per event.
  if (get_log_by_category(filter(o.from), filter(o.to), filter(o.site), filter(o.category), 0,
                          o.count, 1, o.page, filter(o.client)) != 1)
    return log.failed("reading events");
  out << "ROWID\tDATE\tREFERENCE\tCATEGORY\tCLIENT\n";
  const bool ok = log.rows([&] {
    // Each row is decoded into a fresh zero-initialised struct, and text() turns null columns into
    // empty fields.
    sqlite_log_category_t r{};
    velmont_sqlite3_process_row_category(&r);
    out << r.rowid << "\t" << local_time(r.time) << "\t" << text(r.reference_id) << "\t"
        << text(r.section_name) << "\t" << text(r.client_ip) << "\n";
  });
  return ok ? kOk : log.failed("reading events");
}

// Prints one "name: value" line per field in a fixed order. The matched data goes through
// json_string with text_len as its length, so it need not end in a terminator.
void print_event(const sqlite_log_event_t& e, std::ostream& out) {
  const std::pair<const char*, std::string> fields[] = {
      {"rowid", std::to_string(e.rowid)},
      {"date", local_time(e.time) + " (" + std::to_string(e.time) + ", UTC offset " +
                   std::to_string(e.gmt_diff) + " s)"},
      {"reference_id", text(e.reference_id)},
      {"site", text(e.host_name)},
      {"site_id", text(e.site_id)},
      {"site_profile", text(e.site_profile)},
      {"category", text(e.category)},
      {"subcategory", text(e.subcategory)},
      {"policy", text(e.policy)},
      {"severity", std::to_string(e.severity)},
      {"client_ip", text(e.client_ip)},
      {"server_port", text(e.client_port)},
      {"server_name", text(e.server_name)},
      {"server_ip", text(e.peer_ip)},
      {"method", text(e.request_method)},
      {"url", text(e.dest_url)},
      {"matched_pattern", text(e.matched_pattern)},
      {"match", std::to_string(e.match_start) + ".." + std::to_string(e.match_end)},
      {"data", json_string(std::string_view(e.text != nullptr ? e.text : "", e.text_len))},
      {"headers", json_string(e.http_headers)},
  };
  for (const auto& [name, value] : fields) out << name << ": " << value << "\n";
}

int cmd_show(const Options& o, AttackLog& log, std::ostream& out, std::ostream& err) {
  // run lets show through with any number of operands, and this check enforces exactly one.
  if (o.operands.size() != 1) throw UsageError("show needs exactly one reference ID");
  const std::string& ref = o.operands[0];
  // Looks the event up by reference ID alone; the other text arguments are null.
  if (get_next_row(nullptr, nullptr, nullptr, nullptr, 0, 1, ref.c_str(), nullptr) != 1)
    return log.failed("reading the event");
  int found = 0;
  const bool ok = log.rows([&] {
    sqlite_log_event_t e{};
    velmont_sqlite3_process_row(&e);
    // More than one row can carry a reference ID; each one is printed, with a blank line between
    // them.
    if (found++ > 0) out << "\n";
    print_event(e, out);
  });
  if (!ok) return log.failed("reading the event");
  // No match ends with kReadFailed, not a usage error.
  if (found == 0) {
    err << "bwlog: no event with reference ID " << ref << "\n";
    return kReadFailed;
  }
  return kOk;
}

int cmd_counts(const Options& o, AttackLog& log, std::ostream& out) {
  using Summary = int (*)(const char*, const char*, const char*, const char*, const char*);
  const struct {
    const char* title;
    Summary query;
    bool by_category;
  } parts[] = {{"CATEGORY", velmont_sqlite3_get_log_summary, true}, {"SITE", get_sites, false}};
  for (const auto& part : parts) {
    if (part.query(filter(o.from), filter(o.to), filter(o.site), filter(o.category),
                   filter(o.client)) != 1)
      return log.failed("counting events");
    if (!part.by_category) out << "\n";
    out << "EVENTS\t" << part.title << "\n";
    const bool ok = log.rows([&] {
      if (part.by_category) {
        sqlite_log_summary_t s{};
        velmont_sqlite3_process_row_summary(&s);
        out << s.event_sum << "\t" << text(s.section_name) << "\n";
      } else {
        sqlite_log_site_t s{};
        velmont_sqlite3_process_row_site(&s);
        out << s.sum << "\t" << text(s.host_name) << "\n";
      }
    });
    if (!ok) return log.failed("counting events");
  }
  return kOk;
}

// Builds one JSON object on a single line. Numbers are unquoted, texts go through json_string, and
// the matched data is base64 of text_len bytes because it may hold any byte.
std::string json_event(const sqlite_log_event_t& e) {
  std::string line = "{\"rowid\":" + std::to_string(e.rowid) +
                     ",\"date\":" + std::to_string(e.time) +
                     ",\"gmt_diff\":" + std::to_string(e.gmt_diff);
  const std::pair<const char*, const char*> texts[] = {
      {"reference_id", e.reference_id}, {"host_name", e.host_name},
      {"site_id", e.site_id},           {"site_profile", e.site_profile},
      {"category", e.category},         {"subcategory", e.subcategory},
      {"policy", e.policy},             {"client_ip", e.client_ip},
      {"client_port", e.client_port},   {"server_name", e.server_name},
      {"peer_ip", e.peer_ip},           {"request_method", e.request_method},
      {"dest_url", e.dest_url},         {"matched_pattern", e.matched_pattern},
      {"error_string", e.error_string}, {"http_headers", e.http_headers}};
  for (const auto& [name, value] : texts) line += std::string(",\"") + name + "\":" + json_string(value);
  line += ",\"severity\":" + std::to_string(e.severity) +
          ",\"match_start\":" + std::to_string(e.match_start) +
          ",\"match_end\":" + std::to_string(e.match_end) + ",\"text_base64\":\"" +
          base64(e.text != nullptr ? e.text : "", e.text_len) + "\"}";
  return line;
}

int cmd_export(const Options& o, AttackLog& log, std::ostream& out, std::ostream& err) {
  if (!o.operands.empty()) throw UsageError("export takes no operands (use --after)");
  // With --after, the reference ID is looked up first only so a warning can be given when it is
  // absent. The export then runs anyway with since and after as given.
  if (!o.after.empty()) {
    if (get_next_row(nullptr, nullptr, nullptr, nullptr, 0, 1, o.after.c_str(), nullptr) != 1)
      return log.failed("looking up the reference ID");
    int found = 0;
    if (!log.rows([&] { ++found; })) return log.failed("looking up the reference ID");
    if (found == 0)
      err << "bwlog: reference ID " << o.after << " not found; exporting every event from "
          << (o.since.empty() ? "the start" : local_time(std::stoll(o.since))) << "\n";
  }
  const int rc = velmont_sqlite3_get_data_from_log(filter(o.since), filter(o.after));
  // 0 is taken as success with nothing written, a negative result as a failure, and a positive one
  // as rows ready to step.
  if (rc == 0) return kOk;
  if (rc < 0) return log.failed("export");
  const bool ok = log.rows([&] {
    sqlite_log_event_t e{};
    velmont_sqlite3_process_row(&e);
    out << json_event(e) << "\n";
  });
  return ok ? kOk : log.failed("export");
}

int cmd_report(const Options& o, std::ostream& out, std::ostream& err) {
  // Every option is validated before any file is touched. An output is required; filters other
  // than site, since and until are refused; at most one output may be standard output; since may
  // not follow until; and neither output may be the log itself.
  if (o.html.empty() && o.json.empty()) throw UsageError("report needs --html FILE or --json FILE");
  if (!o.from.empty() || !o.to.empty() || !o.category.empty() || !o.client.empty() ||
      !o.after.empty())
    throw UsageError("report filters by --site, --since and --until only");
  if (o.html == "-" && o.json == "-") throw UsageError("only one of --html and --json can be -");
  ReportRequest r{o.db, {}, o.html, o.json};
  r.filter.sites = site_list(o.site);
  // since and until already hold seconds from date_option; stoll only turns the stored text back
  // into a number.
  if (!o.since.empty()) r.filter.since = std::stoll(o.since);
  if (!o.until.empty()) r.filter.until = std::stoll(o.until);
  if (r.filter.since && r.filter.until && *r.filter.since > *r.filter.until)
    throw UsageError("--since is after --until");
  for (const std::string* file : {&o.html, &o.json})
    if (!file->empty() && same_file(*file, o.db))
      throw UsageError(*file + " is the attack log itself");
  return write_report(r, out, err);
}

}  // namespace

bool parse_date(const std::string& text, bool end_of_day, long long* seconds) {
  // Plain epoch seconds are tried first: up to 12 digits, such as "86400", are taken as is and
  // never as a date. Otherwise the three local-time forms are tried in order, and a form must
  // consume the whole text.
  if (!text.empty() && text.size() <= 12 &&
      text.find_first_not_of("0123456789") == std::string::npos) {
    *seconds = std::stoll(text);
    return true;
  }
  struct Form {
    const char* format;
    bool whole_day;
  } forms[] = {{"%Y-%m-%d %H:%M:%S", false}, {"%Y-%m-%d %H:%M", false}, {"%Y-%m-%d", true}};
  for (const Form& f : forms) {
    struct tm parts {};
    const char* end = strptime(text.c_str(), f.format, &parts);
    if (end == nullptr || *end != '\0') continue;
    // Only a bare day moves to 23:59:59 for end_of_day; a given time is kept as is, even for --to.
    if (f.whole_day && end_of_day) {
      parts.tm_hour = 23;
      parts.tm_min = 59;
      parts.tm_sec = 59;
    }
    // -1 lets mktime decide whether daylight saving applies to that local time.
    parts.tm_isdst = -1;
    const time_t t = mktime(&parts);
    // mktime returns -1 for a time it cannot represent, and the date is then refused.
    if (t == static_cast<time_t>(-1)) return false;
    *seconds = t;
    return true;
  }
  return false;
}

int run(int argc, const char* const* argv, std::ostream& out, std::ostream& err) {
  try {
    const Options o = parse(argc, argv);
    // With no command, the usage text goes to standard error and run returns kUsage; help prints
    // it to standard output and returns kOk.
    if (o.command.empty() || o.command == "help") {
      (o.command.empty() ? err : out) << kUsageText;
      return o.command.empty() ? kUsage : kOk;
    }
    // Command names mapped to the indices the switch below uses.
    const std::map<std::string, int> known = {
        {"recent", 0}, {"show", 1}, {"counts", 2}, {"export", 3}, {"report", 4}};
    const auto command = known.find(o.command);
    if (command == known.end()) throw UsageError("unknown command '" + o.command + "'");
    // Only show and export may get operands past this point, and each checks its own count.
    if (command->second != 1 && command->second != 3 && !o.operands.empty())
      throw UsageError(o.command + " takes no operands");
    // The report opens the log itself: it must not create or upgrade one.
    if (command->second == 4) return cmd_report(o, out, err);

    // The log is opened only for the commands that read through it, and closed when log goes out
    // of scope after the command.
    AttackLog log(o.db, err);
    if (!log.open()) return kReadFailed;
    switch (command->second) {
      case 0: return cmd_recent(o, log, out);
      case 1: return cmd_show(o, log, out, err);
      case 2: return cmd_counts(o, log, out);
      // After the early report return, index 3 (export) is the only case left.
      default: return cmd_export(o, log, out, err);
    }
  } catch (const UsageError& e) {
    err << "bwlog: " << e.message << "\nTry 'bwlog help'.\n";
    return kUsage;
  }
}

}  // namespace bw::bwlog
