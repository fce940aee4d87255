// Profile writer (see profile_writer.h): the model serialised item by item
// onto the container writer, then published by rename.
#include "engine/config/profile_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/config/sdf_container.h"

namespace bw {
namespace {

// A site profile that uses no detector, transformation or JSON reading is
// written as before, so engines without them keep loading it; one that does
// carries the later format version, which those engines refuse.
constexpr char kBaseFormat[] = "100";
// The version text is written as its three characters only; the array's terminating NUL is never
// stored.
constexpr char kDetectionFormat[] = "101";

// A search needs the later format as soon as it names a detector or has at least one
// transformation.
bool search_uses_detection(const ssearch_t& s) { return s.detector != DETECTOR_NONE || s.transform_num > 0; }

// Stops at the first search that needs the later format; an empty rule list, or rules without
// searches, give false.
bool rules_use_detection(const srule_t* rules, size_t num) {
  for (size_t i = 0; i < num; ++i)
    for (size_t j = 0; j < rules[i].searches_num; ++j)
      if (search_uses_detection(rules[i].searches[j])) return true;
  return false;
}

// Any non-raw JSON body mode, any nonzero JSON limit, or one qualifying search in either rule list
// selects format 101 for the whole site.
bool site_uses_detection(const ssite_t& s) {
  return s.json_body != JSON_BODY_RAW || s.json_max_depth != 0 || s.json_max_values != 0 ||
         rules_use_detection(s.request_rules, s.request_num) || rules_use_detection(s.response_rules, s.response_num);
}

// Sequential item writer that remembers the first failure, so the record
// writers below read as plain lists of items.
class ItemWriter {
 public:
  explicit ItemWriter(SDF_WRITER* w) : w_(w) {}
  // Once a failure is recorded, every later item is skipped, so the container is never fed after
  // an error.
  void bytes(const void* data, size_t n) {
    if (ok_ && SDF_Writer_WriteNBytes(w_, data, n) != 0) fail("write failed");
  }
  void integer(long value) {
    int32_t v = static_cast<int32_t>(value);  // only the low 32 bits are stored
    bytes(&v, sizeof v);
  }
  void byte(int value) {
    // Only the low 8 bits are kept, so 300 is stored as 44.
    unsigned char b = static_cast<unsigned char>(value);
    bytes(&b, 1);
  }
  void string(const char* s) {
    // A null string is written with length 0, which the reader hands back as null.
    size_t n = s != nullptr ? std::strlen(s) : 0;
    if (n > SDF_CHUNK_DATA_MAX) return fail("string longer than 65535 bytes");
    if (ok_ && SDF_Writer_WriteString(w_, s, static_cast<int>(n)) != 0) fail("write failed");
  }
  bool ok() const { return ok_; }
  const std::string& problem() const { return problem_; }
  // Keeps the first reason only: a later failure does not overwrite the message that explains the
  // first.
  void fail(const char* why) {
    if (ok_) problem_ = why;
    ok_ = false;
  }

