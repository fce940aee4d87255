// Throughput of the shell detector: per value over the end-to-end form body
// and over recorded query strings (target: 2 million values a second, 500 ns
// each), per byte over long ordinary prose (target: 300 MB/s), and over the
// attack lines for scale.
#include <benchmark/benchmark.h>

#include <fstream>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "engine/detection/shell_detector.h"

#ifndef BW_DETECTION_CORPUS
#define BW_DETECTION_CORPUS "tests/data/protection-corpus"
#endif

namespace {

int shell_bench_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string shell_bench_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && shell_bench_hex(s[i + 1]) >= 0 && shell_bench_hex(s[i + 2]) >= 0) {
      out += static_cast<char>(shell_bench_hex(s[i + 1]) * 16 + shell_bench_hex(s[i + 2]));
      i += 2;
    } else {
      out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
    }
  }
  return out;
}

// Every value of every recorded query string, decoded as a server would.
const std::vector<std::string>& shell_bench_query_values() {
  static const std::vector<std::string> values = [] {
    std::vector<std::string> v;
    std::ifstream in(BW_DETECTION_CORPUS "/legitimate/query-strings.txt");
    std::string line;
    while (std::getline(in, line)) {
      size_t start = 0;
      while (start <= line.size()) {
        size_t amp = line.find('&', start);
        if (amp == std::string::npos) amp = line.size();
        const std::string_view pair(line.data() + start, amp - start);
        const size_t eq = pair.find('=');
        v.push_back(shell_bench_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true));
        start = amp + 1;
      }
    }
    return v;
  }();
  return values;
}

const std::vector<std::string>& shell_bench_attacks() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    for (const char* name : {"/command-injection/command_exec.txt", "/command-injection/command-execution-unix.txt"}) {
      std::ifstream in(std::string(BW_DETECTION_CORPUS) + name);
      std::string line;
      while (std::getline(in, line)) v.push_back(shell_bench_decode(line, false));
    }
    return v;
  }();
  return lines;
}

// A few KB of ordinary prose with the punctuation the detector looks at:
// semicolons, ampersands, pipes, parentheses, quotes, dashes and paths.
std::string shell_bench_prose() {
  const std::string paragraph =
      "The committee met on Tuesday (as planned); everyone agreed that the budget - roughly "
      "$12,000 - was too small. Tom & Jerry's bakery, Smith & Sons, and the 'Corner Shop' sent "
      "letters; we'll reply by Friday. Prices: 50% off shoes | 20% off coats | free returns. "
      "She said \"don't worry, we'll sleep on it\" and left at 5 p.m.; the cat stayed. "
      "See the FAQ at https://example.com/help?topic=returns&lang=en or write to help@example.com. "
      "Steps: open the app, tap Settings -> Account, then choose 'Delete'. Q&A follows; R&D too. ";
  std::string text;
  while (text.size() < 4096) text += paragraph;
  return text;
}

// The values of the end-to-end benchmark's 4 KiB form body (see
// bench/e2e/form_body.py), decoded once as the engine hands them over:
// checkout fields, many copies of one sentence and a run of 'a' that fills
// the body up. Every detector of a profile sees each of them on every request.
std::string shell_bench_form_encode(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : s) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '_' || c == '.' ||
        c == '-' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

std::vector<std::string> shell_bench_form_values() {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"name", "Anna Schmidt"}, {"street", "Lindenweg 12"},      {"city", "Freiburg"},     {"zip", "79098"},
      {"email", "anna@example.org"}, {"phone", "+49 761 123456"}, {"delivery", "standard"},
  };
  const std::string note = "Please leave the parcel at the back door, thank you";
  const auto encoded = [&] {
    std::string body;
    for (const auto& [k, v] : fields) body += (body.empty() ? "" : "&") + k + "=" + shell_bench_form_encode(v);
    return body;
  };
  while (encoded().size() < 4096 - 200) fields.emplace_back("note" + std::to_string(fields.size()), note);
  const size_t filled = encoded().size() + std::string("&comment=").size();
  fields.emplace_back("comment", std::string(4096 - filled, 'a'));
  std::vector<std::string> values;
  for (const auto& field : fields) values.push_back(shell_bench_decode(shell_bench_form_encode(field.second), true));
  return values;
}

// Per value over the form body's values (target: 250 instructions, 80 ns
// for an ordinary sentence or name).
void BM_ShellFormValues(benchmark::State& state) {
  const std::vector<std::string> values = shell_bench_form_values();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(bw::detection::detect_shell(v, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_ShellFormValues);

// One ordinary sentence, and a long run of one letter (scanned, never read
// as a word beyond the longest command name).
void BM_ShellOrdinaryValue(benchmark::State& state) {
  const std::string text = state.range(0) == 0 ? "Please leave the parcel at the back door, thank you"
                                               : std::string(static_cast<size_t>(state.range(0)), 'a');
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_shell(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShellOrdinaryValue)->Arg(0)->Arg(1700);

void BM_ShellQueryValues(benchmark::State& state) {
  const auto& values = shell_bench_query_values();
  size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(bw::detection::detect_shell(v, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ShellQueryValues);

void BM_ShellProse(benchmark::State& state) {
  const std::string text = shell_bench_prose();
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_shell(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ShellProse);

void BM_ShellAttacks(benchmark::State& state) {
  const auto& lines = shell_bench_attacks();
  bw::detection::Finding why;
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(bw::detection::detect_shell(line, &why));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_ShellAttacks);

}  // namespace
