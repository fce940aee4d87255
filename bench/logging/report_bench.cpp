// Time and peak memory of "bwlog report" over a generated attack log of one
// million events (targets: 5 s and 200 MB).
//
// The log gets the engine's own schema (velmont_sqlite3_open) and then its
// rows in one transaction with the engine's positional insert. The events
// are shaped like a real log: a few hundred rules of twelve categories, most
// events from a few hundred scanning clients and the rest from a long tail
// of addresses, twenty sites, request headers of a few hundred bytes.
//
// Each iteration runs the bwlog program in a process of its own, writing
// the HTML page and the JSON figures; its wall time is the iteration time
// and its peak resident size (from wait4) the "peak_MB" counter; "cpu_s"
// is its user and system time, which other load on the machine does not
// stretch as it does the wall time. BM_Report reads the log as the engine
// keeps it, with its readers' indexes; BM_ReportOfAnEarlierLog first drops
// them, as a log of an earlier release lacks them, so that its report
// builds them.
//
// BW_REPORT_BENCH_EVENTS overrides the number of events.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "engine/logging/attack_log.h"

extern char** environ;

namespace {

constexpr time_t kStart = 1767225600;  // 2026-01-01
constexpr long long kPeriod = 30LL * 86400;

const char* const kCategories[] = {"SQL Injection",
                                   "Cross-Site Scripting",
                                   "Path Traversal",
                                   "Remote Command Execution",
                                   "Probing",
                                   "Protocol Violation",
                                   "Code Injection",
                                   "Bad User-Agents Signatures",
                                   "Remote File Inclusion",
                                   "Session Fixation",
                                   "LDAP Injection",
                                   "Session Protection"};
const char* const kPolicies[] = {"Deny", "Deny", "Deny",       "Deny",     "Deny", "Deny",
                                 "Deny", "Deny", "Monitoring", "Redirect", "Pass", "Allow"};
const char* const kAgents[] = {
    "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0 "
    "Safari/537.36",
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64; rv:121.0) Gecko/20100101 Firefox/121.0",
    "sqlmap/1.7.2#stable (https://sqlmap.org)",
    "Nikto/2.5.0",
    "curl/8.4.0",
    "python-requests/2.31.0",
    "Go-http-client/1.1",
    "masscan/1.3"};

long long event_count() {
  const char* v = std::getenv("BW_REPORT_BENCH_EVENTS");
  return v != nullptr && *v != '\0' ? std::atoll(v) : 1000000;
}

class GeneratedLog {
 public:
  explicit GeneratedLog(long long events) {
    char pattern[] = "/tmp/bwreportbenchXXXXXX";
    dir_ = mkdtemp(pattern);
    path_ = dir_ + "/Brakewell_db.bwb";
    velmont_sqlite3_open(path_.c_str());
    velmont_sqlite3_close();
    fill(events);
  }
  ~GeneratedLog() { std::system(("rm -rf '" + dir_ + "'").c_str()); }
  const std::string& path() const { return path_; }
  const std::string& dir() const { return dir_; }

