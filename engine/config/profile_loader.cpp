// Loaders of the global and site profile files (see profile_loader.h).
//
// The record readers store each item in the model the moment it is read, so
// a failure leaves a half-filled record that the release functions can still
// free; the loaders then empty what they were filling and switch it off
// (global: engine off; site: SITE_DISABLED), so a damaged file never
// inspects with half its rules.
#include "engine/config/profile_loader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "engine/config/profile_watch.h"
#include "engine/core/late_binding.h"
#include "engine/detection/transform.h"
#include "engine/core/text_join.h"
#include "engine/core/velmont_paths.h"
#include "engine/inspection/prefilter.h"
#include "engine/inspection/regex_screen.h"

namespace {

constexpr char kGlobalMagic[] = "$GMF";
constexpr char kSiteMagic[] = "$SMF";
constexpr char kVersion[] = "100";
// Site profiles may also carry the format that adds detectors,
// transformations and JSON reading (see profile_writer.cpp).
constexpr char kDetectionVersion[] = "101";
constexpr size_t kMagicSize = 4;
constexpr size_t kVersionSize = 3;

// Identity of one version of a file. The loaders answer in whole seconds;
// the inode and the nanoseconds also catch a file replaced again within the
// same second, which seconds alone would hide until its next change.
struct FileStamp {
  dev_t dev = 0;
  ino_t ino = 0;
  timespec mtim{};

  explicit FileStamp(const struct stat& st) : dev(st.st_dev), ino(st.st_ino), mtim(st.st_mtim) {}
  FileStamp() = default;
  bool operator==(const FileStamp& o) const {
    return dev == o.dev && ino == o.ino && mtim.tv_sec == o.mtim.tv_sec && mtim.tv_nsec == o.mtim.tv_nsec;
  }
};

// Which file version a slot (or the site list) was last filled from.
// `mark` is when the file was last examined: while the watch says nothing
// changed since then, the file need not be examined again.
struct LoadRecord {
  bool valid = false;
  std::string path;
  FileStamp stamp;
  bw::config::WatchMark mark;

  bool holds(const char* file, const FileStamp& now) const { return valid && path == file && stamp == now; }
  bool unchanged(const char* file) const {
    return valid && bw::config::profile_folders_unchanged_since(mark) && path == file;
  }
  time_t mtime() const { return stamp.mtim.tv_sec; }
  void set(const char* file, const FileStamp& now, const bw::config::WatchMark& examined) {
    valid = true;
    path = file;
    stamp = now;
    mark = examined;
  }
};

// A file version the loader refused, with the answer it gave. Every request
// examines the file again, but the same version is not reopened or
// reported again: a damaged or unreadable profile would otherwise put one
// message per request into the error log. Any change to the file (content,
// replacement, permissions: the inode change time) ends the refusal. A
// child does not inherit its parent's refusals: each process reports once.
struct Refusal {
  bool valid = false;
  pid_t pid = 0;
  std::string path;
  FileStamp stamp;
  timespec ctim{};
  off_t size = 0;
  time_t result = -1;

  bool same(const char* file, const struct stat& st) const {
    return valid && pid == ::getpid() && path == file && stamp == FileStamp(st) && ctim.tv_sec == st.st_ctim.tv_sec &&
           ctim.tv_nsec == st.st_ctim.tv_nsec && size == st.st_size;
  }
  time_t set(const char* file, const struct stat& st, time_t answer) {
    valid = true;
    pid = ::getpid();
    path = file;
    stamp = FileStamp(st);
    ctim = st.st_ctim;
    size = st.st_size;
    result = answer;
    return answer;
  }
};

// Slot 0 (the default-profile slot) and slot 1. Both compare the path too:
// slot 0 also holds the files of sites served from it, and two files written
// in the same second must not pass for one another.
LoadRecord dsp;
LoadRecord other_site;
LoadRecord globals_read;
Refusal dsp_refused;
Refusal other_site_refused;
Refusal globals_refused;
// Files whose last examination failed in process `unexaminable_pid`:
// reported when they start failing.
std::set<std::string> unexaminable;
pid_t unexaminable_pid = 0;

void report(const char* format, ...) __attribute__((format(printf, 1, 2)));
void report(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
}

// Owns the descriptor and the reader of one profile file.
class ProfileFile {
 public:
  ~ProfileFile() {
    if (reader_started_) SDF_Reader_Cleanup(&reader_);
    if (fd_ >= 0) ::close(fd_);
  }
  bool open(const char* path) {
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd_ >= 0;
  }
  bool start_reader() {
    reader_started_ = true;
    return SDF_Reader_Init(&reader_, fd_) == 0;
  }
  SDF_READER* reader() { return &reader_; }

