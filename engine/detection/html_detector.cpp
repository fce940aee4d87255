// Entry of the html detector: the quick reject, the places a value may be
// put (see html_detector.h), the other spellings, and the Finding.
#include "engine/detection/html_detector.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>

#include "engine/detection/html_detector_css.h"
#include "engine/detection/html_detector_markup.h"
#include "engine/detection/html_detector_spellings.h"
#include "engine/detection/html_detector_url.h"

namespace bw::detection {
namespace {

using html::Hit;
using html::Spelling;

// Input re-spelled and judged per window; consecutive windows overlap so
// that a construct cut by one window's end is whole in the next.
constexpr size_t kWindowBytes = 8192;
constexpr size_t kWindowOverlap = 1024;

// Bytes whose presence decides which judgements can find anything.
enum : uint16_t {
  kLt = 1 << 0,
  kDoubleQuote = 1 << 1,
  kSingleQuote = 1 << 2,
  kBlank = 1 << 3,
  kEquals = 1 << 4,
  kColon = 1 << 5,
  kAmpersand = 1 << 6,
  kBackslash = 1 << 7,
  kNul = 1 << 8,
  kPlus = 1 << 9,
};

struct ClassTable {
  uint16_t of[256] = {};
  constexpr ClassTable() {
    of[static_cast<unsigned char>('<')] = kLt;
    of[static_cast<unsigned char>('"')] = kDoubleQuote;
    of[static_cast<unsigned char>('\'')] = kSingleQuote;
    for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '\v'}) of[c] = kBlank;
    of[static_cast<unsigned char>('=')] = kEquals;
    of[static_cast<unsigned char>(':')] = kColon;
    of[static_cast<unsigned char>('&')] = kAmpersand;
    of[static_cast<unsigned char>('\\')] = kBackslash;
    of[0] = kNul;
    of[static_cast<unsigned char>('+')] = kPlus;
  }
};
constexpr ClassTable kClasses;

// Without one of these bytes no judgement can find anything: judge() asks
// for '<', '=', ':', '&' or '\\' in the text, and a respelling can only add
// them where the text holds a NUL, a '\\' or a '+' (judge_every_place()).
constexpr uint16_t kDecisive = kLt | kEquals | kColon | kAmpersand | kBackslash | kNul | kPlus;

