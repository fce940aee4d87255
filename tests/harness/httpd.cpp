/*
 * Runs a real prefork httpd for tests and talks HTTP to it over loopback. The constructor builds a
 * temporary tree (server root with docroot, a full root, and a root chosen so its IPC key is
 * unused), writes a test page and a shell CGI that echoes the body, and picks a free port. start
 * writes httpd.conf, launches the binary with the two VELMONT_* roots in its environment, and
 * waits for the pid file and the port; stop and restart signal that pid. The destructor stops the
 * server, removes the shared memory and semaphore keyed on the root, and deletes the tree unless
 * BW_KEEP_HTTPD is set. The free functions build raw requests, send them in segments, and parse
 * what comes back into HttpResponse, de-chunking the body.
 */
#include "tests/harness/httpd.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <grp.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Run with -f and -k start by the forked launcher in start(); if exec fails, the child exits with
// 127.
const char* const kApacheBinary = "/usr/sbin/apache2";

// Both results are ignored: mkdir fails harmlessly when the directory exists, and chmod then sets
// the exact mode, which mkdir alone would have narrowed by the umask.
void make_dir(const std::string& path, int mode = 0755) {
  ::mkdir(path.c_str(), mode);
  ::chmod(path.c_str(), mode);
}

// Hands a path to the account the configuration runs children under (User www-data) so they can
// write there; if that account does not exist, nothing changes.
void give_to_server_user(const std::string& path) {
  if (const passwd* user = ::getpwnam("www-data")) {
    if (::chown(path.c_str(), user->pw_uid, user->pw_gid) != 0) { /* tests report what fails later */ }
  }
}

// Binding to port 0 on loopback makes the kernel pick a port, which getsockname reads back; the
// socket is then closed so httpd can bind that port. Returns 0 when bind or getsockname fails.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  socklen_t len = sizeof addr;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(addr.sin_port);
  }
  ::close(fd);
  return port;
}

// Returns a connected descriptor the caller must close, or -1 when nothing accepts; wait_for_port
// uses it as a probe and http_raw to send requests.
int connect_loopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// A missing or unreadable file gives an empty string, which start() takes to mean the pid file is
// not written yet.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// nftw callback: with FTW_DEPTH, entries arrive children first, so remove() finds each directory
// already empty; a nonzero return stops the walk.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

// ASCII case-insensitive equality, used for header names and for the chunked check.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return std::tolower(x) == std::tolower(y); });
}

// Each chunk is a hex size line, CRLF, that many bytes and a CRLF, which pos += size + 2 steps
// over. For "3\r\nabc\r\n0\r\n\r\n" it appends "abc", then stops at the zero size; trailers are
// ignored, strtoul stops before any ";extension", and a size line without CRLF ends decoding with
// what was collected.
std::string dechunk(std::string_view body) {
  std::string out;
  size_t pos = 0;
  while (pos < body.size()) {
    size_t eol = body.find("\r\n", pos);
    if (eol == std::string_view::npos) break;
    size_t size = std::strtoul(std::string(body.substr(pos, eol - pos)).c_str(), nullptr, 16);
    pos = eol + 2;
    if (size == 0) break;
    out.append(body.substr(pos, size));
    pos += size + 2;
  }
  return out;
}

// Splits raw at the first blank line; without one, only raw is set and status stays 0.
HttpResponse parse_response(std::string raw) {
  HttpResponse response;
  response.raw = std::move(raw);
  size_t head_end = response.raw.find("\r\n\r\n");
  if (head_end == std::string::npos) return response;
  std::string_view head(response.raw.data(), head_end);
  size_t eol = head.find("\r\n");
  response.status_line = std::string(head.substr(0, eol));
  // The code starts 9 characters in, after "HTTP/1.1 ": "HTTP/1.1 200 OK" gives 200. A status line
  // of 12 characters or fewer leaves status at 0.
  if (response.status_line.size() > 12) response.status = std::atoi(response.status_line.c_str() + 9);
  // Header lines are kept in arrival order, so header() returns the first of duplicates; leading
  // spaces of a value are dropped, trailing ones kept.
  while (eol != std::string_view::npos) {
    size_t start = eol + 2;
    eol = head.find("\r\n", start);
    // The last line has no CRLF inside head, so it runs to the end and eol becomes npos, ending
    // the loop after it.
    std::string_view line = head.substr(start, eol == std::string_view::npos ? std::string_view::npos : eol - start);
    size_t colon = line.find(':');
    // A line without a colon is skipped; eol has already moved on, so the loop still advances.
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    response.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  std::string_view body(response.raw);
  body.remove_prefix(head_end + 4);
  // Only a chunked Transfer-Encoding is decoded; otherwise the body is every byte after the blank
  // line, whatever Content-Length says.
  response.body = iequals(response.header("Transfer-Encoding"), "chunked") ? dechunk(body) : std::string(body);
  return response;
}

}  // namespace