 private:
  int fd_ = -1;
  bool reader_started_ = false;
  SDF_READER reader_{};
};

// Whether the site file being read has the detection format's fields.
bool detection_format = false;

// Steps shared by both loaders before anything is read: start the reader,
// check magic and version. Reports and returns false on any failure.
bool check_header(ProfileFile& pf, const char* path, const char* magic) {
  if (!pf.start_reader()) {
    report("SDF_Reader_Init failed for file '%s'\n", path);
    return false;
  }
  char found_magic[kMagicSize + 1] = {};
  if (SDF_Reader_ReadNBytes(pf.reader(), found_magic, kMagicSize) != 0) {
    report("Can't read magic number from file '%s' or file corrupted\n", path);
    return false;
  }
  if (std::memcmp(found_magic, magic, kMagicSize) != 0) {
    report("File '%s' should be '%s', instead of '%s'\n", path, magic, found_magic);
    return false;
  }
  char found_version[kVersionSize + 1] = {};
  if (SDF_Reader_ReadNBytes(pf.reader(), found_version, kVersionSize) != 0) {
    report("Can't read version from file '%s'\n", path);
    return false;
  }
  detection_format = std::strcmp(magic, kSiteMagic) == 0 && std::memcmp(found_version, kDetectionVersion, kVersionSize) == 0;
  if (std::memcmp(found_version, kVersion, kVersionSize) != 0 && !detection_format) {
    report("File '%s' (%s) should be version '%s' instead of '%s'\n", path, magic, kVersion,
           found_version);
    return false;
  }
  return true;
}

// stat() with the documented message; false when the file can't be examined.
bool examine(const char* path, struct stat* st) {
  if (::stat(path, st) != 0) {
    const int error = errno;
    if (unexaminable_pid != ::getpid()) {
      unexaminable.clear();
      unexaminable_pid = ::getpid();
    }
    if (unexaminable.insert(path).second) report("Error: Can't stat '%s'.[%s] \n", path, std::strerror(error));
    return false;
  }
  if (!unexaminable.empty()) unexaminable.erase(path);
  return true;
}

bool open_profile(ProfileFile& pf, const char* path) {
  if (pf.open(path)) return true;
  report("Error: Can't open '%s'.[%s] \n", path, std::strerror(errno));
  return false;
}

int read_int(SDF_READER* sdf, int* out) { return SDF_Reader_ReadInt(sdf, out); }

// Integers that the file stores as signed 32 bits and the model widens.
int read_sign_extended(SDF_READER* sdf, DWORD* out) {
  int value = 0;
  if (SDF_Reader_ReadInt(sdf, &value) != 0) return -1;
  *out = static_cast<DWORD>(static_cast<long>(value));
  return 0;
}

int read_uint(SDF_READER* sdf, unsigned int* out) {
  int value = 0;
  if (SDF_Reader_ReadInt(sdf, &value) != 0) return -1;
  *out = static_cast<unsigned int>(value);
  return 0;
}

int read_string(SDF_READER* sdf, char** out) {
  int length = 0;
  return SDF_Reader_ReadString(sdf, out, &length);
}

template <typename Enum>
int read_enum(SDF_READER* sdf, Enum* out) {
  int value = 0;
  if (SDF_Reader_ReadInt(sdf, &value) != 0) return -1;
  *out = static_cast<Enum>(value);
  return 0;
}

int read_byte(SDF_READER* sdf, int* out) {
  unsigned char value = 0;
  if (SDF_Reader_ReadNBytes(sdf, &value, 1) != 0) return -1;
  *out = value;
  return 0;
}

// Every record takes at least two integers of the file, so a count beyond
// what the file could hold is refused before it turns into an allocation of
// many gigabytes.
constexpr size_t kMinRecordBytes = 8;

bool count_fits(SDF_READER* sdf, size_t count) {
  struct stat st;
  return ::fstat(sdf->fd, &st) == 0 && count <= static_cast<size_t>(st.st_size) / kMinRecordBytes;
}

// Reads a record count and allocates that many zeroed records; the array
// and count are stored at once so a later failure still frees them.
template <typename Record>
int read_array(SDF_READER* sdf, Record** array, size_t* count, int* num) {
  if (SDF_Reader_ReadInt(sdf, num) != 0 || *num < 0) return -1;
  if (!count_fits(sdf, static_cast<size_t>(*num))) return -1;
  if (*num == 0) return 0;
  *array = static_cast<Record*>(std::calloc(static_cast<size_t>(*num), sizeof(Record)));
  if (*array == nullptr) return -1;
  *count = static_cast<size_t>(*num);
  return 0;
}

int read_rule(srule_t* rule, SDF_READER* sdf) {
  int searches = 0;
  if (read_enum(sdf, &rule->action) != 0 || read_sign_extended(sdf, &rule->sec_action) != 0 ||
      read_uint(sdf, &rule->pause_elapse) != 0 || read_string(sdf, &rule->program_to_exec) != 0 ||
      read_string(sdf, &rule->category) != 0 || read_string(sdf, &rule->subcategory) != 0 ||
      read_uint(sdf, &rule->category_id) != 0 || read_int(sdf, &rule->group_id) != 0 ||
      read_uint(sdf, &rule->severity) != 0 || read_enum(sdf, &rule->operator_) != 0 ||
      read_array(sdf, &rule->searches, &rule->searches_num, &searches) != 0)
    return -1;
  return loadsearch(rule->searches, searches, sdf);
}

// A pattern that does not compile stays in the search with compiled_ok 0:
// the rule then never fires, and the rest of the profile still loads.
void compile_pattern(ssearch_t* search) {
  if (search->pattern == nullptr) return;
  search->compiled_ok =
      regcomp_velmont(&search->compiled, search->pattern, REG_EXTENDED | REG_ICASE) == 0 ? 1 : 0;
}

// A detector or transformation this engine does not know makes the search
// never fire, like a pattern that does not compile.
int read_detection_fields(ssearch_t* search, SDF_READER* sdf) {
  int count = 0;
  if (read_int(sdf, &search->detector) != 0 || read_int(sdf, &count) != 0) return -1;
  if (count < 0 || count > SEARCH_TRANSFORMS_MAX) return -1;
  search->transform_num = static_cast<unsigned char>(count);
  bool known = search->detector >= DETECTOR_NONE && search->detector <= DETECTOR_LAST;
  for (int i = 0; i < count; ++i) {
    int code = 0;
    if (read_byte(sdf, &code) != 0) return -1;
    search->transforms[i] = static_cast<unsigned char>(code);
    known = known && bw::detection::transform_from_code(code).has_value();
  }
  if (search->detector != DETECTOR_NONE) {
    // A detector search carries no pattern.
    if (search->compiled_ok == 1) regfree_velmont(&search->compiled);
    search->compiled_ok = known && search->pattern == nullptr ? 1 : 0;
  } else if (!known) {
    if (search->compiled_ok == 1) regfree_velmont(&search->compiled);
    search->compiled_ok = 0;
  }
  return 0;
}

int read_search(ssearch_t* search, SDF_READER* sdf) {
  if (read_string(sdf, &search->pattern) != 0) return -1;
  compile_pattern(search);
  if (read_int(sdf, &search->inverse) != 0) return -1;
  search->location = static_cast<location_t*>(std::calloc(1, sizeof(location_t)));
  if (search->location == nullptr) return -1;
  search->location_num = 1;
  if (read_int(sdf, &search->location[0].location_id) != 0 ||
      read_string(sdf, &search->location[0].location_name) != 0)
    return -1;
  return detection_format ? read_detection_fields(search, sdf) : 0;
}

int read_site_settings(ssite_t* site, SDF_READER* sdf) {
  if (read_sign_extended(sdf, &site->flags) != 0 || read_string(sdf, &site->id) != 0 ||
      read_string(sdf, &site->display_name) != 0 ||
      read_byte(sdf, &site->forced_range.byte_range_low) != 0 ||
      read_byte(sdf, &site->forced_range.byte_range_high) != 0)
    return -1;
  set_byte_range(site, site->forced_range.byte_range_low, site->forced_range.byte_range_high);
  if (read_uint(sdf, &site->http_status) != 0 || read_string(sdf, &site->custom_error_page) != 0 ||
      read_string(sdf, &site->admin_email) != 0 || read_int(sdf, &site->max_request_size) != 0 ||
      read_int(sdf, &site->max_response_size) != 0 || read_int(sdf, &site->syslog.facility) != 0 ||
      read_int(sdf, &site->syslog.severity) != 0 || read_sign_extended(sdf, &site->syslog.ip) != 0 ||
      read_int(sdf, &site->session_protection.request_count) != 0 ||
      read_int(sdf, &site->session_protection.page_interval) != 0 ||
      read_int(sdf, &site->session_protection.blocked_time) != 0)
    return -1;
  // The base format keeps these three as zero; the detection format reads
  // JSON bodies with them.
  int json[3] = {};
  for (int& value : json)
    if (read_int(sdf, &value) != 0) return -1;
  if (detection_format) {
    site->json_body = json[0];
    site->json_max_depth = json[1];
    site->json_max_values = json[2];
  }
  return 0;
}

int read_site_list(ssites_t* model, SDF_READER* sdf) {
  int count = 0;
  if (read_int(sdf, &model->use_x_forwarded_for) != 0 ||
      read_int(sdf, &model->performance_statistics_enabled) != 0 || read_int(sdf, &model->on) != 0 ||
      read_int(sdf, &count) != 0)
    return -1;
  size_t n = static_cast<uint32_t>(count);  // the entry count is unsigned
  if (n == 0) return 0;
  if (!count_fits(sdf, n)) return -1;
  model->small_list = static_cast<ssite_list_t*>(std::calloc(n, sizeof(ssite_list_t)));
  if (model->small_list == nullptr) return -1;
  model->num_site_list = n;
  for (size_t i = 0; i < n; ++i) {
    if (read_string(sdf, &model->small_list[i].site_id) != 0 ||
        read_int(sdf, &model->small_list[i].use_default) != 0)
      return -1;
  }
  return 0;
}

}  // namespace