#if defined(__SSE2__)
// Sixteen bytes at a time, the last block overlapping the one before, for
// whether the text holds a decisive byte. Ordinary text holds none and is
// answered with 0: the other classes decide nothing alone, so they are not
// looked for. Text with such a byte goes through the table for every class.
// REQUIRES: text.size() >= 16.
uint16_t classes_present_wide(std::string_view text) {
  const __m128i zero = _mm_setzero_si128();
  __m128i decisive = zero;
  for (size_t i = 0;; i += 16) {
    if (i + 16 > text.size()) i = text.size() - 16;
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    // '<' and '=' differ in their lowest bit only.
    __m128i d = _mm_cmpeq_epi8(_mm_or_si128(v, _mm_set1_epi8(1)), _mm_set1_epi8('='));
    d = _mm_or_si128(d, _mm_cmpeq_epi8(v, _mm_set1_epi8(':')));
    d = _mm_or_si128(d, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
    d = _mm_or_si128(d, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
    d = _mm_or_si128(d, _mm_cmpeq_epi8(v, zero));
    decisive = _mm_or_si128(decisive, _mm_or_si128(d, _mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
    if (i + 16 == text.size()) break;
  }
  uint16_t present = 0;
  if (_mm_movemask_epi8(decisive) != 0) {
    for (unsigned char c : text) present |= kClasses.of[c];
  }
  return present;
}
#endif

// Each byte on its own, memchr running wide over the long text.
[[gnu::noinline]] uint16_t classes_present_long(std::string_view text) {
  uint16_t present = 0;
  for (unsigned char c : {'<', '"', '\'', ' ', '\t', '\n', '\f', '\r', '\v', '=', ':', '&', '\\', '\0', '+'})
    if ((present & kClasses.of[c]) == 0 && std::memchr(text.data(), c, text.size()) != nullptr)
      present |= kClasses.of[c];
  return present;
}

// Long text is searched for each byte on its own, short text sixteen bytes
// at a time, or once through the table. Without a decisive byte the other
// classes may be left out.
inline uint16_t classes_present(std::string_view text) {
  if (text.size() >= 256) return classes_present_long(text);
#if defined(__SSE2__)
  if (text.size() >= 16) return classes_present_wide(text);
#endif
  uint16_t present = 0;
  for (unsigned char c : text) present |= kClasses.of[c];
  return present;
}

struct Verdict {
  Hit hit;
  const char* context = "";
};

bool whole(std::string_view text, const char* what, const char* context, Verdict* v) {
  v->hit.start = text.data();
  v->hit.end = text.data() + text.size();
  v->hit.what = what;
  v->context = context;
  return true;
}

// The attributes written after the value leaves an attribute value at
// `pos`; `context` names the quoting.
bool judge_breakout(std::string_view text, size_t pos, const char* context, Verdict* v) {
  if (!html::scan_breakout(text, pos, 0, &v->hit)) return false;
  v->context = context;
  return true;
}

// The places a value may be put, in two rounds: markup first (element
// text and the breakouts) in every spelling, then the whole value as a URL
// or as style. A value with markup is thus reported for its markup even
// when its raw spelling also holds a script URL.
enum class Round { kMarkup, kWholeValue };

bool judge_markup(std::string_view text, uint16_t present, Verdict* v) {
  if ((present & kLt) && html::scan_markup(text, 0, &v->hit)) {
    v->context = "text";
    return true;
  }
  // A breakout writes attributes, and only an attribute with '=' can act.
  if (present & kEquals) {
    if ((present & kDoubleQuote) && judge_breakout(text, text.find('"') + 1, "attr\"", v)) return true;
    if ((present & kSingleQuote) && judge_breakout(text, text.find('\'') + 1, "attr'", v)) return true;
    if (present & kBlank) {
      // An unquoted value ends at a blank (attributes follow) or at '>'
      // (element text follows, judged above).
      const size_t blank = text.find_first_of(" \t\n\f\r\v");
      if (blank < text.find('>') && judge_breakout(text, blank, "attr", v)) return true;
    }
  }
  return false;
}

bool judge_whole_value(std::string_view text, uint16_t present, Verdict* v) {
  if (present & (kColon | kAmpersand)) {
    if (const char* reason = html::url_runs_script(text, true, 0)) return whole(text, reason, "url", v);
  }
  if (present & (kColon | kAmpersand | kBackslash)) {
    if (const char* reason = html::css_runs_script(text, true)) return whole(text, reason, "css", v);
  }
  return false;
}

// Judges one spelling of the value in the places of one round.
bool judge(std::string_view text, uint16_t present, Round round, Verdict* v) {
  // Without these bytes no tag, attribute, scheme or style can arise.
  if ((present & (kLt | kEquals | kColon | kAmpersand | kBackslash)) == 0) return false;
  return round == Round::kMarkup ? judge_markup(text, present, v) : judge_whole_value(text, present, v);
}

// Appends to a Finding's reason, cutting to fit.
struct ReasonWriter {
  char* out;
  size_t size = 0;
  static constexpr size_t kCapacity = sizeof(Finding::reason) - 1;

  void add(std::string_view s, bool sanitize = false) {
    for (unsigned char c : s) {
      if (size == kCapacity) break;
      out[size++] = static_cast<char>(sanitize && (c < 0x20 || c >= 0x7F) ? '?' : c);
    }
    out[size] = '\0';
  }
};

void report(Finding* why, size_t start, size_t end, const char* prefix, const Verdict& v) {
  if (why == nullptr) return;
  why->start = start;
  why->end = end;
  ReasonWriter w{why->reason};
  w.add(prefix);
  w.add(v.context);
  w.add(": ");
  w.add(v.hit.what);
  if (!v.hit.subject.empty()) {
    w.add(" @");
    w.add(v.hit.subject.substr(0, 24), true);
  }
}

const char* spelling_prefix(Spelling spelling) {
  switch (spelling) {
    case Spelling::kWithoutNul: return "nul-free ";
    case Spelling::kJsUnescaped: return "js-unescaped ";
    case Spelling::kUtf7: return "utf-7 ";
  }
  return "";
}

bool judge_respelled(Spelling spelling, std::string_view text, Round round, Finding* why) {
  char window[kWindowBytes];
  for (size_t from = 0; from < text.size();) {
    size_t input_end = from;
    const std::string_view respelled(window, html::respell(spelling, text, from, window, sizeof window, &input_end));
    Verdict v;
    if (judge(respelled, classes_present(respelled), round, &v)) {
      size_t start = 0, end = 0;
      html::respelled_origin(spelling, text, from, static_cast<size_t>(v.hit.start - window),
                             static_cast<size_t>(v.hit.end - window), &start, &end);
      report(why, start, end, spelling_prefix(spelling), v);
      return true;
    }
    if (input_end >= text.size()) break;
    from = input_end > from + kWindowOverlap ? input_end - kWindowOverlap : input_end;
  }
  return false;
}

// The judgements of a text that holds a decisive byte; out of line, so
// that the other texts pay for neither its frame nor its windows.
[[gnu::noinline]] bool judge_every_place(std::string_view text, uint16_t present, Finding* why) {
  const bool utf7 = (present & kPlus) && html::respelling_changes(Spelling::kUtf7, text);
  for (Round round : {Round::kMarkup, Round::kWholeValue}) {
    Verdict v;
    if (judge(text, present, round, &v)) {
      report(why, static_cast<size_t>(v.hit.start - text.data()), static_cast<size_t>(v.hit.end - text.data()), "",
             v);
      return true;
    }
    if ((present & kNul) && judge_respelled(Spelling::kWithoutNul, text, round, why)) return true;
    if ((present & kBackslash) && judge_respelled(Spelling::kJsUnescaped, text, round, why)) return true;
    if (utf7 && judge_respelled(Spelling::kUtf7, text, round, why)) return true;
  }
  return false;
}

}  // namespace

bool detect_html(std::string_view text, Finding* why) {
  const uint16_t present = classes_present(text);
  if ((present & kDecisive) == 0) return false;  // most values
  return judge_every_place(text, present, why);
}

}  // namespace bw::detection
