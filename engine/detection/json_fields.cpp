// The JSON body reader walks the document with an event reader rather than
// building a tree: each scalar is handed on as soon as it is read, the walk
// stops at the first leaf or container past a limit, and nothing but a path
// and a stack of open containers is kept. RapidJSON's event reader was
// chosen over simdjson's On-Demand parser on measured speed and safety
// (bench/detection/json_fields_bench.cpp holds both): it is faster on API
// bodies in a build for any x86-64, hands numbers on as written and checks
// their grammar, and stops where the handler says, where On-Demand first
// indexes the whole body and, in the version shipped, cannot tell by itself
// whether bytes follow the root value.
//
// The body is copied into a buffer owned by the thread's reader state and
// parsed in place there: strings are decoded over their own escapes, so the
// values handed on need no further copy. The reader's SSE2 scans (part of
// every x86-64) pass over string text sixteen bytes at a time; byte by byte,
// the strings of a typical body took most of the reader's instructions.

#include "engine/detection/json_fields.h"

#if defined(__SSE2__) && !defined(RAPIDJSON_SSE2)
#define RAPIDJSON_SSE2
#endif
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace bw::detection {
namespace {

// In place: strings and numbers are handed on from the copy, so the reader
// never uses its own allocated stack. Its recursion takes one frame pair
// (about 112 bytes; 384 under ASan) per open container, and the handler
// refuses to open one past the depth limit: the stack is bounded by the
// limit, never by the body. (The iterative mode would not recurse at all, but
// this version of the reader does pointer arithmetic on its empty stack that
// the sanitizers reject, and it measured 7% slower.)
constexpr unsigned kParseFlags = rapidjson::kParseInsituFlag | rapidjson::kParseNumbersAsStringsFlag;

// Whatever max_depth says, deeper nesting is refused, which keeps recursion
// within about 112 KiB of stack even in a thread with a small one.
constexpr uint32_t kDeepestNesting = 1000;

// The reader's lengths are 32-bit.
constexpr size_t kLargestBody = std::numeric_limits<rapidjson::SizeType>::max() - 64;

// The reader stops at a NUL after the copy; its SSE2 scans read whole
// aligned 16-byte blocks, up to 15 bytes past that NUL.
constexpr size_t kTerminator = 1;
constexpr size_t kScanPadding = 15;

// An open array or object: the length of its own path, and for an array the
// index its next element takes.
struct OpenContainer {
  size_t path_length;
  uint32_t next_index;
  bool is_array;
};

// Buffers kept from call to call so that a warmed-up call allocates nothing
// unless its body is larger than any before.
struct ReaderState {
  rapidjson::Reader reader;
  std::unique_ptr<char[]> text;
  size_t text_capacity = 0;
  std::vector<char> path;  // storage only: the walk keeps the path's length
  std::vector<OpenContainer> open;
  bool busy = false;

  // Copies `body` and its terminator; returns the copy's start.
  char* copy_body(std::string_view body) {
    size_t needed = body.size() + kTerminator + kScanPadding;
    if (needed > text_capacity) {
      text.reset(new char[needed]);
      text_capacity = needed;
    }
    std::memcpy(text.get(), body.data(), body.size());
    std::memset(text.get() + body.size(), 0, kTerminator + kScanPadding);
    return text.get();
  }
};

// The path of the value being read, written straight into storage that
// grows only past its longest length so far: a path changes at every key and
// element, and string appends cost more than the bytes they move.
class PathText {
 public:
  explicit PathText(std::vector<char>& storage) : storage_(storage) {}

  std::string_view view() const { return {storage_.data(), length_}; }
  size_t length() const { return length_; }
  void cut_to(size_t length) { length_ = length; }

  // Room for `n` more bytes at the end (never a null pointer); `grow_by`
  // then counts those written.
  char* room_for(size_t n) {
    if (storage_.size() - length_ <= n) storage_.resize(std::max(length_ + n + 1, 2 * storage_.size()));
    return storage_.data() + length_;
  }
  void grow_by(size_t n) { length_ += n; }

  void append(const char* text, size_t n) {
    std::memcpy(room_for(n), text, n);
    length_ += n;
  }

  // "[index]"
  void append_index(uint32_t index) {
    char digits[10];
    size_t n = 0;
    do {
      digits[n++] = static_cast<char>('0' + index % 10);
      index /= 10;
    } while (index != 0);
    char* at = room_for(n + 2);
    *at++ = '[';
    while (n > 0) *at++ = digits[--n];
    *at++ = ']';
    length_ = static_cast<size_t>(at - storage_.data());
  }

 private:
  std::vector<char>& storage_;
  size_t length_ = 0;
};

bool is_ascii(const unsigned char* p, size_t length) {
  uint64_t high_bits = 0;
  size_t i = 0;
  for (; i + 32 <= length; i += 32) {
    uint64_t words[4];
    std::memcpy(words, p + i, 32);
    high_bits |= words[0] | words[1] | words[2] | words[3];
  }
  for (; i + 8 <= length; i += 8) {
    uint64_t word;
    std::memcpy(&word, p + i, 8);
    high_bits |= word;
  }
  for (; i < length; ++i) high_bits |= p[i];
  return (high_bits & 0x8080808080808080u) == 0;
}

// Whether strings read from `body` need their UTF-8 checked. Text the reader
// decodes is ASCII unless the body holds a byte past ASCII or a \u escape;
// a body with neither, which most API bodies are, is checked here once
// instead of string by string.
bool strings_need_check(std::string_view body) {
  if (!is_ascii(reinterpret_cast<const unsigned char*>(body.data()), body.size())) return true;
  return body.find("\\u") != std::string_view::npos;
}

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing past
// U+10FFFF. Checked on each decoded string and key rather than by the
// reader, whose own check sends every string byte through a decoder and made
// a typical body take half as long again. Checking the decoded text also
// catches what the reader lets through: \uDC00-\uDFFF with no high surrogate
// before it, which it writes out as the UTF-8 form of a surrogate (ED A0-BF).
bool is_utf8(const char* text, size_t length) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  if (is_ascii(p, length)) return true;
  const auto* end = p + length;
  while (p < end) {
    unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    // The first continuation byte's range depends on the lead byte.
    size_t more;
    unsigned char low = 0x80, high = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= more) return false;
    if (p[1] < low || p[1] > high) return false;
    for (size_t i = 2; i <= more; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += more + 1;
  }
  return true;
}

// Turns reader events into (path, value) leaves. A handler method returning
// false stops the reader; `stopped_for` says why.
class LeafWalk : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, LeafWalk> {
 public:
  LeafWalk(ReaderState& state, const JsonLimits& limits, bool check_utf8, JsonLeafSink sink, void* context)
      : path_(state.path),
        open_(state.open),
        max_depth_(std::min(limits.max_depth, kDeepestNesting)),
        max_values_(limits.max_values),
        check_utf8_(check_utf8),
        sink_(sink),
        context_(context) {
    open_.clear();
  }

  JsonOutcome stopped_for() const { return stopped_for_; }

  bool Null() { return leaf("null"); }
  bool Bool(bool b) { return leaf(b ? "true" : "false"); }
  bool RawNumber(const char* text, rapidjson::SizeType length, bool) { return leaf({text, length}); }
  bool String(const char* text, rapidjson::SizeType length, bool) {
    if (check_utf8_ && !is_utf8(text, length)) return stop(JsonOutcome::malformed);
    return leaf({text, length});
  }

  bool Key(const char* text, rapidjson::SizeType length, bool) {
    if (check_utf8_ && !is_utf8(text, length)) return stop(JsonOutcome::malformed);
    path_.cut_to(open_.back().path_length);
    // Members of the top object are named by their key alone.
    const size_t dot = open_.size() > 1 ? 1 : 0;
    char* at = path_.room_for(dot + length);
    if (dot) *at = '.';
    std::memcpy(at + dot, text, length);
    path_.grow_by(dot + length);
    return true;
  }

  bool StartObject() { return open_container(false); }
  bool StartArray() { return open_container(true); }
  bool EndObject(rapidjson::SizeType) { return close_container(); }
  bool EndArray(rapidjson::SizeType) { return close_container(); }

 private:
  // Names the value about to start: an array element gets its index; an
  // object member was named by its key.
  void begin_value() {
    if (open_.empty() || !open_.back().is_array) return;
    OpenContainer& array = open_.back();
    path_.cut_to(array.path_length);
    path_.append_index(array.next_index++);
  }

  bool leaf(std::string_view value) {
    begin_value();
    if (values_ == max_values_) return stop(JsonOutcome::too_many_values);
    ++values_;
    sink_(context_, path_.view(), value);
    return true;
  }

  bool open_container(bool is_array) {
    begin_value();
    if (open_.size() >= max_depth_) return stop(JsonOutcome::too_deep);
    open_.push_back({path_.length(), 0, is_array});
    return true;
  }

  bool close_container() {
    open_.pop_back();
    return true;
  }

  bool stop(JsonOutcome why) {
    stopped_for_ = why;
    return false;
  }

  PathText path_;
  std::vector<OpenContainer>& open_;
  const uint32_t max_depth_;
  const uint32_t max_values_;
  const bool check_utf8_;
  JsonLeafSink sink_;
  void* context_;
  uint32_t values_ = 0;
  JsonOutcome stopped_for_ = JsonOutcome::malformed;
};

JsonOutcome read_with(ReaderState& state, std::string_view body, const JsonLimits& limits, JsonLeafSink sink,
                      void* context) {
  // RFC 8259 lets a parser ignore a byte order mark; some clients send one.
  if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3);
  state.open.reserve(std::min(limits.max_depth, kDeepestNesting));

  rapidjson::InsituStringStream stream(state.copy_body(body));
  LeafWalk walk(state, limits, strings_need_check(body), sink, context);
  rapidjson::ParseResult result = state.reader.Parse<kParseFlags>(stream, walk);
  if (result.Code() == rapidjson::kParseErrorTermination) return walk.stopped_for();
  if (result.IsError()) return JsonOutcome::malformed;
  // The reader takes a NUL byte for the end of the text: whatever follows
  // one would otherwise go unread.
  if (stream.Tell() != body.size()) return JsonOutcome::malformed;
  return JsonOutcome::ok;
}

