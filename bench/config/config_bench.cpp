// What every request pays for configuration: examining the profile files
// when nothing changed, and choosing the site; and what a change costs:
// parsing and compiling a site profile of a few hundred rules.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/config/profile_loader.h"
#include "engine/config/site_selection.h"
#include "profile_fixture.h"

namespace {

// A scratch directory removed when the program ends.
struct ScratchDir {
  std::string path;
  // mkdtemp replaces the trailing XXXXXX in place, so the template must be a writable array rather
  // than a string literal.
  ScratchDir() {
    char tmpl[] = "/tmp/bw_config_bench_XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  // rmdir removes only an empty directory, so the one file big_profile writes is unlinked first.
  ~ScratchDir() {
    ::unlink((path + "/big.smf").c_str());
    ::rmdir(path.c_str());
  }
};

std::string bench_dir() {
  // A function-local static is built on the first call and destroyed at program exit, so every
  // benchmark shares one directory.
  static ScratchDir dir;
  return dir.path;
}

// Writes 300 request rules spread over 20 categories (i % 20); appending i to each pattern keeps
// all 300 distinct. Each call rewrites the same big.smf.
std::string big_profile() {
  bw::test::TestSite site;
  site.display_name = "bench";
  for (int i = 0; i < 300; ++i) {
    bw::test::TestRule rule;
    rule.category = "Category " + std::to_string(i % 20);
    rule.searches = {{"(union|select|insert)[[:space:]]+[a-z_]+" + std::to_string(i), TEXT_PARAMETERS_VALUES, "", 0}};
    site.request_rules.push_back(rule);
  }
  std::string path = bench_dir() + "/big.smf";
  bw::test::write_test_site(path, site);
  return path;
}

void BM_LoadSmfUnchanged(benchmark::State& state) {
  std::string path = big_profile();
  ssites_t model{};
  bw::init_site_slots(&model);
  // The first load happens before the timed loop, so each timed call repeats it on the same,
  // unmodified file.
  bw::reset_profile_loader_state();
  load_smf(&model, path.c_str(), 0);
  for (auto _ : state) benchmark::DoNotOptimize(load_smf(&model, path.c_str(), 0));
  bw::release_model(&model);
}
BENCHMARK(BM_LoadSmfUnchanged);

void BM_LoadSmfChanged(benchmark::State& state) {
  std::string path = big_profile();
  ssites_t model{};
  bw::init_site_slots(&model);
  for (auto _ : state) {
    // Resetting the loader state inside the loop makes every timed call a full load.
    bw::reset_profile_loader_state();
    benchmark::DoNotOptimize(load_smf(&model, path.c_str(), 0));
  }
  bw::release_model(&model);
}
BENCHMARK(BM_LoadSmfChanged)->Unit(benchmark::kMillisecond);

void BM_ChooseSiteSameRequest(benchmark::State& state) {
  bw::init_site_slots(&site_list);
  site_list.small_list = static_cast<ssite_list_t*>(calloc(50, sizeof(ssite_list_t)));
  site_list.num_site_list = 50;
  for (int i = 0; i < 50; ++i) site_list.small_list[i].site_id = strdup(("site" + std::to_string(i) + ".test").c_str());
  // The resolver accepts any host; the request names site49.test, the last of the 50 entries.
  bw::set_host_resolver([](const char*) { return true; });
  bw::SiteRequest request;
  request.host = "site49.test";
  for (auto _ : state) benchmark::DoNotOptimize(bw::choose_site(request));
  bw::set_host_resolver(nullptr);
  bw::release_model(&site_list);
}
BENCHMARK(BM_ChooseSiteSameRequest);

}  // namespace
