// A path as a file system resolves it, so that "a/./b", "a//b", "a\b" and
// "a/x/../b" all read "a/b".
//
// Backslashes become '/', runs of separators one, "." segments go, and
// "name/.." goes with the name before it. A ".." with no name before it
// stays, and so does everything before it: the path never climbs above its
// start, so "../../etc/passwd", "/../etc" and "a/../../etc" keep their
// traversal in sight ("a/../../etc" reads "../etc"). A leading '/' stays.
// A trailing separator stays, and a final "." or ".." that resolved leaves
// one ("a/b/.." reads "a/"). Nothing is decoded here: "%2e%2e" is for the
// URL transformations first.
#include "engine/detection/transform_internal.h"

namespace bw::detection::transform_detail {
namespace {

bool is_separator(char c) { return c == '/' || c == '\\'; }

// Whether the path holds anything to normalize: a backslash, an empty
// segment after the first, or a segment that may be "." or "..".
bool needs_work(const char* p, const char* end) {
  if (find_byte(p, end, '\\') != end) return true;
  if (p < end && *p == '.') return true;
  for (const char* s = find_byte(p, end, '/'); s != end; s = find_byte(s + 1, end, '/')) {
    if (s + 1 < end && (s[1] == '/' || s[1] == '.')) return true;
  }
  return false;
}

}  // namespace

bool path_normalize(std::string_view in, std::string& out) {
  const char* p = in.data();
  const char* end = p + in.size();
  if (!needs_work(p, end)) return false;
  Sink sink(out, in.size());
  const bool absolute = p < end && is_separator(*p);
  if (absolute) sink.put('/');
  const size_t root = sink.size();  // output before the first segment
  size_t names = 0;                 // segments in the output that ".." may remove
  bool trailing_separator = false;
  while (p < end) {
    while (p < end && is_separator(*p)) ++p;
    if (p == end) {
      trailing_separator = sink.size() > root;
      break;
    }
    const char* segment_end = p;
    while (segment_end < end && !is_separator(*segment_end)) ++segment_end;
    const std::string_view segment(p, static_cast<size_t>(segment_end - p));
    p = segment_end;
    if (segment == ".") {
      trailing_separator = p == end && sink.size() > root;
      continue;
    }
    if (segment == ".." && names > 0) {
      // Cut the last name and the separator before it.
      size_t cut = sink.size();
      while (cut > root && sink.data()[cut - 1] != '/') --cut;
      sink.truncate(cut > root ? cut - 1 : root);
      --names;
      trailing_separator = p == end && sink.size() > root;
      continue;
    }
    if (sink.size() > root) sink.put('/');
    sink.append(segment.data(), segment.size());
    if (segment != "..") ++names;
    trailing_separator = false;
  }
  if (trailing_separator) sink.put('/');
  sink.finish();
  return true;
}

}  // namespace bw::detection::transform_detail