extern "C" {

time_t load_globals(ssites_t* site_list, const char* file, time_t last_refresh) {
  if (globals_read.unchanged(file) && globals_read.mtime() == last_refresh) return last_refresh;
  const bw::config::WatchMark mark = bw::config::profile_watch_mark();
  struct stat st;
  if (!examine(file, &st)) return -2;
  const time_t mtime = st.st_mtime;
  const FileStamp now(st);
  // The caller's record is seconds; a same-second replacement of the file
  // this process read last is still a change.
  bool replaced = globals_read.valid && globals_read.path == file && !(globals_read.stamp == now);
  if (mtime == last_refresh && !replaced) {
    if (globals_read.holds(file, now)) globals_read.mark = mark;
    return mtime;
  }
  if (globals_refused.same(file, st)) return globals_refused.result;
  ProfileFile pf;
  if (!open_profile(pf, file)) return globals_refused.set(file, st, -1);
  globals_refused.valid = false;
  globals_read.set(file, now, mark);
  // A refused header keeps the old model and still answers the file's time:
  // the file is not read again until it changes.
  if (!check_header(pf, file, kGlobalMagic)) return mtime;

  free_small_list(site_list);
  if (read_site_list(site_list, pf.reader()) != 0) {
    report("BW: Failed to load '%s' file.\n", file);
    free_small_list(site_list);
    site_list->on = 0;
  }
  return mtime;
}

time_t load_smf(ssites_t* site_list, const char* file, int is_dsp) {
  if (site_list->sites == nullptr || site_list->num_site < bw::SITE_SLOT_COUNT) return -1;  // slots not set up
  LoadRecord& record = is_dsp ? dsp : other_site;
  if (record.unchanged(file)) return record.mtime();
  const bw::config::WatchMark mark = bw::config::profile_watch_mark();
  struct stat st;
  if (!examine(file, &st)) return -2;
  const time_t mtime = st.st_mtime;
  const FileStamp now(st);
  if (record.holds(file, now)) {
    record.mark = mark;
    return mtime;
  }
  Refusal& refused = is_dsp ? dsp_refused : other_site_refused;
  if (refused.same(file, st)) return refused.result;
  ProfileFile pf;
  if (!open_profile(pf, file)) return refused.set(file, st, -1);
  // A refused header leaves the slot as it was and the record unchanged, so
  // the file is examined again on the next call. When the slot holds an
  // earlier version of this very file, that version stays in force (a
  // damaged file must not switch protection off); when it holds another
  // site's profile, the request goes uninspected.
  if (!check_header(pf, file, kSiteMagic)) {
    const bool earlier_version_in_force = record.valid && record.path == file;
    return refused.set(file, st, earlier_version_in_force ? mtime : -1);
  }
  refused.valid = false;

  ssite_t* slot = &site_list->sites[is_dsp ? 0 : 1];
  free_site(slot);
  if (loadsite(slot, pf.reader()) != 0) {
    report("Failed to load '%s' file.\n", file);
    free_site(slot);
    slot->flags = SITE_DISABLED;
  } else {
    bw::prefilter::attach(slot);
    bw::inspection::attach_regex_screens(slot);
  }
  if (is_dsp) slot->flags |= SITE_DEFAULT_PROFILE;
  record.set(file, now, mark);
  return mtime;
}

char* get_smf_path(const char* host) {
  static char path[SMF_PATH_SIZE];
  bw::join_into(path, sizeof path, {bw::velmont_full_root(), "/etc/smf/", host != nullptr ? host : "0", ".smf"});
  return path;
}

int loadsite(ssite_t* site, SDF_READER* sdf) {
  int num = 0;
  if (read_site_settings(site, sdf) != 0) return -1;
  if (read_array(sdf, &site->request_rules, &site->request_num, &num) != 0 ||
      loadrules(site->request_rules, num, sdf) != 0)
    return -1;
  if (read_array(sdf, &site->response_rules, &site->response_num, &num) != 0 ||
      loadrules(site->response_rules, num, sdf) != 0)
    return -1;
  if (read_array(sdf, &site->server_mask, &site->server_mask_num, &num) != 0 ||
      loadmask(site->server_mask, num, sdf) != 0)
    return -1;
  return 0;
}

int loadrules(srule_t* rules, int num, SDF_READER* sdf) {
  for (int i = 0; i < num; ++i) {
    rules[i].rule_id = static_cast<unsigned int>(i);
    if (read_rule(&rules[i], sdf) != 0) return -1;
  }
  return 0;
}

int loadsearch(ssearch_t* searches, int num, SDF_READER* sdf) {
  for (int i = 0; i < num; ++i)
    if (read_search(&searches[i], sdf) != 0) return -1;
  return 0;
}

int loadmask(sserver_mask_t* mask, int num, SDF_READER* sdf) {
  for (int i = 0; i < num; ++i) {
    if (read_enum(sdf, &mask[i].type) != 0 || read_string(sdf, &mask[i].header) != 0 ||
        read_string(sdf, &mask[i].value) != 0)
      return -1;
  }
  return 0;
}

}  // extern "C"

namespace bw {

void reset_profile_loader_state() {
  dsp = LoadRecord{};
  other_site = LoadRecord{};
  globals_read = LoadRecord{};
  dsp_refused = Refusal{};
  other_site_refused = Refusal{};
  globals_refused = Refusal{};
  unexaminable.clear();
}

}  // namespace bw