 private:
  SDF_WRITER* w_;
  bool ok_ = true;
  std::string problem_;
};

void write_search(ItemWriter& out, const ssearch_t& search, bool detection_format) {
  const location_t* loc = search.location_num > 0 ? search.location : nullptr;
  out.string(search.pattern);
  out.integer(search.inverse);
  out.integer(loc != nullptr ? loc->location_id : 0);
  out.string(loc != nullptr ? loc->location_name : nullptr);
  // A base-format search ends after its location; detector and transformations exist only in
  // format 101.
  if (!detection_format) return;
  out.integer(search.detector);
  out.integer(search.transform_num);
  for (unsigned i = 0; i < search.transform_num && i < SEARCH_TRANSFORMS_MAX; ++i) out.byte(search.transforms[i]);
}

void write_rules(ItemWriter& out, const srule_t* rules, size_t num, bool detection_format) {
  // Each list is preceded by its count so the loader knows how many records follow.
  out.integer(static_cast<long>(num));
  for (size_t i = 0; i < num; ++i) {
    const srule_t& r = rules[i];
    out.integer(r.action);
    out.integer(static_cast<long>(r.sec_action));
    out.integer(r.pause_elapse);
    out.string(r.program_to_exec);
    out.string(r.category);
    out.string(r.subcategory);
    out.integer(r.category_id);
    out.integer(r.group_id);
    out.integer(r.severity);
    out.integer(r.operator_);
    out.integer(static_cast<long>(r.searches_num));
    for (size_t j = 0; j < r.searches_num; ++j) write_search(out, r.searches[j], detection_format);
  }
}

void write_site(ItemWriter& out, const ssite_t& s) {
  // Decided once per site and passed to every search, so all searches in one file share a single
  // layout.
  const bool detection_format = site_uses_detection(s);
  out.bytes("$SMF", 4);
  out.bytes(detection_format ? kDetectionFormat : kBaseFormat, 3);
  out.integer(static_cast<long>(s.flags));
  out.string(s.id);
  out.string(s.display_name);
  out.byte(s.forced_range.byte_range_low);
  out.byte(s.forced_range.byte_range_high);
  out.integer(s.http_status);
  out.string(s.custom_error_page);
  out.string(s.admin_email);
  out.integer(s.max_request_size);
  out.integer(s.max_response_size);
  out.integer(s.syslog.facility);
  out.integer(s.syslog.severity);
  out.integer(static_cast<long>(s.syslog.ip));
  out.integer(s.session_protection.request_count);
  out.integer(s.session_protection.page_interval);
  out.integer(s.session_protection.blocked_time);
  // Three integers the base format keeps as zero.
  out.integer(s.json_body);
  out.integer(s.json_max_depth);
  out.integer(s.json_max_values);
  write_rules(out, s.request_rules, s.request_num, detection_format);
  write_rules(out, s.response_rules, s.response_num, detection_format);
  out.integer(static_cast<long>(s.server_mask_num));
  for (size_t i = 0; i < s.server_mask_num; ++i) {
    out.integer(s.server_mask[i].type);
    out.string(s.server_mask[i].header);
    out.string(s.server_mask[i].value);
  }
}

void write_globals(ItemWriter& out, const ssites_t& m) {
  out.bytes("$GMF", 4);
  // The global profile always carries the base version; nothing in it depends on detection.
  out.bytes(kBaseFormat, 3);
  out.integer(m.use_x_forwarded_for);
  out.integer(m.performance_statistics_enabled);
  out.integer(m.on);
  out.integer(static_cast<long>(m.num_site_list));
  for (size_t i = 0; i < m.num_site_list; ++i) {
    out.string(m.small_list[i].site_id);
    out.integer(m.small_list[i].use_default);
  }
}

// Always returns -1, so callers can return its result directly.
int failure(std::string* error, const std::string& path, const std::string& why) {
  if (error != nullptr) *error = "can't write '" + path + "': " + why;
  return -1;
}

// Runs `body` on a container writer over a temporary file beside `path`,
// then renames the finished file into place.
template <typename Body>
int publish(const std::string& path, std::string* error, Body body) {
  // Copied into a writable buffer because mkstemp replaces the six X characters in place:
  // "site.prof" becomes "site.prof.tmpXXXXXX" before the call.
  std::vector<char> temp(path.begin(), path.end());
  const char suffix[] = ".tmpXXXXXX";
  temp.insert(temp.end(), suffix, suffix + sizeof suffix);  // with the NUL
  int fd = ::mkstemp(temp.data());
  // No temporary file exists yet, so there is nothing to unlink.
  if (fd < 0) return failure(error, path, std::strerror(errno));

  SDF_WRITER writer;
  std::string why;
  if (SDF_Writer_Init(&writer, fd) != 0) {
    why = "out of memory";
  } else {
    ItemWriter out(&writer);
    body(out);
    // Finalizing flushes the pending partial chunk; it is only attempted when every item was
    // written.
    if (out.ok() && SDF_Writer_FinalizeFile(&writer) != 0) out.fail("write failed");
    // A container write failure is reported with the errno text of the failing write; other
    // problems, such as an overlong string, keep their own message.
    if (!out.ok()) why = out.problem() == "write failed" ? std::strerror(errno) : out.problem();
  }
  // Runs on every path, including a failed Init, where the buffer is null.
  SDF_Writer_Cleanup(&writer);
  // The mode is set before the rename, so the file is readable at its final name from the moment
  // it appears there.
  if (why.empty() && ::fchmod(fd, 0644) != 0) why = std::strerror(errno);
  // The data is flushed to disk before the rename publishes it under the final name.
  if (why.empty() && ::fsync(fd) != 0) why = std::strerror(errno);
  // The descriptor is always closed; a close error is reported only when nothing failed earlier.
  if (::close(fd) != 0 && why.empty()) why = std::strerror(errno);
  if (why.empty() && ::rename(temp.data(), path.c_str()) != 0) why = std::strerror(errno);
  if (!why.empty()) {
    ::unlink(temp.data());
    return failure(error, path, why);
  }
  return 0;
}

}  // namespace

int write_global_profile(const std::string& path, const ssites_t& model, std::string* error) {
  // The lambda captures the model by reference; publish calls it before returning.
  return publish(path, error, [&](ItemWriter& out) { write_globals(out, model); });
}

int write_site_profile(const std::string& path, const ssite_t& site, std::string* error) {
  return publish(path, error, [&](ItemWriter& out) { write_site(out, site); });
}

}  // namespace bw
