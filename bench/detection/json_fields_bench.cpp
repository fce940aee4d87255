// The JSON body reader on four bodies: a typical 4 KiB API request, a 64 KiB
// one, 10,000-deep nesting (refused as too deep) and a 5 MB array of numbers
// (refused at the value limit). Beside the engine's reader, which walks the
// body with RapidJSON's event reader, runs the comparison that chose that
// library: the same leaf walk on simdjson's On-Demand parser. The comparison
// lives only here and builds only where simdjson is installed.

#include "engine/detection/json_fields.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#if BW_BENCH_SIMDJSON
#include <simdjson.h>
#endif

namespace {

using bw::detection::JsonLeafSink;
using bw::detection::JsonLimits;
using bw::detection::JsonOutcome;

// ---------------------------------------------------------------- bodies

// An API request of about `size` bytes: nested objects, arrays of objects,
// strings with escapes, integers, decimals and literals.
std::string api_body(size_t size) {
  std::string body =
      R"({"request_id":"5f1c9a2e-7d44-4b1a-9a0e-3c2b8d6e1f00","api_version":"2024-01-15",)"
      R"("user":{"id":48213,"name":"Ann \"Nan\" Smith","email":"ann.smith@example.com",)"
      R"("address":{"street":"12 Rue de l\u2019\u00c9glise","city":"Lyon","zip":"69002","geo":[45.7640,4.8357]},)"
      R"("roles":["editor","billing"],"verified":true,"manager":null},"items":[)";
  for (int i = 0; body.size() + 200 < size; ++i) {
    char item[256];
    std::snprintf(item, sizeof item,
                  R"(%s{"sku":"SKU-%05d","qty":%d,"price":%d.%02d,"note":"line one\nline \"two\" \/ %d",)"
                  R"("tags":["sale","gift\t%d"],"discount":-1.5e-2,"backorder":false})",
                  i ? "," : "", i * 37 % 100000, i % 9 + 1, i * 13 % 500, i % 100, i, i);
    body += item;
  }
  body += R"(],"meta":{"client":"web\/2.3","locale":"fr-FR","trace":[1,2,3]}})";
  return body;
}

std::string deep_body(size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); }

std::string number_array(size_t size) {
  std::string body = "[";
  for (int i = 0; body.size() < size; ++i) body += std::to_string(i * 7919 % 1000003) + ".25,";
  body.back() = ']';
  return body;
}

const std::string& typical_4k() {
  static const std::string body = api_body(4096);
  return body;
}
const std::string& typical_64k() {
  static const std::string body = api_body(64 * 1024);
  return body;
}
const std::string& deep_10000() {
  static const std::string body = deep_body(10000);
  return body;
}
const std::string& numbers_5mb() {
  static const std::string body = number_array(5 * 1000 * 1000);
  return body;
}

JsonLimits bench_limits() {
  JsonLimits limits;
  limits.max_bytes = 8 << 20;  // let the 5 MB body reach the value limit
  return limits;
}

struct Tally {
  size_t leaves = 0;
  size_t bytes = 0;
};

void tally(void* context, std::string_view path, std::string_view value) {
  auto* t = static_cast<Tally*>(context);
  ++t->leaves;
  t->bytes += path.size() + value.size();
}

using ReadFunction = JsonOutcome (*)(std::string_view, const JsonLimits&, JsonLeafSink, void*);

