// The store's credentials file; see shared_store_password.h.
#include "engine/protection/shared_store_password.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "engine/protection/shared_store_settings.h"

namespace bw::protection {
namespace {

// Upper bound on the file's size, checked against fstat before reading and also the size of the
// read buffer, so a file that grew after the check is cut off at this many bytes.
constexpr size_t kMaxCredentialsFile = 4096;

// Every message starts with the directive name and the path, and callers pass only descriptions,
// so the file's content never reaches an error text.
std::string problem(const std::string& path, const std::string& what) {
  return std::string(kSharedStoreDirective) + ": password_file '" + path + "' " + what;
}

// Closes the descriptor whatever path the reader leaves by.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  // A failed open stores -1, which is not closed.
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The permissions are checked on the opened file itself, so a file swapped
// between the check and the read cannot slip through.
bool check_owner_and_mode(const struct stat& st, const std::string& path, uid_t owner, std::string* error) {
  if (!S_ISREG(st.st_mode)) {
    *error = problem(path, "is not a regular file");
    return false;
  }
  if (st.st_uid != owner) {
    *error = problem(path, "must belong to uid " + std::to_string(owner) + " (it belongs to uid " +
                               std::to_string(st.st_uid) + ")");
    return false;
  }
  // Any group or other bit refuses the file: mode 0640 gives 040 here and the message shows 0640,
  // while 0600 and 0400 give 0.
  if ((st.st_mode & 077) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *error = problem(path, std::string("is open to group or others (mode ") + mode + "); make it 0600 or 0400");
    return false;
  }
  return true;
}

// Only the text up to the first LF counts, less one trailing CR, and it splits at the first space,
// so "u p w" gives user "u" and password "p w". An empty password, or a leading space that leaves
// the user empty, is refused; *out is written only on success.
bool parse_first_line(std::string text, const std::string& path, StoreCredentials* out, std::string* error) {
  size_t end = text.find('\n');
  if (end != std::string::npos) text.resize(end);
  if (!text.empty() && text.back() == '\r') text.pop_back();
  StoreCredentials credentials;
  size_t space = text.find(' ');
  if (space == std::string::npos) {
    credentials.password = text;
  } else {
    credentials.username = text.substr(0, space);
    credentials.password = text.substr(space + 1);
  }
  if (credentials.password.empty() || (space != std::string::npos && credentials.username.empty())) {
    *error = problem(path, "must hold \"USER PASSWORD\" or \"PASSWORD\" on its first line");
    return false;
  }
  *out = std::move(credentials);
  return true;
}

}  // namespace

bool read_store_credentials(const std::string& path, uid_t owner, StoreCredentials* out, std::string* error) {
  Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0) {
    *error = problem(path, std::string("cannot be opened: ") + std::strerror(errno));
    return false;
  }
  struct stat st {};
  if (::fstat(file.get(), &st) != 0) {
    *error = problem(path, std::string("cannot be examined: ") + std::strerror(errno));
    return false;
  }
  if (!check_owner_and_mode(st, path, owner, error)) return false;
  // Checked after owner and mode, so an oversized file with the wrong owner is reported for its
  // ownership.
  if (st.st_size > static_cast<off_t>(kMaxCredentialsFile)) {
    *error = problem(path, "is larger than " + std::to_string(kMaxCredentialsFile) + " bytes");
    return false;
  }
  // The loop stops at end of file or once the buffer is full, and retries reads cut short by a
  // signal.
  std::string text(kMaxCredentialsFile, '\0');
  size_t length = 0;
  while (length < text.size()) {
    ssize_t n = ::read(file.get(), text.data() + length, text.size() - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = problem(path, std::string("cannot be read: ") + std::strerror(errno));
      return false;
    }
    if (n == 0) break;
    length += static_cast<size_t>(n);
  }
  text.resize(length);
  return parse_first_line(std::move(text), path, out, error);
}

}  // namespace bw::protection
