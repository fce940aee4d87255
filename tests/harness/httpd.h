// A real httpd for integration tests.
//
// Each Httpd owns a temporary ServerRoot and a pair of temporary installation
// roots, writes a self-contained prefork configuration that loads the freshly
// built bw_engine.so, and runs /usr/sbin/apache2 as root with User www-data,
// the way a production server runs. Everything it made is removed again when
// it goes out of scope; the server is stopped by the pid in its PidFile.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bw::test {

struct HttpdOptions {
  int children = 2;            // prefork processes kept running
  bool load_engine = true;     // LoadModule bw_engine.so
  std::string extra_config;    // appended to httpd.conf verbatim
  std::string log_level = "warn";
};

class Httpd {
 public:
  explicit Httpd(HttpdOptions options = {});
  ~Httpd();
  Httpd(const Httpd&) = delete;
  Httpd& operator=(const Httpd&) = delete;

  // Starts the server and waits until it accepts connections. On failure,
  // *why holds the reason (and the error log).
  bool start(std::string* why = nullptr);
  void stop();
  // SIGHUP (restart) or SIGUSR1 (graceful); waits until the port answers.
  bool restart(bool graceful = false);
  bool running() const { return pid_ > 0; }

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& server_root() const { return server_root_; }
  const std::string& docroot() const { return docroot_; }
  const std::string& full_root() const { return full_root_; }  // VELMONT_FULL_ROOT
  const std::string& root() const { return root_; }            // VELMONT_ROOT
  std::string error_log() const;
  // Pids of the server's children (processes whose parent is the server).
  std::vector<int> child_pids() const;

  // Writes a file below the temporary tree (parent folders made, readable by
  // the server's children).
  static void write_file(const std::string& path, std::string_view content, int mode = 0644);

 private:
  static std::string choose_root(const std::string& base);
  void write_config();
  bool wait_for_port(bool open, int timeout_ms) const;

  HttpdOptions options_;
  std::string base_;  // everything below lives here
  std::string server_root_, docroot_, full_root_, root_;
  int port_ = 0;
  int pid_ = 0;
};

// A parsed HTTP/1.x response.
struct HttpResponse {
  int status = 0;                      // 0 when nothing parseable came back
  std::string status_line;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;                    // de-chunked
  std::string raw;                     // every byte received
  bool has_header(std::string_view name) const;
  std::string header(std::string_view name) const;  // first match, case-insensitive
};

using Headers = std::vector<std::pair<std::string, std::string>>;

// Sends raw bytes (split into the given segments, each written separately
// with a short pause between them) and reads until the server closes.
HttpResponse http_raw(int port, const std::vector<std::string>& segments, int timeout_ms = 10000);
HttpResponse http_raw(int port, std::string_view request, int timeout_ms = 10000);

// Builds a request with Host (unless given), Connection: close and, when a
// body is present, Content-Length (unless given).
std::string build_request(std::string_view method, std::string_view target, const Headers& headers = {},
                          std::string_view body = {}, bool add_content_length = true);
HttpResponse http_request(int port, std::string_view method, std::string_view target,
                          const Headers& headers = {}, std::string_view body = {});
inline HttpResponse http_get(int port, std::string_view target, const Headers& headers = {}) {
  return http_request(port, "GET", target, headers);
}

}  // namespace bw::test