Httpd::Httpd(HttpdOptions options) : options_(std::move(options)) {
  // mkdtemp creates the directory with mode 0700; chmod opens it so the www-data children can
  // reach the paths below it.
  char pattern[] = "/tmp/bw-httpd-XXXXXX";
  base_ = ::mkdtemp(pattern);
  ::chmod(base_.c_str(), 0755);
  server_root_ = base_ + "/server";
  docroot_ = server_root_ + "/htdocs";
  full_root_ = base_ + "/full";
  // Needs base_ to exist already, since candidate roots are created and given to ftok.
  root_ = choose_root(base_);
  // Parents are listed before their children because make_dir creates only one level.
  for (const std::string& dir : {server_root_, server_root_ + "/run", docroot_, full_root_, full_root_ + "/etc",
                                 full_root_ + "/etc/smf", full_root_ + "/etc/.html", full_root_ + "/log",
                                 root_ + "/etc", root_ + "/log", root_ + "/contrib"}) {
    make_dir(dir);
  }
  // Only the two log folders belong to the server user; the rest stays with the test process and
  // is readable through mode 0755.
  give_to_server_user(full_root_ + "/log");
  give_to_server_user(root_ + "/log");
  if (::symlink(BW_SYSTEM_LIBXML2, (root_ + "/contrib/libXML2.so.2").c_str()) != 0) { /* reported by the tests that need it */ }
  // The harness test looks for this sentence in the page.
  write_file(docroot_ + "/index.html", "<html><body>hello from the test site</body></html>\n");
  // Echoes the request body byte for byte; the method and the length the
  // handler saw come back as headers.
  write_file(docroot_ + "/echo.cgi",
             "#!/bin/sh\n"
             "printf 'Content-Type: application/octet-stream\\r\\nX-Echo-Method: %s\\r\\n"
             "X-Echo-Length: %s\\r\\n\\r\\n' \"$REQUEST_METHOD\" \"$CONTENT_LENGTH\"\n"
             "exec cat\n",
             0755);
  // Fixed at construction, so the port stays the same across stop, start and restart.
  port_ = free_port();
}

namespace {

// A root counts as in use when ftok cannot derive a key, or when a shared memory segment or
// semaphore set already exists under it; the project id is the same as in remove_client_table.
bool client_table_key_in_use(const std::string& root) {
  const key_t key = ::ftok(root.c_str(), 7815);
  return key == -1 || ::shmget(key, 0, 0) != -1 || ::semget(key, 0, 0) != -1;
}

}  // namespace

// The client table's key comes from the root's inode number, whose low bits
// repeat: a segment left by a server killed elsewhere may carry the key of
// a new root and would be taken for this server's own. Such a root is
// passed over for another.
std::string Httpd::choose_root(const std::string& base) {
  std::string root = base + "/root";
  make_dir(root);
  // Tries root1 through root63 after root; if all are in use, root63 is returned anyway. Rejected
  // directories stay on disk and go with base_.
  for (int n = 1; n < 64 && client_table_key_in_use(root); ++n) {
    root = base + "/root" + std::to_string(n);
    make_dir(root);
  }
  return root;
}

namespace {

// The engine keys its client table (and the semaphore guarding it) on the
// VELMONT_ROOT path; remove both so test runs do not pile up segments.
void remove_client_table(const std::string& root) {
  // ftok fails once the path is gone, so this must run before the tree is deleted; on failure
  // nothing can be found and nothing is removed.
  key_t key = ::ftok(root.c_str(), 7815);
  if (key == -1) return;
  int shm = ::shmget(key, 0, 0);
  if (shm != -1) ::shmctl(shm, IPC_RMID, nullptr);
  int sem = ::semget(key, 0, 0);
  if (sem != -1) ::semctl(sem, 0, IPC_RMID);
}

}  // namespace

// Order matters: stop the server, remove the IPC objects while root_ still exists for ftok, then
// delete the files.
Httpd::~Httpd() {
  stop();
  remove_client_table(root_);
  // Setting BW_KEEP_HTTPD to any value leaves the tree in place for inspection.
  if (std::getenv("BW_KEEP_HTTPD") == nullptr && !base_.empty()) {
    ::nftw(base_.c_str(), remove_entry, 16, FTW_DEPTH | FTW_PHYS);
  }
}

