// Cost of decoding a url-encoded form as the body phase does it: the body
// as a whole (in place), then split into values, then each value again.
//
// Run: build/bench/inspection/decode_bench
#include <apr_general.h>
#include <apr_pools.h>
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>

#include "engine/inspection/args_parser.h"
#include "engine/inspection/url_decode.h"

namespace {

// The end-to-end benchmarks' checkout form: 70 fields in 4 KiB.
std::string checkout_form() {
  std::string body = "name=Anna+Schmidt&street=Lindenweg+12&city=Freiburg&zip=79098&email=anna%40example.org"
                     "&phone=%2B49+761+123456&delivery=standard";
  for (int i = 7; body.size() < 4096 - 200; ++i)
    body += "&note" + std::to_string(i) + "=Please+leave+the+parcel+at+the+back+door%2C+thank+you";
  body += "&comment=";
  body.append(4096 - body.size(), 'a');
  return body;
}

// A site's allowed bytes as sites set them: one range, here the printable ones.
const unsigned char* printable_bytes = [] {
  static unsigned char table[256] = {};
  for (int c = 32; c < 127; ++c) table[c] = 1;
  return table;
}();

struct Pool {
  Pool() {
    apr_initialize();
    apr_pool_create(&pool, nullptr);
  }
  ~Pool() { apr_pool_destroy(pool); }
  apr_pool_t* pool = nullptr;
};

// Into a buffer of its own, as the request line and the values are decoded.
void BM_DecodeBody(benchmark::State& state) {
  const std::string form = checkout_form();
  const bw::inspection::Decoding how(0, printable_bytes);
  std::string out(form.size() + 1 + bw::inspection::kDecodeRoom, '\0');
  for (auto _ : state) {
    bool ok;
    bw::inspection::normalize_to(how, form.data(), form.data() + form.size(), form.data() + form.size(), out.data(),
                                 &ok);
    if (!ok) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form.size()));
}
BENCHMARK(BM_DecodeBody);

// The same in place, as normalization() does it for the body phase.
void BM_DecodeBodyInPlace(benchmark::State& state) {
  const std::string form = checkout_form();
  std::string text;
  for (auto _ : state) {
    text = form;
    if (normalization(text.data(), 0, printable_bytes) == nullptr) state.SkipWithError("decoding failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * form.size()));
}
BENCHMARK(BM_DecodeBodyInPlace);

void BM_SplitAndDecodeValues(benchmark::State& state) {
  Pool p;
  std::string decoded = checkout_form();
  if (normalization(decoded.data(), 0, printable_bytes) == nullptr) state.SkipWithError("decoding failed");
  const bw::inspection::Decoding how(0, printable_bytes);
  for (auto _ : state) {
    args_t* args = bw::inspection::split_and_normalize(p.pool, decoded.c_str(), how);
    benchmark::DoNotOptimize(args);
    apr_pool_clear(p.pool);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * decoded.size()));
}
BENCHMARK(BM_SplitAndDecodeValues);

}  // namespace

BENCHMARK_MAIN();
