// Cost of the html detector on what a site receives all day: the values of
// recorded query strings (target: 2 million values a second or more), and
// long ordinary text, prose and rich-text HTML as editors post it (target:
// 300 MB/s or more). All of it passes; an attack is refused early and cheap.
//
// Run: build/bench/detection/detection_bench --benchmark_filter=Html
#include <benchmark/benchmark.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/detection/html_detector.h"

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// A query-string value as the engine hands it over: '+' as a blank,
// percent escapes decoded once.
std::string form_decode(const std::string& raw) {
  std::string out;
  for (size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '%' && i + 2 < raw.size() && hex_digit(raw[i + 1]) >= 0 && hex_digit(raw[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(raw[i + 1]) * 16 + hex_digit(raw[i + 2]));
      i += 2;
    } else {
      out += raw[i] == '+' ? ' ' : raw[i];
    }
  }
  return out;
}

std::vector<std::string> query_values() {
  std::vector<std::string> values;
  std::ifstream in(BW_DETECTION_CORPUS "/legitimate/query-strings.txt");
  for (std::string line; std::getline(in, line);) {
    for (size_t from = 0; from <= line.size();) {
      size_t amp = line.find('&', from);
      if (amp == std::string::npos) amp = line.size();
      const std::string pair = line.substr(from, amp - from);
      const size_t eq = pair.find('=');
      values.push_back(form_decode(eq == std::string::npos ? pair : pair.substr(eq + 1)));
      from = amp + 1;
    }
  }
  return values;
}

std::string repeat_to(const std::string& unit, size_t size) {
  std::string text;
  while (text.size() < size) text += unit;
  return text;
}

const std::string kProse = repeat_to(
    "The committee met on Tuesday, 4 March, to review the budget (again). Members agreed: travel costs "
    "would fall by 12% -- not 20% as first proposed -- and the library's opening hours would stay as they "
    "are. \"We can't cut everything,\" said the chair; others weren't so sure. Questions? Write to the "
    "secretary before Friday; late notes won't be read. It's the members' choice, after all & it always was.\n",
    4096);

const std::string kRichText = repeat_to(
    "<h2>Spring opening hours</h2><p>Dear members, the <strong>library</strong> opens at "
    "<em>9:00</em> from Monday.</p><p style=\"text-align: center;\"><span style=\"color: #1f4e79; "
    "font-size: 14px; font-family: Arial, sans-serif;\">Please note the changes below.</span></p>"
    "<ul><li>Reading room: 9:00&ndash;18:00</li><li>Archive: by appointment</li></ul>"
    "<table style=\"border-collapse: collapse; width: 100%;\"><tbody><tr><td style=\"width: 50%;\">Mon"
    "</td><td>9&ndash;18</td></tr></tbody></table><p><img src=\"/uploads/2024/03/hall.jpg\" alt=\"Hall\" "
    "width=\"600\" height=\"400\"></p><p>Details: <a href=\"https://example.org/hours?lang=en&amp;y=2024\" "
    "target=\"_blank\" rel=\"noopener\">opening hours</a> or <a href=\"mailto:desk@example.org\">write</a>."
    "<br></p>\n",
    4096);

void BM_HtmlQueryValues(benchmark::State& state) {
  const std::vector<std::string> values = query_values();
  if (values.empty()) state.SkipWithError("no query strings");
  for (auto _ : state)
    for (const std::string& v : values) benchmark::DoNotOptimize(bw::detection::detect_html(v, nullptr));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values.size()));
}
BENCHMARK(BM_HtmlQueryValues);

void BM_HtmlLongText(benchmark::State& state, const std::string* text) {
  bw::detection::Finding why;
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_html(*text, &why));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}
BENCHMARK_CAPTURE(BM_HtmlLongText, prose, &kProse);
BENCHMARK_CAPTURE(BM_HtmlLongText, rich_text, &kRichText);

// An attack is decided at its first tag: the cost of a refusal.
void BM_HtmlAttack(benchmark::State& state) {
  const std::string attack = "\"><img src=x onerror=alert(document.cookie)>";
  bw::detection::Finding why;
  for (auto _ : state) benchmark::DoNotOptimize(bw::detection::detect_html(attack, &why));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK(BM_HtmlAttack);

}  // namespace
