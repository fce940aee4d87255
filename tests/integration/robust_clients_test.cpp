// Hostile clients against a real prefork server: one that declares a body
// and stalls, one that sends a 1 MiB header line. Neither may take a child
// down or out of service for longer than the server's Timeout, and neither
// may leave more than one line per request in the error log.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "robust_support.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;
constexpr int kChildren = 2;
constexpr int kTimeoutSeconds = 2;

// A connection that sends what it is told and keeps quiet otherwise.
class StalledClient {
 public:
  StalledClient(int port, const std::string& first_bytes) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        write(fd_, first_bytes.data(), first_bytes.size()) != static_cast<ssize_t>(first_bytes.size())) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~StalledClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // Everything the server sends until it closes (or `limit` passes).
  std::string wait_for_close(std::chrono::seconds limit) {
    timeval tv{static_cast<time_t>(limit.count()), 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    return reply;
  }

 private:
  int fd_;
};

class HostileClient : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpdOptions options;
    options.children = kChildren;
    options.extra_config = "Timeout " + std::to_string(kTimeoutSeconds) + "\n";
    httpd_ = std::make_unique<Httpd>(options);
    write_robust_profiles(*httpd_);
    std::string why;
    ASSERT_TRUE(httpd_->start(&why)) << why;
    ASSERT_TRUE(serving(*httpd_));
  }
  std::unique_ptr<Httpd> httpd_;
};

// As many stalled bodies as there are children: the server is unavailable
// for at most its Timeout, then every child serves again, and nothing was
// stored for requests that never completed.
TEST_F(HostileClient, DeclaredBodyThatStalls) {
  const std::string head =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: 100000\r\n\r\nq=robust-attack-marker&";
  std::vector<std::unique_ptr<StalledClient>> stalled;
  for (int i = 0; i < kChildren; ++i) {
    stalled.push_back(std::make_unique<StalledClient>(httpd_->port(), head));
    ASSERT_TRUE(stalled.back()->connected());
  }
  auto t0 = std::chrono::steady_clock::now();
  for (auto& client : stalled) client->wait_for_close(std::chrono::seconds(kTimeoutSeconds * 5));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(kTimeoutSeconds * 4));

  for (int i = 0; i < 2 * kChildren; ++i) {
    EXPECT_EQ(http_get(httpd_->port(), "/index.html").status, 200);
    EXPECT_EQ(http_get(httpd_->port(), kAttackTarget).status, 403);
  }
  // A body that stalls half-way is complete on the second try.
  HttpResponse echoed = http_request(httpd_->port(), "POST", "/echo", {{"Content-Type", "text/plain"}},
                                     std::string(50000, 'x'));
  EXPECT_EQ(echoed.status, 200);
  EXPECT_EQ(echoed.body.size(), 50000u);
  EXPECT_EQ(crash_lines(*httpd_), "");
  EXPECT_EQ(attack_log_rows(*httpd_), 2 * kChildren);  // only the completed attacks
  EXPECT_LE(error_log_lines(*httpd_, ""), 2 + kChildren) << httpd_->error_log();
}

TEST_F(HostileClient, OneMebibyteHeaderLine) {
  const std::string huge(1 << 20, 'a');
  for (const std::string& request :
       {"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + huge + "\r\nConnection: close\r\n\r\n",
        "GET /index.html?q=" + huge + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        "GET /index.html HTTP/1.1\r\nHost: " + huge + "\r\nConnection: close\r\n\r\n"}) {
    HttpResponse r = http_raw(httpd_->port(), request);
    // httpd refuses it before any module sees it (or closes on the client).
    EXPECT_TRUE(r.status == 400 || r.status == 414 || r.status == 0) << r.status_line;
  }
  for (int i = 0; i < 2 * kChildren; ++i) EXPECT_EQ(http_get(httpd_->port(), "/index.html").status, 200);
  EXPECT_EQ(http_get(httpd_->port(), kAttackTarget).status, 403);
  EXPECT_EQ(crash_lines(*httpd_), "");
  EXPECT_EQ(attack_log_rows(*httpd_), 1);
  EXPECT_LE(error_log_lines(*httpd_, ""), 2 + 3) << httpd_->error_log();
}

}  // namespace
}  // namespace bw::test