// Whether `c` may appear in a media type's name (RFC 9110 token).
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view json_outcome_text(JsonOutcome outcome) {
  switch (outcome) {
    case JsonOutcome::ok: return "JSON read";
    case JsonOutcome::malformed: return "malformed JSON";
    case JsonOutcome::too_deep: return "JSON nested too deeply";
    case JsonOutcome::too_many_values: return "too many JSON values";
    case JsonOutcome::too_large: return "JSON body too large";
  }
  return "JSON";
}

bool is_json_content_type(std::string_view content_type) {
  std::string_view media_type = trim_blanks(content_type.substr(0, content_type.find(';')));
  size_t slash = media_type.find('/');
  if (slash == std::string_view::npos) return false;
  std::string_view type = media_type.substr(0, slash);
  std::string_view subtype = media_type.substr(slash + 1);
  for (char c : subtype)
    if (!is_token_char(c)) return false;
  if (equals_ignoring_case(type, "text")) return equals_ignoring_case(subtype, "json");
  if (!equals_ignoring_case(type, "application")) return false;
  if (equals_ignoring_case(subtype, "json")) return true;
  constexpr std::string_view kSuffix = "+json";
  return subtype.size() > kSuffix.size() &&
         equals_ignoring_case(subtype.substr(subtype.size() - kSuffix.size()), kSuffix);
}

JsonOutcome read_json_fields(std::string_view body, const JsonLimits& limits, JsonLeafSink sink, void* context) {
  if (body.size() > limits.max_bytes || body.size() > kLargestBody) return JsonOutcome::too_large;
  try {
    // One state per thread (one per process under prefork), reused so that
    // the hot path does not allocate.
    static thread_local ReaderState shared;
    if (shared.busy) {
      // A sink that reads a nested JSON text itself gets a state of its own.
      ReaderState nested;
      return read_with(nested, body, limits, sink, context);
    }
    struct Claim {
      bool& busy;
      explicit Claim(bool& b) : busy(b) { busy = true; }
      ~Claim() { busy = false; }
    } claim(shared.busy);
    return read_with(shared, body, limits, sink, context);
  } catch (...) {
    // Only allocation can throw here; a body that could not be read is not
    // known to be harmless.
    return JsonOutcome::malformed;
  }
}

}  // namespace bw::detection
