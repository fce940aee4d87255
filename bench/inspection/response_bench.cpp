// Cost of response inspection: the response rules over the inspected 5 MiB
// of a body, and holding a response back. A response far larger than the
// inspected part should cost about the same as one of 5 MiB when it comes
// from a file, since only the inspected part is ever read into memory.
// Also the upload check over a body of many files.
//
// Run: build/bench/inspection/response_bench
#include <apr_buckets.h>
#include <apr_file_io.h>
#include <apr_general.h>
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>

#include "engine/config/profile_loader.h"
#include "engine/core/globals.h"
#include "engine/inspection/response_filter.h"
#include "engine/inspection/upload_check.h"
#include "engine/logging/event_record.h"
#include "profile_fixture.h"

namespace {

const char* const kLeaks[] = {
    "ODBC Error", "SQL syntax.*MySQL", "ORA-[0-9]{5}", "Microsoft OLE DB Provider", "Warning: mysql_",
    "Unclosed quotation mark", "java\\.lang\\.[A-Za-z]+Exception", "Traceback \\(most recent call last\\)",
    "<b>Fatal error</b>:", "Stack trace:", "PHP Parse error", "\\[(ODBC|JDBC) [A-Za-z ]+Driver\\]",
    "Index of /", "Server Error in '/' Application", "root:x:0:0:", "-----BEGIN RSA PRIVATE KEY-----",
    "[0-9]{4}[- ][0-9]{4}[- ][0-9]{4}[- ][0-9]{4}", "Internal Server Error", "phpMyAdmin", "DEBUG = True",
};

struct Setup {
  Setup() {
    apr_initialize();
    apr_pool_create(&pool, nullptr);
    char dir[] = "/tmp/bw-rbench-XXXXXX";
    root = mkdtemp(dir);
    bw::test::TestSite site;
    site.display_name = "bench";
    site.flags = SITE_CHECK_RESPONSE;
    for (const char* pattern : kLeaks) {
      bw::test::TestRule rule;
      rule.category = "Leakage";
      rule.searches = {{pattern, TEXT_RESPONSE_HTML, ""}};
      site.response_rules.push_back(rule);
    }
    const std::string path = root + "/0.smf";
    std::string error;
    if (bw::test::write_test_site(path, site, &error) != 0 || bw::init_site_slots(&site_list) != 0 ||
        load_smf(&site_list, path.c_str(), 1) < 0) {
      std::fprintf(stderr, "profile: %s\n", error.c_str());
      std::abort();
    }
    velmont_site_index = 0;
    init_event_log(nullptr);
  }
  ~Setup() {
    std::string cmd = "rm -rf " + root;
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", root.c_str());
  }
  apr_pool_t* pool = nullptr;
  std::string root;
};

Setup& setup() {
  static Setup s;
  return s;
}

std::string html_page(size_t size) {
  std::string page = "<html><body><table>";
  for (int i = 0; page.size() < size; ++i)
    page += "<tr><td>item " + std::to_string(i) + "</td><td>blue shoes, size 42</td><td>49.90</td></tr>\n";
  page.resize(size);
  return page;
}

void BM_ResponseRules5MiB(benchmark::State& state) {
  Setup& s = setup();
  std::string text = html_page(bw::inspection::kResponseInspectLimit);
  apr_pool_t* pool;
  apr_pool_create(&pool, s.pool);
  auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
  r->pool = pool;
  r->headers_out = apr_table_make(pool, 4);
  for (auto _ : state) {
    if (filter_response(text.data(), "200 OK", &site_list, const_cast<char*>("shop"), r) != FILTER_NONE)
      state.SkipWithError("the benign page was decided");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  apr_pool_destroy(pool);
}
BENCHMARK(BM_ResponseRules5MiB)->Unit(benchmark::kMillisecond);

// Holding back a file response of range(0) MiB and flattening the text.
void BM_HoldFileResponse(benchmark::State& state) {
  Setup& s = setup();
  const apr_off_t size = static_cast<apr_off_t>(state.range(0)) << 20;
  const std::string path = s.root + "/body.bin";
  apr_pool_t* pool;
  apr_pool_create(&pool, s.pool);
  apr_file_t* file;
  apr_file_open(&file, path.c_str(), APR_FOPEN_CREATE | APR_FOPEN_READ | APR_FOPEN_WRITE, APR_FPROT_OS_DEFAULT,
                pool);
  const std::string page = html_page(8 << 20);
  for (apr_off_t at = 0; at < size; at += static_cast<apr_off_t>(page.size())) {
    apr_size_t n = page.size();
    apr_file_write_full(file, page.data(), n, &n);
  }
  for (auto _ : state) {
    apr_pool_t* request;
    apr_pool_create(&request, pool);
    apr_bucket_alloc_t* alloc = apr_bucket_alloc_create(request);
    apr_bucket_brigade* bb = apr_brigade_create(request, alloc);
    apr_brigade_insert_file(bb, file, 0, size, request);
    APR_BRIGADE_INSERT_TAIL(bb, apr_bucket_eos_create(alloc));
    auto* ctx = static_cast<buffer_rec*>(apr_pcalloc(request, sizeof(buffer_rec)));
    bw::inspection::hold_response(ctx, bb, request);
    benchmark::DoNotOptimize(bw::inspection::response_text(ctx, request));
    apr_brigade_destroy(ctx->of_brigade);
    apr_pool_destroy(request);
  }
  apr_pool_destroy(pool);
  unlink(path.c_str());
}
BENCHMARK(BM_HoldFileResponse)->Arg(6)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond);

// The upload check of a 1 MiB form body cut into range(0) files: its cost
// should grow with the body, not with the square of the number of parts.
void BM_UploadCheckManyFiles(benchmark::State& state) {
  Setup& s = setup();
  const int files = static_cast<int>(state.range(0));
  const std::string boundary = "----bench";
  const size_t each = (1 << 20) / static_cast<size_t>(files);
  std::string body, names;
  for (int i = 0; i < files; ++i) {
    const std::string name = "f" + std::to_string(i) + ".gif";
    std::string part = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"" + name +
                       "\"\r\n\r\nGIF87a";
    part.resize(std::max(part.size(), each), 'x');
    body += part + "\r\n";
    names += (i ? "BWFILENAME=" : "") + name;
  }
  body += "--" + boundary + "--\r\n";

  apr_pool_t* pool;
  apr_pool_create(&pool, s.pool);
  auto* r = static_cast<request_rec*>(apr_pcalloc(pool, sizeof(request_rec)));
  r->pool = pool;
  r->headers_in = apr_table_make(pool, 4);
  r->notes = apr_table_make(pool, 4);
  apr_table_set(r->headers_in, "Content-Length", std::to_string(body.size()).c_str());
  apr_table_set(r->headers_in, "Content-Type", ("multipart/form-data; boundary=" + boundary).c_str());
  buffer_rec* mr = get_tx(r);
  bw::inspection::body_store_start(mr);
  bw::inspection::body_text_start(mr);
  bw::inspection::body_append(mr, body.data(), body.size());
  bw::inspection::body_finish(mr);
  for (auto _ : state) {
    if (handle_extension(names.c_str(), mr) != 1) state.SkipWithError("the good uploads were refused");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  apr_pool_destroy(pool);
}
BENCHMARK(BM_UploadCheckManyFiles)->Arg(1)->Arg(100)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
