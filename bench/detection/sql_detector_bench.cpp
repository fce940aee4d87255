// Throughput of the SQL detector: per value over recorded query strings
// (target: 2 million values a second, 500 ns each) and over the values of
// a checkout form (target: 100 ns each), per byte over long
// ordinary prose and rich-text HTML (target: 300 MB/s), and over the attack
// lines for scale.
#include <benchmark/benchmark.h>

#include <dirent.h>

#include <cctype>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/detection/sql_detector.h"

#ifndef BW_DETECTION_CORPUS
#define BW_DETECTION_CORPUS "tests/data/protection-corpus"
#endif

namespace {

int sql_bench_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string sql_bench_decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && sql_bench_hex(s[i + 1]) >= 0 && sql_bench_hex(s[i + 2]) >= 0) {
      out += static_cast<char>(sql_bench_hex(s[i + 1]) * 16 + sql_bench_hex(s[i + 2]));
      i += 2;
    } else {
      out += (plus_is_space && s[i] == '+') ? ' ' : s[i];
    }
  }
  return out;
}

// Every value of every recorded query string, decoded as a server would.
const std::vector<std::string>& sql_bench_query_values() {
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
        v.push_back(sql_bench_decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true));
        start = amp + 1;
      }
    }
    return v;
  }();
  return values;
}

const std::vector<std::string>& sql_bench_attacks() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> v;
    const std::string dir = BW_DETECTION_CORPUS "/sql-injection";
    if (DIR* d = opendir(dir.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() < 4 || name.compare(name.size() - 4, 4, ".txt") != 0) continue;
        std::ifstream in(dir + "/" + name);
        std::string line;
        while (std::getline(in, line)) v.push_back(sql_bench_decode(line, false));
      }
      closedir(d);
    }
    return v;
  }();
  return lines;
}

// The values of the benchmarks' 4 KiB checkout form (bench/e2e/form_body.py)
// as the detector sees them, decoded: the customer's fields, the delivery
// note repeated until the body nears 4 KiB, and a comment of 'a's filling it.
std::vector<std::string> sql_bench_form_values() {
  const std::pair<std::string, std::string> fields[] = {
      {"name", "Anna Schmidt"}, {"street", "Lindenweg 12"}, {"city", "Freiburg"}, {"zip", "79098"},
      {"email", "anna@example.org"}, {"phone", "+49 761 123456"}, {"delivery", "standard"}};
  const std::string note = "Please leave the parcel at the back door, thank you";
  const auto encoded_size = [](std::string_view s) {  // as a form encodes it: ' ' as '+', others as %XX
    size_t n = 0;
    for (unsigned char c : s) {
      const bool kept = std::isalnum(c) || c == ' ' || c == '_' || c == '.' || c == '-' || c == '~';
      n += kept ? 1 : 3;
    }
    return n;
  };
  std::vector<std::string> values;
  size_t body = 0;
  for (const auto& [key, value] : fields) {
    body += (body ? 1 : 0) + key.size() + 1 + encoded_size(value);
    values.push_back(value);
  }
  while (body < 4096 - 200) {
    const std::string key = "note" + std::to_string(values.size());
    body += 1 + key.size() + 1 + encoded_size(note);
    values.push_back(note);
  }
  body += std::string_view("&comment=").size();
  values.push_back(std::string(4096 - body, 'a'));
  return values;
}

// A few KB of ordinary prose with the punctuation and words the detector
// looks at: apostrophes, quotes, semicolons, parentheses, "select", "or".
std::string sql_bench_prose() {
  const std::string paragraph =
      "Please select one or more options below; then press 'Continue'. It's the user's choice - "
      "O'Brien and D'Angelo (our two reps) said \"we'll drop by\" on Friday, or Monday at 9:30. "
      "Prices: 1 or 2 rooms from $120, 50% off; union members get 10% more. Order by phone, or "
      "write to help@example.com. Rock 'n' roll, Johnson & Johnson; Procter & Gamble; a=b or "
      "c=d in maths. Where and when is the meeting? Update your profile or delete your account. ";
  std::string text;
  while (text.size() < 4096) text += paragraph;
  return text;
}

// Rich text as a content editor posts it: attributes in double quotes.
std::string sql_bench_rich_text() {
  const std::string block =
      "<p style=\"text-align: center;\"><span style=\"color: #ff0000; font-size: 14px;\">Sale!</span> "
      "Don't miss it &amp; tell a friend.</p><ul><li><a href=\"https://example.com/p?id=1&amp;lang=en\" "
      "target=\"_blank\" rel=\"noopener\">One</a></li><li><em>Two</em> or <strong>three</strong></li></ul>"
      "<img src=\"/uploads/a.png\" width=\"300\" height=\"200\" alt=\"Photo of the 'old' shop\"><br>";
  std::string text;
  while (text.size() < 4096) text += block;
  return text;
}

void BM_SqlQueryValues(benchmark::State& state) {
  const auto& values = sql_bench_query_values();
  size_t bytes = 0;
  for (const auto& v : values) bytes += v.size();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(bw::detection::detect_sql(v, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_SqlQueryValues);

// Per value over the checkout form: the cost the detector adds to a form
// POST when a profile runs it on every parameter.
void BM_SqlFormValues(benchmark::State& state) {
  const std::vector<std::string> values = sql_bench_form_values();
  for (auto _ : state) {
    for (const auto& v : values) benchmark::DoNotOptimize(bw::detection::detect_sql(v, nullptr));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_SqlFormValues);

void BM_SqlProse(benchmark::State& state) {
  const std::string text = sql_bench_prose();
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_sql(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SqlProse);

void BM_SqlRichText(benchmark::State& state) {
  const std::string text = sql_bench_rich_text();
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_sql(text, nullptr));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_SqlRichText);

void BM_SqlAttacks(benchmark::State& state) {
  const auto& lines = sql_bench_attacks();
  bw::detection::Finding why;
  for (auto _ : state) {
    for (const auto& line : lines) benchmark::DoNotOptimize(bw::detection::detect_sql(line, &why));
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
}
BENCHMARK(BM_SqlAttacks);

}  // namespace
