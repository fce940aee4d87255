// Events stored per second in the attack log: reopening the database (and
// checking its schema) for every event against one connection per process,
// by one process and by eight concurrent forked processes.
//
// Second argument: 0 puts the database on disk (/tmp), where each commit
// waits for fsync; 1 on tmpfs (/dev/shm), where fsync costs nothing and
// what remains is the work per event that the two strategies differ in.
#include "engine/logging/attack_log.h"

#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::string temp_db(bool in_memory) {
  std::string pattern = in_memory ? "/dev/shm/bwlogbenchXXXXXX" : "/tmp/bwlogbenchXXXXXX";
  return std::string(mkdtemp(pattern.data())) + "/Brakewell_db.bwb";
}

const char* label(bool reopen, bool in_memory) {
  if (reopen) return in_memory ? "reopen per event, tmpfs" : "reopen per event, disk";
  return in_memory ? "connection per process, tmpfs" : "connection per process, disk";
}

sqlite_log_event_t sample_event() {
  sqlite_log_event_t e{};
  e.time = 1262300000;
  e.peer_ip = "10.0.0.1";
  e.server_name = "waf1";
  e.category = "SQL Injection";
  e.subcategory = "Union";
  e.policy = "Deny";
  e.client_ip = "192.0.2.7";
  e.client_port = "80";
  e.host_name = "shop.example";
  e.dest_url = "http://shop.example/search?q=1%20union%20select";
  e.request_method = "GET";
  e.site_profile = "Shop";
  e.matched_pattern = "union[[:space:]]+select";
  e.error_string = "";
  e.reference_id = "0123-4567-89ab-cdef";
  e.http_headers = "Host: shop.example\r\nUser-Agent: bench\r\nAccept: */*\r\n";
  e.text = "q=1 union select";
  e.text_len = 16;
  e.match_start = 4;
  e.match_end = 16;
  e.severity = 3;
  e.site_id = "shop.example";
  return e;
}

// One event as stored by each strategy.
bool store(const std::string& db, const sqlite_log_event_t& e, bool reopen_per_event) {
  if (reopen_per_event) {
    velmont_sqlite3_close();
    velmont_sqlite3_open(db.c_str());
  }
  return velmont_sqlite3_insert_into_log_table(&e) == SQLITE_OK;
}

void BM_OneProcess(benchmark::State& state) {
  const bool reopen = state.range(0) != 0;
  const bool in_memory = state.range(1) != 0;
  const std::string db = temp_db(in_memory);
  velmont_sqlite3_open(db.c_str());
  const sqlite_log_event_t e = sample_event();
  int64_t failures = 0;
  for (auto _ : state) failures += !store(db, e, reopen);
  velmont_sqlite3_close();
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = static_cast<double>(failures);
  state.SetLabel(label(reopen, in_memory));
  std::system(("rm -rf \"$(dirname '" + db + "')\"").c_str());
}
BENCHMARK(BM_OneProcess)->ArgsProduct({{1, 0}, {0, 1}})->UseRealTime()->Unit(benchmark::kMicrosecond);

// Eight children store kPerChild events each, as server children would.
void BM_EightProcesses(benchmark::State& state) {
  constexpr int kChildren = 8;
  constexpr int kPerChild = 100;
  const bool reopen = state.range(0) != 0;
  const bool in_memory = state.range(1) != 0;
  const std::string db = temp_db(in_memory);
  velmont_sqlite3_open(db.c_str());
  velmont_sqlite3_close();
  int64_t lost = 0;
  for (auto _ : state) {
    std::vector<pid_t> pids;
    for (int c = 0; c < kChildren; ++c) {
      const pid_t pid = fork();
      if (pid == 0) {
        const sqlite_log_event_t e = sample_event();
        int failures = 0;
        for (int i = 0; i < kPerChild; ++i) failures += !store(db, e, reopen);
        _exit(failures > 255 ? 255 : failures);
      }
      pids.push_back(pid);
    }
    for (pid_t pid : pids) {
      int status = 0;
      waitpid(pid, &status, 0);
      if (WIFEXITED(status)) lost += WEXITSTATUS(status);
    }
  }
  state.SetItemsProcessed(state.iterations() * kChildren * kPerChild);
  state.counters["lost"] = static_cast<double>(lost);
  state.SetLabel(label(reopen, in_memory));
  std::system(("rm -rf \"$(dirname '" + db + "')\"").c_str());
}
BENCHMARK(BM_EightProcesses)->ArgsProduct({{1, 0}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