 private:
  void fill(long long events) {
    sqlite3* db = nullptr;
    sqlite3_open(path_.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=OFF; BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO log VALUES(?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)",
                       -1, &insert, nullptr);
    std::mt19937_64 random(27);
    const auto below = [&](uint64_t n) { return static_cast<int>(random() % n); };
    const auto skewed = [&](int n) {  // small values far more often
      const double u = std::uniform_real_distribution<double>(0, 1)(random);
      return static_cast<int>(n * u * u * u);
    };
    for (long long i = 0; i < events; ++i) {
      const int rule = skewed(180);
      const char* category = kCategories[rule % 12];
      const std::string subcategory = "BW-RULE-" + std::to_string(rule);
      const std::string client = below(10) < 6 ? "203.0.113." + std::to_string(skewed(250))
                                               : "198." + std::to_string(18 + below(2)) + "." +
                                                     std::to_string(below(256)) + "." +
                                                     std::to_string(below(256));
      const std::string site = "site" + std::to_string(skewed(20)) + ".example";
      const std::string url = "http://" + site + "/app/page" + std::to_string(skewed(2000)) +
                              ".php?id=" + std::to_string(i % 977) + "%27%20union%20select%201";
      const std::string headers = "Host:" + site + "\r\nUser-Agent:" + kAgents[below(8)] +
                                  "\r\nAccept:text/html,application/xhtml+xml;q=0.9,*/*;q=0.8"
                                  "\r\nAccept-Language:en-US,en;q=0.5\r\nAccept-Encoding:gzip,"
                                  " deflate\r\nConnection:keep-alive\r\nCookie:session=" +
                                  std::to_string(random()) + "\r\n";
      char ref[20];
      std::snprintf(ref, sizeof ref, "%04x-%04x-%04x-%04x", below(65536), below(65536),
                    below(65536), below(65536));
      const std::string data =
          "id=" + std::to_string(i % 977) + "' union select 1,2,3 from users--";
      const std::string texts[] = {
          "10.0.0.1", "waf1", category, subcategory, kPolicies[below(12)],      client, "80",
          site,       url,    "GET",    "Profile",   "union[[:space:]]+select", "",     ref,
          headers};
      const int columns[] = {1, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19};
      for (int c = 0; c < 15; ++c)
        sqlite3_bind_text(insert, columns[c], texts[c].data(), static_cast<int>(texts[c].size()),
                          SQLITE_TRANSIENT);
      sqlite3_bind_int64(insert, 2, kStart + i * kPeriod / events);
      sqlite3_bind_int(insert, 3, 3600);
      sqlite3_bind_int(insert, 4, 3);
      sqlite3_bind_int(insert, 5, 18);
      sqlite3_bind_blob(insert, 20, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
      sqlite3_bind_int(insert, 21, 5);
      sqlite3_bind_text(insert, 22, site.data(), static_cast<int>(site.size()), SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }

  std::string dir_, path_;
};

GeneratedLog& log_under_test() {
  static GeneratedLog log(event_count());
  return log;
}

struct Run {
  bool ok = false;
  double seconds = 0;      // wall time
  double cpu_seconds = 0;  // user and system time of the process
  double peak_mb = 0;
};

// One "bwlog report" in a process of its own.
Run run_report(const GeneratedLog& log) {
  const std::string html = log.dir() + "/report.html", json = log.dir() + "/report.json";
  const std::string argv_text[] = {BW_BWLOG_PATH, "--db", log.path(), "report",
                                   "--html",      html,   "--json",   json};
  std::vector<char*> argv;
  for (const std::string& a : argv_text) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);

  Run run;
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ) != 0) return run;
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  struct rusage usage {};
  if (wait4(pid, &status, 0, &usage) != pid) return run;
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  run.cpu_seconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
  run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

void report(benchmark::State& state) {
  const GeneratedLog& log = log_under_test();
  double peak = 0, cpu = 0;
  for (auto _ : state) {
    const Run run = run_report(log);
    if (!run.ok) {
      state.SkipWithError("bwlog report failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    peak = std::max(peak, run.peak_mb);
    cpu += run.cpu_seconds;
  }
  state.counters["events"] = static_cast<double>(event_count());
  state.counters["peak_MB"] = peak;
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
}

void BM_Report(benchmark::State& state) { report(state); }
BENCHMARK(BM_Report)->Iterations(3)->UseManualTime()->Unit(benchmark::kSecond);

void BM_ReportOfAnEarlierLog(benchmark::State& state) {
  sqlite3* db = nullptr;
  sqlite3_open(log_under_test().path().c_str(), &db);
  sqlite3_exec(db, "DROP INDEX log_report; DROP INDEX log_report_page", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  report(state);
}
BENCHMARK(BM_ReportOfAnEarlierLog)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