// Makes parents by calling mkdir on each prefix ending before a slash, skipping the leading one:
// for "/tmp/x/a/b.txt" it tries /tmp, /tmp/x, /tmp/x/a, and existing ones just fail. The file is
// truncated and written as bytes, then given the requested mode regardless of umask.
void Httpd::write_file(const std::string& path, std::string_view content, int mode) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0755);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  out.close();
  ::chmod(path.c_str(), static_cast<mode_t>(mode));
}

// All prefork counts equal max(1, children), so the server keeps that many children;
// MaxConnectionsPerChild 0 means they are not replaced after a number of connections.
void Httpd::write_config() {
  const std::string modules = BW_APACHE_MODULE_DIR;
  const int n = std::max(1, options_.children);
  std::ostringstream conf;
  conf << "ServerRoot \"" << server_root_ << "\"\n"
       << "ServerName 127.0.0.1\n"
       << "Listen 127.0.0.1:" << port_ << "\n"
       << "PidFile \"" << server_root_ << "/httpd.pid\"\n"
       << "DefaultRuntimeDir \"" << server_root_ << "/run\"\n"
       << "ErrorLog \"" << server_root_ << "/error.log\"\n"
       << "LogLevel " << options_.log_level << "\n"
       << "LoadModule mpm_prefork_module " << modules << "/mod_mpm_prefork.so\n"
       << "LoadModule authz_core_module " << modules << "/mod_authz_core.so\n"
       << "LoadModule mime_module " << modules << "/mod_mime.so\n"
       << "LoadModule alias_module " << modules << "/mod_alias.so\n"
       << "LoadModule cgi_module " << modules << "/mod_cgi.so\n";
  // Without load_engine, the rest of the configuration is the same.
  if (options_.load_engine) conf << "LoadModule Brakewell_module " << BW_ENGINE_MODULE_PATH << "\n";
  // extra_config comes last, after the docroot section and the /echo ScriptAlias that maps to
  // echo.cgi.
  conf << "User www-data\nGroup www-data\n"
       << "StartServers " << n << "\nMinSpareServers " << n << "\nMaxSpareServers " << n << "\n"
       << "ServerLimit " << n << "\nMaxRequestWorkers " << n << "\nMaxConnectionsPerChild 0\n"
       << "Timeout 20\n"
       << "TypesConfig /etc/mime.types\n"
       << "DocumentRoot \"" << docroot_ << "\"\n"
       << "<Directory \"" << docroot_ << "\">\n  Options +ExecCGI\n  Require all granted\n</Directory>\n"
       << "ScriptAlias /echo \"" << docroot_ << "/echo.cgi\"\n"
       << options_.extra_config << "\n";
  write_file(server_root_ + "/httpd.conf", conf.str());
}

