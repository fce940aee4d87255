// Cost of rule evaluation per request: the header phase (filter_request) for
// a typical GET and for a 64 KiB form POST, and the body phase (filter_post)
// of that POST, over a profile of 300 rules spread over the request
// locations that none of the requests match, so every rule runs. The
// profile goes through the profile writer and loader like a real one.
// With BW_BENCH_PROFILE=FOLDER the profile is that folder's site.xml and
// rules.xml as bwcompile compiles them (profiles/default, for instance).
//
// Run: build/bench/inspection/inspection_bench
#include <apr_general.h>
#include <apr_strings.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "engine/config/profile_loader.h"
#include "engine/config/profile_writer.h"
#include "engine/core/globals.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/rule_eval.h"
#include "engine/logging/event_record.h"
#include "profile_fixture.h"
#include "tools/bwcompile/installation.h"

// Heap allocations made outside the request pool, counted by interposing
// malloc (the pool itself allocates in 8 KiB blocks that a cleared pool
// keeps, so a steady-state request should add none).
extern "C" void* __libc_malloc(size_t);
static long heap_allocations = 0;
extern "C" void* malloc(size_t n) {
  ++heap_allocations;
  return __libc_malloc(n);
}

namespace {

const char* const kPatterns[] = {
    "union[[:space:]]+(all[[:space:]]+)?select", "<script", "javascript:", "\\.\\./\\.\\./", "/etc/passwd",
    "cmd\\.exe", "(;|\\|)[[:space:]]*(cat|wget|curl)[[:space:]]", "onerror[[:space:]]*=", "benchmark\\(",
    "sleep\\([0-9]+\\)", "xp_cmdshell", "<iframe", "document\\.cookie", "\\$\\{jndi:", "eval\\(",
    "base64_decode\\(", "insert[[:space:]]+into", "drop[[:space:]]+table", "waitfor[[:space:]]+delay",
    "<\\?php",
};

struct Location {
  int id;
  const char* name;
};
const Location kLocations[] = {
    {TEXT_REQUEST_METHOD, nullptr}, {TEXT_SCRIPT_NAME, nullptr},       {TEXT_SERVER_PROTOCOL, nullptr},
    {TEXT_PARAMETERS, nullptr},     {TEXT_REQUEST_HEADERS, nullptr},   {TEXT_PARAMETER_VALUE, "id"},
    {TEXT_REQUEST_HEADER_VALUE, "User-Agent"}, {TEXT_ENVVAR_VALUE, "REMOTE_ADDR"}, {TEXT_COOKIE_VALUE, "session"},
    {TEXT_FIRST_REQUEST_LINE, nullptr}, {TEXT_UNPARSED_URI, nullptr},  {TEXT_PARAMETERS_VALUES, nullptr},
};

struct Profile {
  Profile() {
    apr_initialize();
    char dir[] = "/tmp/bw-bench-XXXXXX";
    root = mkdtemp(dir);
    const std::string path = root + "/0.smf";
    std::string error;
    const char* folder = std::getenv("BW_BENCH_PROFILE");
    const bool written = folder != nullptr ? write_shipped_profile(folder, path, &error) : write_synthetic_profile(path, &error);
    if (!written || bw::init_site_slots(&site_list) != 0 || load_smf(&site_list, path.c_str(), 1) < 0) {
      std::fprintf(stderr, "profile: %s\n", error.c_str());
      std::abort();
    }
    velmont_site_index = 0;
    init_event_log(nullptr);
    bw::inspection::flood_check = [](conn_rec*) { return 0; };
  }
  ~Profile() {
    std::string cmd = "rm -rf " + root;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
  }

  // A profile folder (site.xml and rules.xml) as bwcompile compiles it.
  static bool write_shipped_profile(const std::string& folder, const std::string& path, std::string* error) {
    bw::compiler::SiteSettings settings;
    bw::compiler::RuleSet rules;
    bw::compiler::Diagnostics diag;
    if (!bw::compiler::compile_site(folder + "/site.xml", folder + "/rules.xml", "default", true, &settings, &rules,
                                    diag)) {
      *error = folder + " does not compile";
      return false;
    }
    return bw::write_site_profile(path, bw::compiler::SiteProfile(settings, rules).site(), error) == 0;
  }

  static bool write_synthetic_profile(const std::string& path, std::string* error) {
    bw::test::TestSite site;
    site.display_name = "bench";
    site.byte_low = 0x20;
    site.byte_high = 0x7E;
    site.flags = SITE_CHECK_URL_ENCODING;
    for (int i = 0; i < 300; ++i) {
      const Location& loc = kLocations[i % std::size(kLocations)];
      bw::test::TestRule rule;
      rule.category = i % 3 ? "Attacks" : "Injection";
      rule.searches = {{kPatterns[i % std::size(kPatterns)], loc.id, loc.name ? loc.name : ""}};
      site.request_rules.push_back(rule);
    }
    return bw::test::write_test_site(path, site, error) == 0;
  }

  std::string root;
};

Profile& profile() {
  static Profile p;
  return p;
}

struct Request {
  explicit Request(const char* method, const char* target, const std::string& body = {}) {
    profile();
    apr_pool_create(&pool, nullptr);
    r = &request;
    conn = &connection;
    conn->client_ip = const_cast<char*>("192.0.2.44");
    body_text = body;
    reset(method, target);
  }
  ~Request() { apr_pool_destroy(pool); }

