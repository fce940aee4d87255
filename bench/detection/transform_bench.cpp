// Throughput of each transformation (apply_transform, copy included) over
// a few KB of ordinary English prose, which holds little to transform, and
// over a text dense in what that transformation decodes or removes.
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>

#include "engine/detection/transform.h"

namespace {

using bw::detection::Transform;

constexpr std::string_view kProse =
    "The committee met on Tuesday to review the plans for the new library. Members agreed that the "
    "reading room should face the park, and that the children's section needs more light; the "
    "architect's first drawings were judged too dark. Several residents wrote to say they would "
    "like longer opening hours at weekends, especially in winter, when the town's other public "
    "rooms close early. The treasurer reported that the budget allows for 12 extra staff hours a "
    "week, but not for a second entrance. A decision on the cafe was postponed until March. "
    "Questions from the floor were mostly about parking (there will be 40 spaces) and about "
    "whether the old building, which dates from 1911, can be kept as a museum. \"We don't want "
    "to lose it,\" said one speaker, \"but we can't pay for two buildings either.\" The meeting "
    "closed at half past nine, and the minutes will be posted on the council's website next week.\n";

struct Dense {
  Transform t;
  std::string_view sample;  // repeated to a few KB
};

const Dense kDense[] = {
    {Transform::url_decode, "%3Cscript%3Ealert%28%27x%27%29%3C%2Fscript%3E+"},
    {Transform::url_decode_repeat, "%253Cscript%253E%2527%252e%252e%252f"},
    {Transform::url_decode_unicode, "%u003cscript%u003e%uFF1C%41%uD83D%uDE00"},
    {Transform::html_entities, "&lt;img src=x onerror=&#x61;&#108;ert(1)&gt;&amp;&quot&nbsp;"},
    {Transform::js_escapes, "\\x3cscript\\x3e\\u0061lert(\\'x\\')\\74/script\\76\\u{1F600}"},
    {Transform::css_escapes, "\\65 xpression\\28 \\61 lert\\29 u\\rl(\\6A avascript)"},
    {Transform::sql_comments, "1/**/UNION/*!50000SELECT*/password/**/FROM/**/users-- x\n#y\n"},
    {Transform::shell_evasion, "c'a't${IFS}/e\"t\"c/pa\\ss\\wd;w^h^o^a^m^i$@ {cat,/etc/hosts}"},
    {Transform::path_normalize, "a/./b/../c//d\\..\\e/./f/../../g/"},
    {Transform::remove_nul, std::string_view("a\0b\0c\0de\0", 9)},
    {Transform::lowercase, "SeLeCt UNION ALL FROM Users "},
    {Transform::compat_fold,
     "\xEF\xBC\x9C\xEF\xBD\x93\xEF\xBD\x83\xEF\xBD\x92\xEF\xBD\x89\xEF\xBD\x90\xEF\xBD\x94\xEF\xBC\x9E"
     "\xEF\xBD\x81\xEF\xBD\x8C\xEF\xBD\x85\xEF\xBD\x92\xEF\xBD\x94\xEF\xBC\x88\xEF\xBC\x91\xEF\xBC\x89"},
};

std::string repeat_to(std::string_view sample, size_t size) {
  std::string text;
  while (text.size() < size) text.append(sample);
  return text;
}

void run(benchmark::State& state, Transform t, const std::string& text) {
  std::string out;
  for (auto _ : state) {
    bw::detection::apply_transform(t, text, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}

int register_all() {
  static const std::string prose = repeat_to(kProse, 4096);
  for (const Dense& d : kDense) {
    const std::string name = "transform/" + std::string(bw::detection::transform_name(d.t));
    const std::string dense = repeat_to(d.sample, 4096);
    benchmark::RegisterBenchmark((name + "/prose").c_str(), run, d.t, prose);
    benchmark::RegisterBenchmark((name + "/dense").c_str(), run, d.t, dense);
  }
  return 0;
}

const int registered = register_all();

}  // namespace