void run(benchmark::State& state, ReadFunction read, const std::string& body, JsonOutcome expected) {
  const JsonLimits limits = bench_limits();
  Tally t;
  if (read(body, limits, tally, &t) != expected) {
    state.SkipWithError("unexpected outcome");
    return;
  }
  for (auto _ : state) {
    t = Tally{};
    JsonOutcome outcome = read(body, limits, tally, &t);
    benchmark::DoNotOptimize(outcome);
    benchmark::DoNotOptimize(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
  state.counters["leaves"] = static_cast<double>(t.leaves);
}

// ------------------------------------------- comparison: simdjson On-Demand
//
// Not used by the engine. The same walk and paths as the engine's reader.
// Numbers are taken as written from the raw token, so their grammar is
// checked here; the parser checks strings, literals and structure. On-Demand
// is compiled for the build's target: without -march flags that is its
// portable kernel, as it would be in the module.

#if BW_BENCH_SIMDJSON
namespace od = simdjson::ondemand;

bool is_json_number(std::string_view s) {
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    return i > start;
  };
  if (i < s.size() && s[i] == '-') ++i;
  if (i < s.size() && s[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < s.size() && s[i] == '.' && (++i, !digits())) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == s.size();
}

std::string_view trim_token(std::string_view raw) {
  while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\t' || raw.back() == '\n' || raw.back() == '\r'))
    raw.remove_suffix(1);
  return raw;
}

void append_index(std::string& path, uint32_t index) {
  char digits[12];
  int n = std::snprintf(digits, sizeof digits, "[%u]", index);
  path.append(digits, static_cast<size_t>(n));
}

class SimdjsonWalk {
 public:
  JsonOutcome read(std::string_view body, const JsonLimits& limits, JsonLeafSink sink, void* context) {
    if (body.size() > limits.max_bytes) return JsonOutcome::too_large;
    limits_ = &limits;
    sink_ = sink;
    context_ = context;
    values_ = 0;
    path_.clear();
    // The parser reads up to SIMDJSON_PADDING bytes past the text.
    size_t needed = body.size() + simdjson::SIMDJSON_PADDING;
    if (needed > capacity_) {
      padded_.reset(new char[needed]);
      capacity_ = needed;
    }
    std::memcpy(padded_.get(), body.data(), body.size());
    std::memset(padded_.get() + body.size(), 0, simdjson::SIMDJSON_PADDING);
    text_end_ = padded_.get() + body.size();
    root_scalar_ = false;
    od::document doc;
    if (parser_.iterate(padded_.get(), body.size(), capacity_).get(doc)) return JsonOutcome::malformed;
    JsonOutcome outcome = read_document(doc);
    // Bytes after the root array or object: this version has no at_end(),
    // but reports a location past the last token as out of bounds. (After a
    // root scalar it does not; those are checked where they are read.)
    if (outcome == JsonOutcome::ok && !root_scalar_ && doc.current_location().error() != simdjson::OUT_OF_BOUNDS)
      return JsonOutcome::malformed;
    return outcome;
  }

 private:
  JsonOutcome read_document(od::document& doc) {
    od::json_type type;
    if (doc.type().get(type)) return JsonOutcome::malformed;
    if (type == od::json_type::array) {
      od::array array;
      if (doc.get_array().get(array)) return JsonOutcome::malformed;
      return read_array(array, 0);
    }
    if (type == od::json_type::object) {
      od::object object;
      if (doc.get_object().get(object)) return JsonOutcome::malformed;
      return read_object(object, 0);
    }
    // A root scalar's raw token runs to the next token or the end of the
    // text, which tells whether anything follows it.
    root_scalar_ = true;
    std::string_view raw;
    if (doc.raw_json_token().get(raw)) return JsonOutcome::malformed;
    const bool alone = raw.data() + raw.size() == text_end_;
    JsonOutcome outcome = read_root_scalar(doc, type, trim_token(raw));
    return outcome == JsonOutcome::ok && !alone ? JsonOutcome::malformed : outcome;
  }

  JsonOutcome read_root_scalar(od::document& doc, od::json_type type, std::string_view raw) {
    switch (type) {
      case od::json_type::string: {
        std::string_view s;
        if (doc.get_string().get(s)) return JsonOutcome::malformed;
        return leaf(s);
      }
      case od::json_type::number:
        return is_json_number(raw) ? leaf(raw) : JsonOutcome::malformed;
      // The raw token rather than get_bool() or is_null(): this version
      // takes "null&" at the root for null.
      case od::json_type::boolean:
      case od::json_type::null:
        return raw == "true" || raw == "false" || raw == "null" ? leaf(raw) : JsonOutcome::malformed;
      default:
        return JsonOutcome::malformed;
    }
  }

  JsonOutcome read_value(od::value value, uint32_t depth) {
    od::json_type type;
    if (value.type().get(type)) return JsonOutcome::malformed;
    switch (type) {
      case od::json_type::array: {
        od::array array;
        if (value.get_array().get(array)) return JsonOutcome::malformed;
        return read_array(array, depth);
      }
      case od::json_type::object: {
        od::object object;
        if (value.get_object().get(object)) return JsonOutcome::malformed;
        return read_object(object, depth);
      }
      case od::json_type::string: {
        std::string_view s;
        if (value.get_string().get(s)) return JsonOutcome::malformed;
        return leaf(s);
      }
      case od::json_type::number: {
        std::string_view raw = trim_token(value.raw_json_token());
        if (!is_json_number(raw)) return JsonOutcome::malformed;
        return leaf(raw);
      }
      case od::json_type::boolean: {
        bool b;
        if (value.get_bool().get(b)) return JsonOutcome::malformed;
        return leaf(b ? "true" : "false");
      }
      case od::json_type::null: {
        bool null;
        if (value.is_null().get(null) || !null) return JsonOutcome::malformed;
        return leaf("null");
      }
    }
    return JsonOutcome::malformed;
  }

  // `depth` counts the containers around this one; recursion stops at the limit.
  JsonOutcome read_array(od::array& array, uint32_t depth) {
    if (depth >= limits_->max_depth) return JsonOutcome::too_deep;
    const size_t base = path_.size();
    uint32_t index = 0;
    for (auto element : array) {
      od::value value;
      if (element.get(value)) return JsonOutcome::malformed;
      path_.resize(base);
      append_index(path_, index++);
      JsonOutcome outcome = read_value(value, depth + 1);
      if (outcome != JsonOutcome::ok) return outcome;
    }
    return JsonOutcome::ok;
  }

  JsonOutcome read_object(od::object& object, uint32_t depth) {
    if (depth >= limits_->max_depth) return JsonOutcome::too_deep;
    const size_t base = path_.size();
    for (auto member : object) {
      od::field field;
      std::string_view key;
      if (std::move(member).get(field) || field.unescaped_key().get(key)) return JsonOutcome::malformed;
      path_.resize(base);
      if (depth > 0) path_ += '.';
      path_ += key;
      JsonOutcome outcome = read_value(field.value(), depth + 1);
      if (outcome != JsonOutcome::ok) return outcome;
    }
    return JsonOutcome::ok;
  }

  JsonOutcome leaf(std::string_view value) {
    if (values_ == limits_->max_values) return JsonOutcome::too_many_values;
    ++values_;
    sink_(context_, path_, value);
    return JsonOutcome::ok;
  }

  od::parser parser_;
  std::unique_ptr<char[]> padded_;
  size_t capacity_ = 0;
  std::string path_;
  const char* text_end_ = nullptr;
  bool root_scalar_ = false;
  const JsonLimits* limits_ = nullptr;
  JsonLeafSink sink_ = nullptr;
  void* context_ = nullptr;
  uint32_t values_ = 0;
};

JsonOutcome simdjson_read(std::string_view body, const JsonLimits& limits, JsonLeafSink sink, void* context) {
  static SimdjsonWalk walk;
  return walk.read(body, limits, sink, context);
}

using Leaves = std::vector<std::pair<std::string, std::string>>;

void collect(void* context, std::string_view path, std::string_view value) {
  static_cast<Leaves*>(context)->emplace_back(path, value);
}

// The comparison only counts if both walks hand on the same leaves.
bool walks_agree(const std::string& body) {
  const JsonLimits limits = bench_limits();
  Leaves engine, comparison;
  JsonOutcome a = bw::detection::read_json_fields(body, limits, collect, &engine);
  JsonOutcome b = simdjson_read(body, limits, collect, &comparison);
  return a == b && engine == comparison;
}

void run_comparison(benchmark::State& state, const std::string& body, JsonOutcome expected) {
  if (!walks_agree(body)) {
    state.SkipWithError("the simdjson walk disagrees with the engine's");
    return;
  }
  run(state, simdjson_read, body, expected);
}
#endif  // BW_BENCH_SIMDJSON

// ---------------------------------------------------------------- runs

void BM_JsonFields_RapidJSON_Typical4K(benchmark::State& s) {
  run(s, bw::detection::read_json_fields, typical_4k(), JsonOutcome::ok);
}
void BM_JsonFields_RapidJSON_Typical64K(benchmark::State& s) {
  run(s, bw::detection::read_json_fields, typical_64k(), JsonOutcome::ok);
}
void BM_JsonFields_RapidJSON_Deep10000(benchmark::State& s) {
  run(s, bw::detection::read_json_fields, deep_10000(), JsonOutcome::too_deep);
}
void BM_JsonFields_RapidJSON_Numbers5MB(benchmark::State& s) {
  run(s, bw::detection::read_json_fields, numbers_5mb(), JsonOutcome::too_many_values);
}
BENCHMARK(BM_JsonFields_RapidJSON_Typical4K);
BENCHMARK(BM_JsonFields_RapidJSON_Typical64K);
BENCHMARK(BM_JsonFields_RapidJSON_Deep10000);
BENCHMARK(BM_JsonFields_RapidJSON_Numbers5MB)->Unit(benchmark::kMicrosecond);

#if BW_BENCH_SIMDJSON
void BM_JsonFields_SimdjsonOnDemand_Typical4K(benchmark::State& s) {
  run_comparison(s, typical_4k(), JsonOutcome::ok);
}
void BM_JsonFields_SimdjsonOnDemand_Typical64K(benchmark::State& s) {
  run_comparison(s, typical_64k(), JsonOutcome::ok);
}
void BM_JsonFields_SimdjsonOnDemand_Deep10000(benchmark::State& s) {
  run_comparison(s, deep_10000(), JsonOutcome::too_deep);
}
void BM_JsonFields_SimdjsonOnDemand_Numbers5MB(benchmark::State& s) {
  run_comparison(s, numbers_5mb(), JsonOutcome::too_many_values);
}
BENCHMARK(BM_JsonFields_SimdjsonOnDemand_Typical4K);
BENCHMARK(BM_JsonFields_SimdjsonOnDemand_Typical64K);
BENCHMARK(BM_JsonFields_SimdjsonOnDemand_Deep10000);
BENCHMARK(BM_JsonFields_SimdjsonOnDemand_Numbers5MB)->Unit(benchmark::kMicrosecond);
#endif

}  // namespace