  // A fresh request in a cleared pool, as httpd hands one to the hooks.
  void reset(const char* method, const char* target) {
    apr_pool_clear(pool);
    r->pool = pool;
    r->connection = conn;
    r->method = method;
    r->protocol = const_cast<char*>("HTTP/1.1");
    r->unparsed_uri = apr_pstrdup(pool, target);
    r->the_request = apr_pstrcat(pool, method, " ", target, " HTTP/1.1", nullptr);
    const char* q = std::strchr(target, '?');
    r->args = q ? apr_pstrdup(pool, q + 1) : nullptr;
    r->filename = const_cast<char*>("/var/www/html/shop/catalog.php");
    r->headers_in = apr_table_make(pool, 12);
    r->headers_out = apr_table_make(pool, 4);
    r->notes = apr_table_make(pool, 2);
    apr_table_add(r->headers_in, "Host", "shop.example.test");
    apr_table_add(r->headers_in, "User-Agent",
                  "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0");
    apr_table_add(r->headers_in, "Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    apr_table_add(r->headers_in, "Accept-Language", "en-GB,en;q=0.7,de;q=0.3");
    apr_table_add(r->headers_in, "Accept-Encoding", "gzip, deflate, br");
    apr_table_add(r->headers_in, "Referer", "https://shop.example.test/catalog.php?cat=12&page=2");
    apr_table_add(r->headers_in, "Cookie", "session=5f1c2a9b8e7d6c5b4a39281706f5e4d3; theme=dark; consent=1");
    apr_table_add(r->headers_in, "Connection", "keep-alive");
    apr_table_add(r->headers_in, "Upgrade-Insecure-Requests", "1");
  }

  apr_pool_t* pool = nullptr;
  request_rec request{};  // outside the pool, which each request clears
  conn_rec connection{};
  request_rec* r = nullptr;
  conn_rec* conn = nullptr;
  std::string body_text;
};

const char kGetTarget[] =
    "/shop/catalog.php?cat=12&page=2&sort=price&order=asc&id=4711&q=blue+shoes&size=42&color=navy&lang=en&ref=nav";

int header_phase(Request& req) {
  http_headers = get_all_headers(req.r, 0);  // the header hook's step before the phase
  return filter_request(req.r, &site_list);
}

void count_allocations(benchmark::State& state, long before) {
  state.counters["mallocs/req"] =
      benchmark::Counter(static_cast<double>(heap_allocations - before), benchmark::Counter::kAvgIterations);
}

void BM_HeaderPhaseGet(benchmark::State& state) {
  // The profile must really match: an attack in the last parameter is caught.
  Request attack("GET", "/shop/catalog.php?cat=12&q=%3Cscript%3Ealert(1)%3C/script%3E");
  if (header_phase(attack) != FILTER_DENY) state.SkipWithError("the profile does not match an attack");
  Request req("GET", kGetTarget);
  const long before = heap_allocations;
  for (auto _ : state) {
    req.reset("GET", kGetTarget);
    if (header_phase(req) != FILTER_NONE) state.SkipWithError("the benign GET was decided");
  }
  count_allocations(state, before);
}
BENCHMARK(BM_HeaderPhaseGet);

// The same with every search going to regexec: what the prefilter saves.
void BM_HeaderPhaseGetWithoutPrefilter(benchmark::State& state) {
  bw::prefilter::set_enabled(false);
  BM_HeaderPhaseGet(state);
  bw::prefilter::set_enabled(true);
}
BENCHMARK(BM_HeaderPhaseGetWithoutPrefilter);

std::string form_body(size_t size) {
  std::string body;
  for (int i = 0; body.size() < size; ++i) body += "field" + std::to_string(i) + "=some+value+" + std::to_string(i) + "&";
  body.resize(size);
  return body;
}

void BM_HeaderPhasePost64K(benchmark::State& state) {
  Request req("POST", "/shop/order.php?step=2", form_body(64 * 1024));
  const long before = heap_allocations;
  for (auto _ : state) {
    req.reset("POST", "/shop/order.php?step=2");
    apr_table_add(req.r->headers_in, "Content-Type", "application/x-www-form-urlencoded");
    apr_table_add(req.r->headers_in, "Content-Length", "65536");
    if (header_phase(req) != FILTER_NONE) state.SkipWithError("the benign POST was decided");
  }
  count_allocations(state, before);
}
BENCHMARK(BM_HeaderPhasePost64K);

void BM_BodyPhasePost64K(benchmark::State& state) {
  Request req("POST", "/shop/order.php?step=2", form_body(64 * 1024));
  const long before = heap_allocations;
  for (auto _ : state) {
    req.reset("POST", "/shop/order.php?step=2");
    char* text = apr_pstrmemdup(req.pool, req.body_text.data(), req.body_text.size());
    if (filter_post(text, &site_list, "shop.example.test", req.r, nullptr) != FILTER_NONE)
      state.SkipWithError("the benign body was decided");
  }
  count_allocations(state, before);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 64 * 1024);
}
BENCHMARK(BM_BodyPhasePost64K);

}  // namespace

BENCHMARK_MAIN();
