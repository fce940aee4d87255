// Match prefilter over a caseless multi-literal matcher (see prefilter.h).
//
// Each search of a profile has a slot: request rules' searches first, then
// response rules'. A search's pattern may have several requirements, all of
// which a matching text meets; each requirement is a group with its own bit.
// A scan of a text sets the bit of every group one of whose literals was
// found; a search may match when all its groups' bits are set, and always
// when it has no group.
// A search is looked up by pointer arithmetic on the profile's arrays; a
// search the prefilter does not recognise (another profile, a changed
// array) simply runs.
#include "engine/inspection/prefilter.h"
#include "engine/inspection/regex_screen.h"

#include <hs.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/detection/transform.h"
#include "engine/inspection/ere_literals.h"

namespace bw::prefilter {
namespace {

using Bits = std::vector<uint64_t>;

struct RuleTable {
  const srule_t* rules = nullptr;
  size_t num = 0;
  std::vector<size_t> first_slot;  // per rule, its first search's slot
};

struct DatabaseDeleter {
  void operator()(hs_database_t* db) const { hs_free_database(db); }
};
struct ScratchDeleter {
  void operator()(hs_scratch_t* s) const { hs_free_scratch(s); }
};

// The slot last found for a search, so that the rules' many questions
// skip the table walk.
struct SlotHint {
  const ssearch_t* search = nullptr;
  const srule_t* rule = nullptr;
  const char* pattern = nullptr;
  long slot = -1;
};
constexpr size_t kSlotHints = 256;

struct Matcher {
  std::unique_ptr<hs_database_t, DatabaseDeleter> db;
  std::unique_ptr<hs_scratch_t, ScratchDeleter> scratch;
};

}  // namespace

struct Profile {
  const ssite_t* site = nullptr;
  uint64_t generation = 0;  // tells cache entries of a rebuilt profile apart
  RuleTable request, response;
  std::vector<const char*> pattern_of_slot;  // guards against a changed search
  // Per slot, its groups [group_begin, group_end) over the texts of its
  // locations; searches with the same pattern and transformations share
  // theirs. An empty range: the search always runs.
  std::vector<uint32_t> group_begin, group_end;
  // Per slot, its groups over its texts once transformed as it asks.
  std::vector<uint32_t> examined_begin, examined_end;
  std::vector<std::vector<uint32_t>> groups_of_literal;
  size_t groups = 0;
  Matcher literals;  // of two bytes or more
  // The same literals reporting every occurrence, not just the first: a
  // scan of many values then tells which value holds each.
  Matcher every_literal;
  // Literals of one byte: per byte (both cases of a letter), their groups.
  std::array<std::vector<uint32_t>, 256> groups_of_byte;
  std::vector<unsigned char> single_bytes;  // the bytes with groups
  std::array<SlotHint, kSlotHints> slot_hints{};
  std::vector<RulePlan> request_plans;  // per request rule
};

namespace {

// A text's scan result; texts are compared by content, so a reused buffer
// with other content never takes an old answer.
struct CacheEntry {
  uint64_t generation = 0;
  uint64_t last_use = 0;
  uint64_t fill = 0;  // changes whenever the entry takes another text
  std::string text;
  Bits bits;
};

// While texts are stable (one rule loop), a text's address names its
// content: a hint leads from the address to its cache entry without
// measuring and comparing the text again.
struct AddressHint {
  uint64_t epoch = 0;
  const char* text = nullptr;
  CacheEntry* entry = nullptr;
  uint64_t fill = 0;
};
constexpr size_t kHints = 512;  // a form body has dozens of values, each asked about by many searches
std::array<AddressHint, kHints> hints;
uint64_t stable_epoch = 0;  // 0: texts may change in place
uint64_t epochs = 0;
uint64_t fills = 0;

// What each value of a group of values holds, from one scan of the region
// they span. Kept by content, as single texts are: the same values in a
// later request take the answers without a scan. While texts are stable,
// the values' addresses lead to their answers.
struct ValueGroupEntry {
  uint64_t generation = 0;
  uint64_t last_use = 0;
  std::string text;               // the region, from the first value to the last one's NUL
  std::vector<size_t> offsets;    // each value's start in `text`
  std::vector<uint64_t> bits;     // words_of(profile) per value
  Bits found;                     // what the values hold between them
  size_t words = 0;
  // Where the values lie in the stable epoch `epoch` (0: nowhere).
  uint64_t epoch = 0;
  const char* base = nullptr;
  size_t cursor = 0;  // the value last asked about: values are asked about in order
};
constexpr size_t kValueGroups = 4;  // a phase has two groups of values; nested loops their own
std::array<ValueGroupEntry, kValueGroups> value_groups;
constexpr size_t kMaxValueGroupText = 1 << 20;

constexpr size_t kCacheSets = 64;
constexpr size_t kCacheWays = 2;
constexpr size_t kMaxCachedText = 1 << 20;

std::array<std::unique_ptr<Profile>, 4> profiles;  // two slots, with room for tests
std::array<CacheEntry, kCacheSets * kCacheWays> cache;
CacheEntry uncached;  // scan result of a text too large to keep
uint64_t next_generation = 1;
uint64_t use_clock = 0;
bool enabled = true;

void set_bit(uint64_t* bits, size_t i) { bits[i / 64] |= uint64_t{1} << (i % 64); }

bool all_found(Requirement requirement, const uint64_t* found) {
  for (uint32_t g = requirement.begin; g < requirement.end; ++g)
    if (((found[g / 64] >> (g % 64)) & 1) == 0) return false;
  return true;
}

size_t words_of(const Profile& pf) { return pf.groups / 64 + 1; }

Requirement requirement_of(const Profile& pf, size_t slot) { return {pf.group_begin[slot], pf.group_end[slot]}; }

void number_rules(RuleTable& table, const srule_t* rules, size_t num, size_t& slots) {
  table.rules = rules;
  table.num = num;
  table.first_slot.resize(num + 1);
  for (size_t i = 0; i < num; ++i) {
    table.first_slot[i] = slots;
    slots += rules[i].searches != nullptr ? rules[i].searches_num : 0;
  }
  table.first_slot[num] = slots;
}

using GroupRange = std::pair<uint32_t, uint32_t>;

// What collecting the profile's requirements shares between searches.
struct Collector {
  std::unordered_map<std::string, uint32_t> ids;          // literal -> its number
  std::unordered_map<std::string, GroupRange> by_key;     // pattern and triggers -> their groups
  std::vector<std::string> literals;
};

// The texts that make a search's transformations change a text, or nothing
// when one of them is unknown (the loader makes such a search never run).
struct ChainTriggers {
  std::vector<std::string_view> texts;
  // '+' only ever becomes a space: no step reads '+' otherwise, and none
  // after a URL decoding reacts to spaces.
  bool plus_reads_as_space = true;
};

std::optional<ChainTriggers> chain_triggers(const ssearch_t& search) {
  ChainTriggers chain;
  bool decoded_plus = false;
  for (unsigned i = 0; i < search.transform_num && i < 8; ++i) {
    const auto t = bw::detection::transform_from_code(search.transforms[i]);
    if (!t) return std::nullopt;
    for (std::string_view trigger : bw::detection::transform_triggers(*t)) {
      if (trigger.find(' ') != std::string_view::npos && decoded_plus) chain.plus_reads_as_space = false;
      if (trigger.find('+') != std::string_view::npos && !bw::detection::transform_reads_plus_as_space(*t))
        chain.plus_reads_as_space = false;
      chain.texts.push_back(trigger);
    }
    decoded_plus = decoded_plus || bw::detection::transform_reads_plus_as_space(*t);
  }
  return chain;
}

// The groups of `pattern`'s requirements, each also met by any of the
// triggers; made once per pattern and triggers. A group whose literals
// hold no space needs no '+' when '+' only reads as a space.
GroupRange groups_for(Profile& pf, Collector& c, const char* pattern, const ChainTriggers& triggers) {
  std::string key(pattern);
  for (std::string_view t : triggers.texts) key.append(1, '\0').append(t);
  key.append(triggers.plus_reads_as_space ? "\1" : "\2");
  auto [known, fresh] = c.by_key.emplace(std::move(key), GroupRange{});
  if (!fresh) return known->second;
  const auto begin = static_cast<uint32_t>(pf.groups);
  for (std::vector<std::string> requirement : literal_requirements(pattern)) {
    const auto group = static_cast<uint32_t>(pf.groups++);
    const bool spaced = std::any_of(requirement.begin(), requirement.end(),
                                    [](const std::string& lit) { return lit.find(' ') != std::string::npos; });
    for (std::string_view t : triggers.texts)
      if (t != "+" || spaced || !triggers.plus_reads_as_space) requirement.emplace_back(t);
    for (const std::string& lit : requirement) {
      auto [it, added] = c.ids.emplace(lit, static_cast<uint32_t>(c.ids.size()));
      if (added) {
        c.literals.push_back(lit);
        pf.groups_of_literal.emplace_back();
      }
      std::vector<uint32_t>& groups = pf.groups_of_literal[it->second];
      if (groups.empty() || groups.back() != group) groups.push_back(group);
    }
  }
  return known->second = {begin, static_cast<uint32_t>(pf.groups)};
}

// Gives each search of `table` its requirements: on its texts as they are,
// and on them as its transformations leave them. A text holding none of
// the transformations' triggers comes out unchanged, so the first is the
// second with the triggers added to each group: either may tell.
void collect(Profile& pf, const RuleTable& table, Collector& c) {
  for (size_t i = 0; i < table.num; ++i) {
    const srule_t& rule = table.rules[i];
    for (size_t s = 0; rule.searches != nullptr && s < rule.searches_num; ++s) {
      const size_t slot = table.first_slot[i] + s;
      const ssearch_t& search = rule.searches[s];
      pf.pattern_of_slot[slot] = search.pattern;
      pf.group_begin[slot] = pf.group_end[slot] = static_cast<uint32_t>(pf.groups);
      pf.examined_begin[slot] = pf.examined_end[slot] = static_cast<uint32_t>(pf.groups);
      // A detector has no literals: such searches always run.
      if (search.pattern == nullptr || search.compiled_ok != 1 || search.detector != DETECTOR_NONE) continue;
      const std::optional<ChainTriggers> triggers = chain_triggers(search);
      if (!triggers) continue;
      std::tie(pf.examined_begin[slot], pf.examined_end[slot]) = groups_for(pf, c, search.pattern, ChainTriggers{});
      std::tie(pf.group_begin[slot], pf.group_end[slot]) =
          triggers->texts.empty() ? GroupRange{pf.examined_begin[slot], pf.examined_end[slot]}
                                  : groups_for(pf, c, search.pattern, *triggers);
    }
  }
}

// One caseless matcher for `literals` (the numbers of `ids`), reporting
// each literal once per scan or, with `every`, each occurrence.
bool compile_matcher(const std::vector<std::string>& literals, const std::vector<unsigned>& ids, Matcher& m,
                     bool every) {
  if (ids.empty()) return true;
  std::vector<const char*> exprs;
  std::vector<size_t> lens;
  std::vector<unsigned> flags;
  for (unsigned id : ids) {
    exprs.push_back(literals[id].data());
    lens.push_back(literals[id].size());
    flags.push_back(every ? HS_FLAG_CASELESS : HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH);
  }
  hs_database_t* db = nullptr;
  hs_compile_error_t* error = nullptr;
  if (hs_compile_lit_multi(exprs.data(), flags.data(), ids.data(), lens.data(), static_cast<unsigned>(exprs.size()),
                           HS_MODE_BLOCK, nullptr, &db, &error) != HS_SUCCESS) {
    hs_free_compile_error(error);
    return false;
  }
  m.db.reset(db);
  hs_scratch_t* scratch = nullptr;
  if (hs_alloc_scratch(db, &scratch) != HS_SUCCESS) return false;
  m.scratch.reset(scratch);
  return true;
}

// Single bytes are looked for apart: among longer literals they slow the
// matcher several times over, and a matcher of them alone is slower still
// than noting which bytes a text holds.
bool compile(Profile& pf, const std::vector<std::string>& literals) {
  std::vector<unsigned> longer;
  for (size_t i = 0; i < literals.size(); ++i) {
    if (literals[i].size() != 1) {
      longer.push_back(static_cast<unsigned>(i));
      continue;
    }
    const auto c = static_cast<unsigned char>(literals[i][0]);
    for (const unsigned char spelling : {c, static_cast<unsigned char>(std::tolower(c)),
                                         static_cast<unsigned char>(std::toupper(c))}) {
      std::vector<uint32_t>& groups = pf.groups_of_byte[spelling];
      if (groups.empty()) pf.single_bytes.push_back(spelling);
      for (uint32_t g : pf.groups_of_literal[i])
        if (std::find(groups.begin(), groups.end(), g) == groups.end()) groups.push_back(g);
    }
  }
  return compile_matcher(literals, longer, pf.literals, false) &&
         compile_matcher(literals, longer, pf.every_literal, true);
}

std::unique_ptr<Profile> build(const ssite_t* site) {
  // In a multibyte locale case folding reaches beyond ASCII: no promises.
  if (MB_CUR_MAX > 1) return nullptr;
  if (hs_valid_platform() != HS_SUCCESS) return nullptr;
  auto pf = std::make_unique<Profile>();
  pf->site = site;
  pf->generation = next_generation++;
  size_t slots = 0;
  number_rules(pf->request, site->request_rules, site->request_rules ? site->request_num : 0, slots);
  number_rules(pf->response, site->response_rules, site->response_rules ? site->response_num : 0, slots);
  pf->pattern_of_slot.assign(slots, nullptr);
  pf->group_begin.assign(slots, 0);
  pf->group_end.assign(slots, 0);
  pf->request_plans.resize(pf->request.num);
  pf->examined_begin.assign(slots, 0);
  pf->examined_end.assign(slots, 0);
  Collector c;
  collect(*pf, pf->request, c);
  collect(*pf, pf->response, c);
  if (!compile(*pf, c.literals)) return nullptr;
  return pf;
}

Profile* last_found = nullptr;  // one site's rules ask many times in a row

Profile* find_profile(const ssite_t* site) {
  if (last_found != nullptr && last_found->site == site) return last_found;
  for (auto& p : profiles)
    if (p && p->site == site) return last_found = p.get();
  return nullptr;
}

// The first slot of `rule` in `table`, or -1 when the rule is not one of
// the table's (or its searches are no longer those the table numbered).
long first_slot_of(const RuleTable& table, const srule_t* rule) {
  if (table.num == 0 || rule < table.rules || rule >= table.rules + table.num) return -1;
  const auto i = static_cast<size_t>(rule - table.rules);
  const size_t count = table.first_slot[i + 1] - table.first_slot[i];
  if (rule->searches == nullptr || rule->searches_num != count) return -1;
  return static_cast<long>(table.first_slot[i]);
}

// The slot of `search`, or -1 when it is not one of the profile's searches.
long find_slot(const Profile& pf, const srule_t* rule, const ssearch_t* search) {
  for (const RuleTable* table : {&pf.request, &pf.response}) {
    const long first = first_slot_of(*table, rule);
    if (first < 0) continue;
    if (search < rule->searches || search >= rule->searches + rule->searches_num) return -1;
    const size_t slot = static_cast<size_t>(first) + static_cast<size_t>(search - rule->searches);
    return pf.pattern_of_slot[slot] == search->pattern ? static_cast<long>(slot) : -1;
  }
  return -1;
}

long slot_of(Profile& pf, const srule_t* rule, const ssearch_t* search) {
  SlotHint& hint = pf.slot_hints[(reinterpret_cast<uintptr_t>(search) / sizeof(ssearch_t)) % kSlotHints];
  if (hint.search == search && hint.rule == rule && hint.pattern == search->pattern) return hint.slot;
  const long slot = find_slot(pf, rule, search);
  hint = {search, rule, search->pattern, slot};
  return slot;
}

int on_literal(unsigned int id, unsigned long long, unsigned long long, unsigned int, void* context) {
  auto* ctx = static_cast<std::pair<const Profile*, uint64_t*>*>(context);
  for (uint32_t group : ctx->first->groups_of_literal[id]) set_bit(ctx->second, group);
  return 0;
}

// Sets in `bits` (words_of(pf) words, cleared) the groups `text` meets.
bool scan_into(const Profile& pf, const char* text, size_t len, uint64_t* bits) {
  if (len > UINT_MAX) return false;
  std::pair<const Profile*, uint64_t*> ctx{&pf, bits};
  if (pf.literals.db && hs_scan(pf.literals.db.get(), text, static_cast<unsigned>(len), 0,
                                pf.literals.scratch.get(), on_literal, &ctx) != HS_SUCCESS)
    return false;
  if (pf.single_bytes.empty()) return true;
  std::array<bool, 256> present{};
  for (size_t i = 0; i < len; ++i) present[static_cast<unsigned char>(text[i])] = true;
  for (unsigned char b : pf.single_bytes)
    if (present[b])
      for (uint32_t group : pf.groups_of_byte[b]) set_bit(bits, group);
  return true;
}

bool scan(const Profile& pf, const char* text, size_t len, Bits& bits) {
  bits.assign(words_of(pf), 0);
  return scan_into(pf, text, len, bits.data());
}

// Set of the cache a text belongs to, from its length and its outer bytes:
// cheap, and texts of one request rarely share all three.
size_t set_of(const char* text, size_t len) {
  uint64_t head = 0, tail = 0;
  std::memcpy(&head, text, std::min<size_t>(len, 8));
  if (len > 8) std::memcpy(&tail, text + len - 8, 8);
  const uint64_t h = (len * 0x9E3779B97F4A7C15ull) ^ (head * 0xFF51AFD7ED558CCDull) ^ (tail * 0xC4CEB9FE1A85EC53ull);
  return static_cast<size_t>(h >> 32) % kCacheSets;
}

// The hint slot of a text's address.
AddressHint& hint_for(const char* text) {
  return hints[(reinterpret_cast<uintptr_t>(text) >> 3) % kHints];
}

const Bits* remember(const char* text, CacheEntry& entry) {
  if (stable_epoch != 0) hint_for(text) = {stable_epoch, text, &entry, entry.fill};
  return &entry.bits;
}

// The scan result for the `len` bytes at `text`, from the cache when the
// same content was scanned for the same profile; null when the scan failed.
CacheEntry* entry_for_content(const Profile& pf, const char* text, size_t len) {
  CacheEntry* way = &cache[set_of(text, len) * kCacheWays];
  CacheEntry* victim = way;
  for (size_t w = 0; w < kCacheWays; ++w) {
    CacheEntry& e = way[w];
    if (e.generation == pf.generation && e.text.size() == len && std::memcmp(e.text.data(), text, len) == 0) {
      e.last_use = use_clock;
      return &e;
    }
    if (e.last_use < victim->last_use) victim = &e;
  }
  CacheEntry& entry = len <= kMaxCachedText ? *victim : uncached;
  entry.generation = 0;
  entry.fill = ++fills;
  if (!scan(pf, text, len, entry.bits)) return nullptr;
  entry.text.assign(text, len);
  entry.generation = pf.generation;
  entry.last_use = use_clock;
  return &entry;
}

// The index of the value at `offset` in `group`, or -1.
long value_index(ValueGroupEntry& group, size_t offset) {
  const std::vector<size_t>& at = group.offsets;
  size_t i = group.cursor;
  if (i < at.size() && at[i] != offset) {
    i = i + 1 < at.size() && at[i + 1] == offset
            ? i + 1
            : static_cast<size_t>(std::lower_bound(at.begin(), at.end(), offset) - at.begin());
  }
  if (i >= at.size() || at[i] != offset) return -1;
  group.cursor = i;
  return static_cast<long>(i);
}

// What the value at `text` holds, when it is one of a group of values
// scanned in this stable epoch; null otherwise.
const uint64_t* group_bits_for(const Profile& pf, const char* text) {
  for (ValueGroupEntry& group : value_groups) {
    if (group.epoch != stable_epoch || group.generation != pf.generation || text < group.base ||
        text > group.base + group.text.size())
      continue;
    const long i = value_index(group, static_cast<size_t>(text - group.base));
    if (i >= 0) {
      group.last_use = use_clock;
      return &group.bits[static_cast<size_t>(i) * group.words];
    }
  }
  return nullptr;
}

// The scan result for the NUL-terminated `text`; inside a rule loop its
// address leads to it after the first time.
const uint64_t* bits_for(const Profile& pf, const char* text) {
  ++use_clock;
  if (stable_epoch != 0) {
    if (const uint64_t* bits = group_bits_for(pf, text)) return bits;
    const AddressHint& h = hint_for(text);
    if (h.epoch == stable_epoch && h.text == text && h.entry->fill == h.fill && h.entry->generation == pf.generation) {
      h.entry->last_use = use_clock;
      return h.entry->bits.data();
    }
  }
  CacheEntry* entry = entry_for_content(pf, text, std::strlen(text));
  return entry != nullptr ? remember(text, *entry)->data() : nullptr;
}

// Whether the `n` values at `values` lie one after another, each ended by
// the NUL just before the next (as the argument parser and the JSON reader
// lay them out): then a value's text is what lies between its start and
// the next value's, less that NUL.
bool laid_out_in_order(const char* const* values, size_t n) {
  for (size_t i = 0; i + 1 < n; ++i)
    if (values[i] == nullptr || values[i + 1] <= values[i] || values[i + 1][-1] != '\0') return false;
  return n > 0 && values[n - 1] != nullptr;
}

struct GroupScan {
  const Profile* pf;
  ValueGroupEntry* group;
  size_t value = 0;  // the value of the last match
};

// Adds a literal's groups to the value its last byte lies in.
int on_literal_in_value(unsigned int id, unsigned long long, unsigned long long to, unsigned int, void* context) {
  auto& scan = *static_cast<GroupScan*>(context);
  const std::vector<size_t>& at = scan.group->offsets;
  const size_t last = static_cast<size_t>(to) - 1;
  size_t& v = scan.value;
  if (at[v] > last || (v + 1 < at.size() && at[v + 1] <= last))
    v = static_cast<size_t>(std::upper_bound(at.begin(), at.end(), last) - at.begin()) - 1;
  uint64_t* bits = &scan.group->bits[v * scan.group->words];
  for (uint32_t group : scan.pf->groups_of_literal[id]) set_bit(bits, group);
  return 0;
}

// Fills `group` (its text and offsets set) with what each value holds.
bool scan_group(const Profile& pf, ValueGroupEntry& group) {
  const size_t n = group.offsets.size();
  group.words = words_of(pf);
  group.bits.assign(group.words * n, 0);
  if (group.text.size() > UINT_MAX) return false;
  GroupScan ctx{&pf, &group};
  if (pf.every_literal.db &&
      hs_scan(pf.every_literal.db.get(), group.text.data(), static_cast<unsigned>(group.text.size()), 0,
              pf.every_literal.scratch.get(), on_literal_in_value, &ctx) != HS_SUCCESS)
    return false;
  if (!pf.single_bytes.empty()) {
    // Each byte's groups once per value: `seen` holds the number (plus one)
    // of the last value that had the byte.
    std::array<uint32_t, 256> seen{};
    const auto* text = reinterpret_cast<const unsigned char*>(group.text.data());
    for (size_t v = 0; v < n; ++v) {
      uint64_t* bits = &group.bits[v * group.words];
      const size_t stop = v + 1 < n ? group.offsets[v + 1] : group.text.size();
      for (size_t p = group.offsets[v]; p < stop; ++p) {
        const unsigned char b = text[p];
        if (seen[b] == v + 1) continue;
        seen[b] = static_cast<uint32_t>(v + 1);
        for (uint32_t g : pf.groups_of_byte[b]) set_bit(bits, g);
      }
    }
  }
  group.found.assign(group.words, 0);
  for (size_t v = 0; v < n; ++v)
    for (size_t w = 0; w < group.words; ++w) group.found[w] |= group.bits[v * group.words + w];
  return true;
}

// The entry for the `n` values at `values` (laid out in order, spanning
// `length` bytes), from the cache when the same values were scanned for
// the same profile; null when the scan failed.
ValueGroupEntry* group_entry_for(const Profile& pf, const char* const* values, size_t n, size_t length) {
  ValueGroupEntry* victim = &value_groups[0];
  for (ValueGroupEntry& e : value_groups) {
    if (e.generation == pf.generation && e.offsets.size() == n && e.text.size() == length &&
        std::memcmp(e.text.data(), values[0], length) == 0) {
      bool same = true;
      for (size_t i = 0; i < n && same; ++i) same = e.offsets[i] == static_cast<size_t>(values[i] - values[0]);
      if (same) return &e;
    }
    if (e.last_use < victim->last_use) victim = &e;
  }
  ValueGroupEntry& e = *victim;
  e.generation = 0;
  e.epoch = 0;
  e.text.assign(values[0], length);
  e.offsets.resize(n);
  for (size_t i = 0; i < n; ++i) e.offsets[i] = static_cast<size_t>(values[i] - values[0]);
  e.cursor = 0;
  if (!scan_group(pf, e)) return nullptr;
  e.generation = pf.generation;
  return &e;
}

// Whether a search needing `requirement` may match any of `texts`; `memo`
// keeps what the texts hold between them for the other searches asking.
bool group_may_match_any(const Profile& pf, Requirement requirement, const char* const* texts, size_t n,
                         TextGroupMemo& memo) {
  if (requirement.begin == requirement.end) return true;
  if (memo.generation != pf.generation) {
    // What any of the texts holds: a search needing more cannot match one of them.
    memo.generation = pf.generation;
    memo.unknown = false;
    memo.found.assign(pf.groups / 64 + 1, 0);
    for (size_t i = 0; i < n && !memo.unknown; ++i) {
      if (texts[i] == nullptr) continue;
      const uint64_t* bits = bits_for(pf, texts[i]);
      if (bits == nullptr) {
        memo.unknown = true;
        break;
      }
      for (size_t w = 0; w < memo.found.size(); ++w) memo.found[w] |= bits[w];
    }
  }
  return memo_may_meet(memo, requirement);
}

}  // namespace

void attach(const ssite_t* site) {
  detach(site);
  std::unique_ptr<Profile> pf = build(site);
  if (!pf) return;
  for (auto& p : profiles) {
    if (!p) {
      p = std::move(pf);
      return;
    }
  }
}

void detach(const ssite_t* site) {
  last_found = nullptr;
  for (auto& p : profiles)
    if (p && p->site == site) p.reset();
}

bool may_match(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* text) {
  if (!enabled || text == nullptr) return true;
  Profile* pf = find_profile(site);
  if (pf == nullptr) return true;
  const long slot = slot_of(*pf, rule, search);
  if (slot < 0 || pf->group_begin[slot] == pf->group_end[slot]) return true;
  const uint64_t* bits = bits_for(*pf, text);
  return bits == nullptr || all_found(requirement_of(*pf, static_cast<size_t>(slot)), bits);
}

bool may_match_examined(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* text) {
  if (!enabled || text == nullptr) return true;
  Profile* pf = find_profile(site);
  if (pf == nullptr) return true;
  const long slot = slot_of(*pf, rule, search);
  if (slot < 0) return true;
  const Requirement requirement{pf->examined_begin[slot], pf->examined_end[slot]};
  if (requirement.begin == requirement.end) return true;
  const uint64_t* bits = bits_for(*pf, text);
  return bits == nullptr || all_found(requirement, bits);
}

Requirement requirement_of(const ssite_t* site, const srule_t* rule, const ssearch_t* search) {
  if (!enabled) return {};
  Profile* pf = find_profile(site);
  const long slot = pf != nullptr ? slot_of(*pf, rule, search) : -1;
  return slot < 0 ? Requirement{} : requirement_of(*pf, static_cast<size_t>(slot));
}

bool may_match_any(const ssite_t* site, const srule_t* rule, const ssearch_t* search, const char* const* texts,
                   size_t n, TextGroupMemo& memo) {
  if (!enabled) return true;
  Profile* pf = find_profile(site);
  if (pf == nullptr) return true;
  const long slot = slot_of(*pf, rule, search);
  return slot < 0 || group_may_match_any(*pf, requirement_of(*pf, static_cast<size_t>(slot)), texts, n, memo);
}

void RulePlan::Checks::assign(const Check* first, size_t n) {
  n_ = static_cast<uint32_t>(n);
  if (n <= kInline) {
    more_.reset();
    std::copy(first, first + n, inline_.begin());
  } else {
    more_ = std::make_unique<Check[]>(n);
    std::copy(first, first + n, more_.get());
  }
}

RulePlan* plan_of(const ssite_t* site, const srule_t* rule) {
  if (!enabled) return nullptr;
  Profile* pf = find_profile(site);
  if (pf == nullptr || first_slot_of(pf->request, rule) < 0) return nullptr;
  RulePlan& plan = pf->request_plans[static_cast<size_t>(rule - pf->request.rules)];
  if (plan.searches != rule->searches || plan.searches_num != rule->searches_num) {
    plan.made = false;
    plan.searches = rule->searches;
    plan.searches_num = static_cast<uint32_t>(rule->searches_num);  // never equal to a wider count
  }
  return &plan;
}

RequestPlans request_plans_of(const ssite_t* site) {
  if (!enabled) return {};
  Profile* pf = find_profile(site);
  if (pf == nullptr) return {};
  return {pf->request_plans.data(), pf->request.rules, pf->request.num};
}

bool may_match_any(const ssite_t* site, Requirement requirement, const char* const* texts, size_t n,
                   TextGroupMemo& memo) {
  if (!enabled || requirement.begin == requirement.end) return true;
  const Profile* pf = find_profile(site);
  return pf == nullptr || group_may_match_any(*pf, requirement, texts, n, memo);
}

bool may_match_in_region(const ssite_t* site, Requirement requirement, const char* begin, size_t length,
                         TextGroupMemo& memo) {
  if (!enabled || requirement.begin == requirement.end) return true;
  const Profile* pf = find_profile(site);
  if (pf == nullptr) return true;
  if (memo.generation != pf->generation) {
    // No literal holds a NUL, so none is found across two texts.
    memo.generation = pf->generation;
    ++use_clock;
    const CacheEntry* entry = entry_for_content(*pf, begin, length);
    memo.unknown = entry == nullptr;
    if (entry != nullptr) memo.found = entry->bits;
  }
  return memo_may_meet(memo, requirement);
}

bool may_match_values(const ssite_t* site, Requirement requirement, const char* const* values, size_t n,
                      TextGroupMemo& memo) {
  if (n == 0) return false;
  if (!enabled || requirement.begin == requirement.end) return true;
  const Profile* pf = find_profile(site);
  if (pf == nullptr) return true;
  if (memo.generation == pf->generation) return memo_may_meet(memo, requirement);
  const char* first = values[0];
  const char* last = values[n - 1];
  const auto length = static_cast<size_t>(last + std::strlen(last) - first);
  // Inside a rule loop the searches the group check lets through go on to
  // ask about the values one by one: one scan answers for each of them too.
  if (stable_epoch != 0 && length <= kMaxValueGroupText && laid_out_in_order(values, n)) {
    ++use_clock;
    ValueGroupEntry* group = group_entry_for(*pf, values, n, length);
    memo.generation = pf->generation;
    memo.unknown = group == nullptr;
    if (group == nullptr) return true;
    group->last_use = use_clock;
    group->epoch = stable_epoch;
    group->base = first;
    memo.found = group->found;
    return memo_may_meet(memo, requirement);
  }
  return may_match_in_region(site, requirement, first, length, memo);
}

RuleView::RuleView(const ssite_t* site, const srule_t* rule) {
  if (!enabled) return;
  const Profile* pf = find_profile(site);
  const long first = pf != nullptr ? first_slot_of(pf->request, rule) : -1;
  if (first < 0) return;
  for (size_t s = 0; s < rule->searches_num; ++s)
    if (pf->pattern_of_slot[static_cast<size_t>(first) + s] != rule->searches[s].pattern) return;
  profile_ = pf;
  first_slot_ = static_cast<size_t>(first);
}

Requirement RuleView::requirement(size_t search) const {
  if (profile_ == nullptr) return {};
  return requirement_of(*profile_, first_slot_ + search);
}

void set_enabled(bool on) {
  enabled = on;
  bw::inspection::set_regex_screens_enabled(on);  // the other stage that rules texts out
}

StableTexts::StableTexts() : outer_(stable_epoch) { stable_epoch = ++epochs; }
StableTexts::~StableTexts() { stable_epoch = outer_; }

}  // namespace bw::prefilter
