// Matching a text for a search that transforms it first or decides with a
// built-in detector instead of its pattern.
//
// A text is transformed at most once per transformation chain within a rule
// loop, and a detector judges it at most once: many rules read the same
// values. Results live in per-process storage that the next rule loop
// reuses, which is as long as the event record may point at them.
#pragma once

#include <cstddef>

#include "engine/config/config_model.h"

namespace bw::inspection {

inline bool uses_detection(const ssearch_t& search) {
  return search.detector != DETECTOR_NONE || search.transform_num > 0;
}

// What examining one text found.
struct DetectionMatch {
  bool found = false;
  const char* text = nullptr;  // the text as examined (transformed), NUL-terminated
  long start = -1, end = -1;   // the deciding fragment in `text`
  const char* reason = "";     // a detector's reason; empty for a pattern
};

// Transforms `data` as `search` asks and runs its detector or its pattern.
// With `remember` false nothing is kept for `data`'s address: for texts
// freed before the rule loop ends, whose address may come back. Given the
// site and rule `search` belongs to, the prefilter may rule its pattern out
// on the transformed text.
DetectionMatch examine(const char* data, const ssearch_t& search, bool remember = true,
                       const ssite_t* site = nullptr, const srule_t* rule = nullptr);

// For a search with a detector: the first of the `n` texts at `texts`,
// from `from` on, that examine() must judge, or `n` when none is left. A
// text the search's transformations leave as it is is judged here, by the
// detector alone, and comes back only when the detector finds an attack in
// it; one they change comes back to be examined in full. For a search that
// transforms, what the chain did to each text and each detector's clean
// verdict are kept for the rule loop, so the searches reading the same
// values through the same chain transform and judge each text once; over a
// group of values this saves examine()'s lookups for the many texts that
// are clean as they are. `lengths` (may be null) holds each text's length,
// saving a strlen per text.
size_t next_to_examine(const char* const* texts, const size_t* lengths, size_t n, size_t from,
                       const ssearch_t& search) noexcept;

// Held by each rule loop: a loop starts with no remembered texts, and the
// outermost loop of a request also frees the storage of the last one.
class DetectionLoopScope {
 public:
  DetectionLoopScope();
  ~DetectionLoopScope();
  DetectionLoopScope(const DetectionLoopScope&) = delete;
  DetectionLoopScope& operator=(const DetectionLoopScope&) = delete;
};

// "sql", "html", "shell".
const char* detector_name(int detector);

}  // namespace bw::inspection
