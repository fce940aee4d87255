#include "engine/inspection/detection_match.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "engine/core/late_binding.h"
#include "engine/detection/html_detector.h"
#include "engine/detection/shell_detector.h"
#include "engine/detection/sql_detector.h"
#include "engine/detection/transform.h"
#include "engine/inspection/prefilter.h"

namespace bw::inspection {
namespace {

// Bump storage for transformed texts and reasons. The first block is kept
// from loop to loop; larger texts get blocks of their own, freed when the
// next loop starts, so one huge body does not stay resident.
class Arena {
 public:
  char* copy(std::string_view s) {
    char* out = allocate(s.size() + 1, 1);
    std::memcpy(out, s.data(), s.size());
    out[s.size()] = '\0';
    return out;
  }
  void reset() {
    if (blocks_.size() > 1) blocks_.resize(1);
    used_ = 0;
  }

  template <typename T>
  T* keep(const T& value) {
    return new (allocate(sizeof(T), alignof(T))) T(value);
  }

 private:
  static constexpr size_t kBlock = 64 * 1024;
  char* allocate(size_t n, size_t align) {
    if (blocks_.empty()) blocks_.push_back(std::make_unique<char[]>(kBlock));
    used_ = (used_ + align - 1) & ~(align - 1);
    if (n > kBlock / 4) {
      // Held until the next reset, behind the kept first block.
      blocks_.push_back(std::make_unique<char[]>(n));
      return blocks_.back().get();
    }
    if (used_ + n > kBlock) {
      // The first block is full: carry on in a new one, held until reset.
      blocks_.push_back(std::make_unique<char[]>(kBlock));
      std::swap(blocks_.front(), blocks_.back());
      used_ = 0;
    }
    char* out = blocks_.front().get() + used_;
    used_ += n;
    return out;
  }
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = 0;
};

// One text under one transformation chain, and what each detector said of it
// (several rules may read the same values through the same chain).
struct Entry {
  uint64_t loop = 0;  // the loop it belongs to; older entries are empty
  const char* data = nullptr;
  uint64_t chain = 0;
  const char* text = nullptr;
  size_t length = 0;
  std::array<int8_t, DETECTOR_LAST + 1> verdict{};  // 0 unknown, 1 clean, 2 attack
  std::array<bw::detection::Finding*, DETECTOR_LAST + 1> finding{};
};

constexpr size_t kEntries = 512;  // a power of two
constexpr size_t kProbes = 8;

// What a group of values came to under one transformation chain, value by
// value, for the detector searches of a loop that read the group through it.
struct ValueGroupMemo {
  static constexpr uint8_t kKnown = 0x80, kChanged = 0x40;  // and 1 << detector: clean as it is
  uint64_t loop = 0;
  const char* const* texts = nullptr;
  size_t n = 0;
  uint64_t chain = 0;
  std::vector<uint8_t> state;
};
constexpr size_t kValueGroupMemos = 4;

struct Cache {
  std::array<Entry, kEntries> entries;
  uint64_t loop = 1;
  Arena arena;
  std::string scratch[2];
  std::array<ValueGroupMemo, kValueGroupMemos> groups;
  size_t next_group = 0;
};

Cache& cache() {
  static Cache* c = new Cache;  // lives for the process; never torn down under a child's exit
  return *c;
}

uint64_t chain_key(const ssearch_t& search) {
  uint64_t key = 0;
  for (unsigned i = 0; i < search.transform_num && i < 8; ++i) key = key << 8 | search.transforms[i];
  return key;
}

Entry* find_or_claim(Cache& c, const char* data, uint64_t chain) {
  const uint64_t h = (reinterpret_cast<uintptr_t>(data) >> 3) * 0x9E3779B97F4A7C15ull ^ chain * 0xC2B2AE3D27D4EB4Full;
  for (size_t probe = 0; probe < kProbes; ++probe) {
    Entry& e = c.entries[(h + probe) & (kEntries - 1)];
    if (e.loop != c.loop) {
      e = Entry{};
      e.loop = c.loop;
      e.data = data;
      e.chain = chain;
      return &e;
    }
    if (e.data == data && e.chain == chain) return &e;
  }
  return nullptr;  // crowded: work without remembering
}

// The text after the search's transformations, NUL-terminated. A step
// that changes nothing costs no copy; the others alternate between the two
// scratch strings, so each reads the last one's output.
std::string_view transformed(Cache& c, const char* data, const ssearch_t& search) {
  std::string_view text(data);
  bool changed = false;
  int next = 0;
  for (unsigned i = 0; i < search.transform_num; ++i) {
    const auto t = bw::detection::transform_from_code(search.transforms[i]);
    if (!t) continue;  // the loader makes such searches never run
    std::string& out = c.scratch[next];
    const std::string_view result = bw::detection::transform_view(*t, text, out);
    if (result.data() != text.data()) {
      changed = true;
      next ^= 1;
    }
    text = result;
  }
  if (!changed) return text;
  return std::string_view(c.arena.copy(text), text.size());
}

using DetectorFn = bool (*)(std::string_view, bw::detection::Finding*);

// The detector a search names; null for none.
DetectorFn detector_of(int detector) {
  switch (detector) {
    case DETECTOR_SQL: return bw::detection::detect_sql;
    case DETECTOR_HTML: return bw::detection::detect_html;
    case DETECTOR_SHELL: return bw::detection::detect_shell;
  }
  return nullptr;
}

bool run_detector(int detector, std::string_view text, bw::detection::Finding* why) {
  const DetectorFn detect = detector_of(detector);
  return detect != nullptr && detect(text, why);
}

// Where a search belongs, for the prefilter; null site: not known.
struct Owner {
  const ssite_t* site;
  const srule_t* rule;
};

DetectionMatch judge(Cache& c, std::string_view text, const ssearch_t& search, Entry* entry, Owner owner) {
  DetectionMatch m;
  m.text = text.data();
  const int d = search.detector;
  if (d == DETECTOR_NONE) {
    regmatch_t where{};
    if (owner.site != nullptr && !bw::prefilter::may_match_examined(owner.site, owner.rule, &search, text.data()))
      return m;
    if (search.compiled_ok == 1 && regexec_velmont(&search.compiled, text.data(), 1, &where, 0) == 0) {
      m.found = true;
      m.start = where.rm_so;
      m.end = where.rm_eo;
    }
    return m;
  }
  if (d < 0 || d > DETECTOR_LAST) return m;
  bw::detection::Finding local;
  const bw::detection::Finding* why = &local;
  if (entry != nullptr && entry->verdict[d] != 0) {
    m.found = entry->verdict[d] == 2;
    why = entry->finding[d];
  } else {
    m.found = run_detector(d, text, &local);
    if (entry != nullptr) {
      entry->verdict[d] = m.found ? 2 : 1;
      if (m.found) {
        // Kept with the text: the event may point at its reason.
        entry->finding[d] = c.arena.keep(local);
        why = entry->finding[d];
      }
    } else if (m.found) {
      why = c.arena.keep(local);
    }
  }
  if (m.found && why != nullptr) {
    m.start = static_cast<long>(why->start);
    m.end = static_cast<long>(why->end);
    m.reason = why->reason;
  }
  return m;
}

}  // namespace

DetectionMatch examine(const char* data, const ssearch_t& search, bool remember, const ssite_t* site,
                       const srule_t* rule) {
  const Owner owner{site, rule};
  // This runs inside the server's C callbacks: nothing may escape. Out of
  // memory for a transformed text is a miss, like a text that is absent.
  try {
    Cache& c = cache();
    // An untransformed text needs no copy, and a detector costs less than
    // the lookup that would remember its answer.
    if (search.transform_num == 0) return judge(c, data, search, nullptr, owner);
    Entry* entry = remember ? find_or_claim(c, data, chain_key(search)) : nullptr;
    std::string_view text;
    if (entry != nullptr && entry->text != nullptr) {
      text = std::string_view(entry->text, entry->length);
    } else {
      text = transformed(c, data, search);
      if (entry != nullptr) {
        entry->text = text.data();
        entry->length = text.size();
      }
    }
    return judge(c, text, search, entry, owner);
  } catch (const std::bad_alloc&) {
    return DetectionMatch{};
  }
}

namespace {

// Whether `search`'s transformations give `text` back as it is. Each step
// either returns its input itself or writes a new text (transform_view), so
// the chain leaves the text alone exactly when every step returns it; that
// is the text examine() then judges.
bool unchanged_by(Cache& c, std::string_view text, const ssearch_t& search) {
  for (unsigned i = 0; i < search.transform_num; ++i) {
    const auto t = bw::detection::transform_from_code(search.transforms[i]);
    if (!t) continue;  // skipped by examine() too
    if (bw::detection::transform_view(*t, text, c.scratch[0]).data() != text.data()) return false;
  }
  return true;
}

ValueGroupMemo& memo_for(Cache& c, const char* const* texts, size_t n, uint64_t chain) {
  for (ValueGroupMemo& m : c.groups)
    if (m.loop == c.loop && m.texts == texts && m.n == n && m.chain == chain) return m;
  ValueGroupMemo& m = c.groups[c.next_group];
  c.next_group = (c.next_group + 1) % kValueGroupMemos;
  m.loop = c.loop;
  m.texts = texts;
  m.n = n;
  m.chain = chain;
  m.state.assign(n, 0);
  return m;
}

}  // namespace

size_t next_to_examine(const char* const* texts, const size_t* lengths, size_t n, size_t from,
                       const ssearch_t& search) noexcept {
  const int d = search.detector;
  const DetectorFn detect = detector_of(d);
  if (detect == nullptr) return from < n ? from : n;
  // A text the chain leaves alone is what examine() would judge, with the
  // same detector: a clean verdict here is the one it would give. Texts and
  // verdicts are remembered per loop, as examine() remembers them.
  bw::detection::Finding unused;
  if (search.transform_num == 0) {
    // Nothing to remember: each value is judged once per detector anyway.
    for (size_t i = from; i < n; ++i) {
      if (texts[i] == nullptr) continue;
      const std::string_view text = lengths != nullptr ? std::string_view(texts[i], lengths[i]) : texts[i];
      if (detect(text, &unused)) return i;
    }
    return n;
  }
  try {
    Cache& c = cache();
    ValueGroupMemo& memo = memo_for(c, texts, n, chain_key(search));
    const auto clean = static_cast<uint8_t>(1u << d);
    for (size_t i = from; i < n; ++i) {
      if (texts[i] == nullptr) continue;
      uint8_t& state = memo.state[i];
      if ((state & clean) != 0) continue;
      const std::string_view text = lengths != nullptr ? std::string_view(texts[i], lengths[i]) : texts[i];
      if ((state & ValueGroupMemo::kKnown) == 0)
        state = unchanged_by(c, text, search) ? ValueGroupMemo::kKnown
                                              : ValueGroupMemo::kKnown | ValueGroupMemo::kChanged;
      if ((state & ValueGroupMemo::kChanged) != 0 || detect(text, &unused)) return i;
      state |= clean;
    }
  } catch (const std::bad_alloc&) {
    return from < n ? from : n;  // examine() copes on its own
  }
  return n;
}

namespace {
int loop_depth = 0;
}

DetectionLoopScope::DetectionLoopScope() {
  Cache& c = cache();
  ++c.loop;
  if (loop_depth++ == 0) c.arena.reset();
}

DetectionLoopScope::~DetectionLoopScope() {
  --loop_depth;
  ++cache().loop;  // an outer loop's texts may have been replaced meanwhile
}

const char* detector_name(int detector) {
  switch (detector) {
    case DETECTOR_SQL: return "sql";
    case DETECTOR_HTML: return "html";
    case DETECTOR_SHELL: return "shell";
  }
  return "";
}

}  // namespace bw::inspection