// Probes by connecting every 20 ms until the port's state matches open (accepting for true,
// refusing for false) or timeout_ms passes; a successful probe connection is closed at once.
bool Httpd::wait_for_port(bool open, int timeout_ms) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = connect_loopback(port_);
    if (fd >= 0) ::close(fd);
    if ((fd >= 0) == open) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool Httpd::start(std::string* why) {
  write_config();
  ::unlink((server_root_ + "/httpd.pid").c_str());
  // The child sets the two roots in its own environment, so only the server inherits them;
  // _exit(127) ends a failed exec without running the test process's exit handlers.
  pid_t launcher = ::fork();
  if (launcher == 0) {
    ::setenv("VELMONT_FULL_ROOT", full_root_.c_str(), 1);
    ::setenv("VELMONT_ROOT", root_.c_str(), 1);
    std::string conf = server_root_ + "/httpd.conf";
    ::execl(kApacheBinary, kApacheBinary, "-f", conf.c_str(), "-k", "start", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(launcher, &status, 0);
  // "-k start" exits 0 even when start-up fails later: trust the pid file
  // and the port, not the exit code.
  auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    // Polls for up to 10 s; pid_ stays 0 if the pid file never gets any text.
    std::string pid_text = read_file(server_root_ + "/httpd.pid");
    if (!pid_text.empty()) {
      pid_ = std::atoi(pid_text.c_str());
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  // Success needs both a pid and a listener within another 10 s.
  if (pid_ > 0 && wait_for_port(true, 10000)) return true;
  if (why) *why = "httpd did not start (launcher status " + std::to_string(status) + "); error log:\n" + error_log();
  // Signals whatever pid was read, so a half-started server does not outlive the failed call; with
  // no pid, stop does nothing.
  stop();
  return false;
}

// Sends SIGTERM, polls kill(pid, 0) for up to 15 s, then SIGKILLs a server still present. It waits
// for the port to refuse so the next start or test finds it closed, and resetting pid_ makes a
// second call a no-op.
void Httpd::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (::kill(pid_, 0) == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (::kill(pid_, 0) == 0) ::kill(pid_, SIGKILL);
  wait_for_port(false, 5000);
  pid_ = 0;
}

// Returns false when not running, or when no new "resuming" line appears within 15 s.
bool Httpd::restart(bool graceful) {
  if (pid_ <= 0) return false;
  // The listening socket stays open across a restart, so the port says
  // nothing; the parent logs this line once it has read its configuration
  // again and new children are on their way.
  const std::string_view resumed = "resuming normal operations";
  // Counts every occurrence in the whole log, so an earlier restart's line cannot satisfy this
  // one: the count must rise above before.
  auto count_resumed = [&] {
    const std::string log = error_log();
    size_t n = 0;
    for (size_t at = log.find(resumed); at != std::string::npos; at = log.find(resumed, at + 1)) ++n;
    return n;
  };
  const size_t before = count_resumed();
  ::kill(pid_, graceful ? SIGUSR1 : SIGHUP);
  auto deadline = std::chrono::steady_clock::now() + 15s;
  while (count_resumed() == before) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  std::this_thread::sleep_for(200ms);  // let the new children start accepting
  return wait_for_port(true, 10000);
}

std::string Httpd::error_log() const { return read_file(server_root_ + "/error.log"); }

// Keeps the numeric /proc entries whose parent pid equals pid_. The state and parent pid follow
// the last ')', because the command name in parentheses may itself hold spaces or ')'. A process
// that exits mid-scan gives an empty stat and is skipped.
std::vector<int> Httpd::child_pids() const {
  std::vector<int> children;
  DIR* proc = ::opendir("/proc");
  if (proc == nullptr) return children;
  while (dirent* entry = ::readdir(proc)) {
    int candidate = std::atoi(entry->d_name);
    if (candidate <= 0) continue;
    std::string stat = read_file(std::string("/proc/") + entry->d_name + "/stat");
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    int ppid = 0;
    char state = 0;
    if (std::sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 && ppid == pid_) {
      children.push_back(candidate);
    }
  }
  ::closedir(proc);
  return children;
}

bool HttpResponse::has_header(std::string_view name) const {
  return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
}

// An absent header and an empty value both give ""; has_header tells them apart.
std::string HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (iequals(h.first, name)) return h.second;
  }
  return {};
}

// Sends each segment in full with 20 ms pauses between segments, then reads until the peer closes,
// a read fails, or timeout_ms runs out. A failed connect returns an empty response with status 0.
HttpResponse http_raw(int port, const std::vector<std::string>& segments, int timeout_ms) {
  int fd = connect_loopback(port);
  if (fd < 0) return {};
  // Disables Nagle's algorithm so a short segment goes out at once instead of being merged with
  // the next.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  for (size_t i = 0; i < segments.size(); ++i) {
    const std::string& segment = segments[i];
    for (size_t sent = 0; sent < segment.size();) {
      // MSG_NOSIGNAL makes a closed connection an error return instead of SIGPIPE; on error the
      // rest of that segment is dropped.
      ssize_t n = ::send(fd, segment.data() + sent, segment.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    if (i + 1 < segments.size()) std::this_thread::sleep_for(20ms);
  }
  std::string raw;
  char buffer[65536];
  // The deadline covers the whole read, not each recv; poll waits only for the time left.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd wait{fd, POLLIN, 0};
    if (::poll(&wait, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return parse_response(std::move(raw));
}

HttpResponse http_raw(int port, std::string_view request, int timeout_ms) {
  return http_raw(port, std::vector<std::string>{std::string(request)}, timeout_ms);
}

// Caller headers go out in their order between Host and Connection, and names are matched
// case-insensitively. Content-Length is added only for a non-empty body when add_content_length is
// set, so the 8-byte echo body gets "Content-Length: 8" and an empty body gets none.
std::string build_request(std::string_view method, std::string_view target, const Headers& headers,
                          std::string_view body, bool add_content_length) {
  auto given = [&](std::string_view name) {
    return std::any_of(headers.begin(), headers.end(), [&](const auto& h) { return iequals(h.first, name); });
  };
  std::string request;
  request.append(method).append(" ").append(target).append(" HTTP/1.1\r\n");
  if (!given("Host")) request += "Host: 127.0.0.1\r\n";
  for (const auto& [name, value] : headers) request.append(name).append(": ").append(value).append("\r\n");
  if (!given("Connection")) request += "Connection: close\r\n";
  if (add_content_length && !body.empty() && !given("Content-Length")) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n";
  request.append(body);
  return request;
}

HttpResponse http_request(int port, std::string_view method, std::string_view target, const Headers& headers,
                          std::string_view body) {
  return http_raw(port, build_request(method, target, headers, body));
}

}  // namespace bw::test
