// One process's store connection and the count script, against a private
// redis-server, and against a fake store that answers what a broken or
// foreign server might.
#include "engine/protection/shared_store_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/protection/redis_server.h"

namespace bw::test {
namespace {

using protection::CountCall;
using protection::CountReply;
using protection::FloodLimits;
using protection::make_count_call;
using protection::SharedStoreSettings;
using protection::StoreConnection;
using protection::StoreCredentials;

// address is the URL form of host and port; it is set beside them so the settings read the same as
// a configured store's.
SharedStoreSettings tcp_settings(int port, int timeout_ms = 200) {
  SharedStoreSettings settings;
  settings.host = "127.0.0.1";
  settings.port = port;
  settings.timeout_ms = timeout_ms;
  settings.address = "redis://127.0.0.1:" + std::to_string(port);
  return settings;
}

// Keys sit under "bw:" for site 7 and the given client, so tests can read the same keys straight
// from the server.
CountCall call(const std::string& client, long long trip_at, long long interval_ms, long long block_ms) {
  CountCall c;
  c.run_key = "bw:run:7:" + client;
  c.block_key = "bw:block:7:" + client;
  c.trip_at = trip_at;
  c.interval_ms = interval_ms;
  c.block_ms = block_ms;
  return c;
}

// "p" pass, "b" block, "f" failed for each count.
std::string counts(StoreConnection& connection, const CountCall& c, int n, std::string* why = nullptr) {
  // reason is overwritten by each count, so the caller sees only the last failure's reason.
  std::string out;
  std::string reason;
  for (int i = 0; i < n; ++i) {
    switch (connection.count(c, &reason)) {
      case CountReply::pass: out += 'p'; break;
      case CountReply::block: out += 'b'; break;
      case CountReply::failed: out += 'f'; break;
    }
  }
  if (why != nullptr) *why = reason;
  return out;
}

// PTTL answers the remaining lifetime in milliseconds, or a negative number when the key is
// missing or has no expiry.
long long pttl(const RedisServer& redis, const std::string& key) {
  return std::atoll(redis.command({"PTTL", key}).c_str());
}

class StoreClient : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // A write to a connection the store has closed must not end the test
    // process; httpd ignores SIGPIPE in its children the same way.
    signal(SIGPIPE, SIG_IGN);
    // One server serves the whole suite; ASSERT_TRUE there stops the suite if it cannot start.
    redis_ = new RedisServer();
    std::string why;
    ASSERT_TRUE(redis_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(redis_, nullptr);
    // FLUSHALL removes the keys of earlier tests, which would otherwise change where counts trip.
    redis_->command({"FLUSHALL"});
  }
  static RedisServer* redis_;
};
RedisServer* StoreClient::redis_ = nullptr;

TEST_F(StoreClient, RunTripsAtTheCountAndEveryRefusalExtendsTheBlock) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  const CountCall c = call("10.0.0.1", 3, 2000, 5000);
  // With trip_at 3, requests one and two pass, and the third and fourth are refused, leaving a
  // count of 4 in the run key.
  EXPECT_EQ(counts(connection, c, 4), "ppbb");
  long long first = pttl(*redis_, c.block_key);
  // The block was just set for 5000 ms, so its remaining time lies between 4000 and 5000.
  EXPECT_GT(first, 4000);
  EXPECT_LE(first, 5000);
  EXPECT_EQ(redis_->command({"GET", c.run_key}), "4");
  EXPECT_LE(pttl(*redis_, c.run_key), 2000);

  // After 300 ms the block has less time left; one more refusal sets it back toward 5000 ms, so it
  // ends later than before.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const long long later = pttl(*redis_, c.block_key);
  EXPECT_LT(later, first);
  EXPECT_EQ(counts(connection, c, 1), "b");
  EXPECT_GT(pttl(*redis_, c.block_key), later) << "a request during the block pushes its end out";

  // Another client is counted on its own.
  EXPECT_EQ(counts(connection, call("10.0.0.2", 3, 2000, 5000), 2), "pp");
}

// The descriptors of this process connected to `port` on loopback.
std::vector<int> connections_to(int port) {
  // getpeername fails on closed descriptors and on sockets with no peer, so only IPv4 connections
  // to the port among the first 1024 descriptors are kept.
  std::vector<int> found;
  for (int fd = 0; fd < 1024; ++fd) {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) == 0 && peer.sin_family == AF_INET &&
        ntohs(peer.sin_port) == port) {
      found.push_back(fd);
    }
  }
  return found;
}

// mod_cgi runs programs from the server's children; an inherited socket
// would hand them a connection logged in to the store.
TEST_F(StoreClient, ConnectionIsNotInheritedByProgramsTheServerRuns) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  EXPECT_EQ(counts(connection, call("10.0.0.1", 3, 2000, 5000), 1), "p");
  std::vector<int> fds = connections_to(redis_->port());
  ASSERT_EQ(fds.size(), 1u);
  // FD_CLOEXEC makes exec close the descriptor in the new program.
  EXPECT_NE(fcntl(fds[0], F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(StoreClient, RunEndsWhenTheIntervalPassesWithoutARequest) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  // The interval is 150 ms and each pause is 250 ms, so every request starts a new run and never
  // reaches trip_at 2.
  const CountCall c = call("10.0.0.1", 2, 150, 5000);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(counts(connection, c, 1), "p");
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  EXPECT_EQ(redis_->command({"EXISTS", c.run_key}), "0") << "the run key expires with the interval";
  // Two requests back to back share one run: the first passes and the second reaches trip_at 2.
  EXPECT_EQ(counts(connection, c, 1), "p");
  EXPECT_EQ(counts(connection, c, 1), "b");
}

TEST_F(StoreClient, SiteWithoutIntervalNeverTripsButABlockStillHolds) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  // trip_at 0 and interval 0: the count never trips and writes no run key.
  const CountCall c = call("10.0.0.1", 0, 0, 5000);
  EXPECT_EQ(counts(connection, c, 10), "pppppppppp");
  EXPECT_EQ(redis_->command({"EXISTS", c.run_key}), "0");
  // A hand-set block of 1000 ms; the refusal that follows pushes it out to the call's 5000 ms.
  redis_->command({"SET", c.block_key, "1", "PX", "1000"});
  EXPECT_EQ(counts(connection, c, 1), "b");
  EXPECT_GT(pttl(*redis_, c.block_key), 4000);
}

TEST_F(StoreClient, WithoutBlockTimeTheRunIsRefusedButNothingIsStored) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  // block_ms 0: every request from the trip on is refused, but no block key is written.
  const CountCall c = call("10.0.0.1", 2, 2000, 0);
  EXPECT_EQ(counts(connection, c, 3), "pbb");
  EXPECT_EQ(redis_->command({"EXISTS", c.block_key}), "0");
}

TEST(CountCall, SiteLimitsBecomeKeysAndMilliseconds) {
  protection::ClientAddress v4 = protection::ipv4_client(in_addr{htonl(0x0a000001)});
  in6_addr six{};
  inet_pton(AF_INET6, "2001:db8::42", &six);
  protection::ClientAddress v6 = protection::ipv6_client(six);

  // Keys are prefix, kind, site and client address joined by colons; 1 second becomes 1000 ms and
  // 600 seconds 600000 ms.
  CountCall c = make_count_call("shop:", v4, 11, FloodLimits{3, 1, 600});
  EXPECT_EQ(c.run_key, "shop:run:11:10.0.0.1");
  EXPECT_EQ(c.block_key, "shop:block:11:10.0.0.1");
  EXPECT_EQ(c.trip_at, 3);
  EXPECT_EQ(c.interval_ms, 1000);
  EXPECT_EQ(c.block_ms, 600000);
  EXPECT_EQ(make_count_call("bw:", v6, 11, FloodLimits{3, 1, 600}).run_key, "bw:run:11:2001:db8::42");

  // As the per-process counter: the first request of a run is never
  // refused, a site without interval never trips, no negative block time.
  EXPECT_EQ(make_count_call("", v4, 1, FloodLimits{1, 1, 600}).trip_at, 2);
  // A count of 0 is raised to 2 as well; an interval of 0 sets trip_at to 0; a negative block time
  // becomes 0.
  EXPECT_EQ(make_count_call("", v4, 1, FloodLimits{0, 2, 600}).trip_at, 2);
  EXPECT_EQ(make_count_call("", v4, 1, FloodLimits{50, 0, 600}).trip_at, 0);
  EXPECT_EQ(make_count_call("", v4, 1, FloodLimits{3, 1, -60}).block_ms, 0);
}

TEST_F(StoreClient, ForgottenScriptIsSentAgainInFull) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  const CountCall c = call("10.0.0.1", 3, 2000, 5000);
  EXPECT_EQ(counts(connection, c, 1), "p");
  // With the server's script cache flushed, the next count finds the script gone; it must send it
  // again in full and then go on counting from 1, so "pb".
  ASSERT_EQ(redis_->command({"SCRIPT", "FLUSH"}), "OK");
  EXPECT_EQ(counts(connection, c, 2), "pb");
}

TEST_F(StoreClient, ConnectionFromBeforeAStoreRestartIsReplacedWithinTheCount) {
  StoreConnection connection(tcp_settings(redis_->port()), {});
  const CountCall c = call("10.0.0.1", 3, 2000, 5000);
  EXPECT_EQ(counts(connection, c, 1), "p");
  redis_->stop();
  std::string why;
  // The server is stopped, so the count cannot reconnect and fails with a reason.
  EXPECT_EQ(counts(connection, c, 1, &why), "f");
  EXPECT_NE(why.find("cannot connect"), std::string::npos) << why;
  std::string start_failure;
  ASSERT_TRUE(redis_->start(&start_failure)) << start_failure;
  EXPECT_EQ(counts(connection, c, 1, &why), "p") << why;

  // Kept across a restart the connection fails at once; the count makes a
  // new one instead of failing.
  ASSERT_TRUE(connection.connected());
  redis_->stop();
  ASSERT_TRUE(redis_->start(&start_failure)) << start_failure;
  EXPECT_EQ(counts(connection, c, 1, &why), "p") << why;
}

TEST_F(StoreClient, StoppedStoreCostsNoMoreThanTheBudget) {
  // A 150 ms budget; while the server is paused it accepts the command but sends nothing back, so
  // the count gives up after 150 ms.
  StoreConnection connection(tcp_settings(redis_->port(), 150), {});
  const CountCall c = call("10.0.0.1", 10, 2000, 5000);
  EXPECT_EQ(counts(connection, c, 1), "p");
  redis_->pause();
  std::string why;
  EXPECT_EQ(counts(connection, c, 1, &why), "f");
  redis_->resume();
  EXPECT_EQ(why, "no answer within 150 ms");
  // The answer still owed would arrive later and be read as the reply to another command, so the
  // connection is dropped.
  EXPECT_FALSE(connection.connected()) << "a connection with a reply still owed is not reused";
  EXPECT_EQ(counts(connection, c, 1, &why), "p") << why;
}

TEST_F(StoreClient, DatabaseIsSelectedAndUnixSocketServes) {
  SharedStoreSettings settings = tcp_settings(redis_->port());
  // Database 3: the run key is missing from database 0 and present after SELECT 3.
  settings.db = 3;
  StoreConnection connection(settings, {});
  const CountCall c = call("10.0.0.1", 3, 2000, 5000);
  EXPECT_EQ(counts(connection, c, 1), "p");
  EXPECT_EQ(redis_->command({"EXISTS", c.run_key}), "0");
  EXPECT_EQ(redis_->command({"EVAL", "redis.call('SELECT', 3) return redis.call('EXISTS', KEYS[1])", "1", c.run_key}),
            "1");

  // Index 99 is out of the server's range, so the SELECT itself fails.
  settings.db = 99;
  StoreConnection no_such_db(settings, {});
  std::string why;
  EXPECT_EQ(counts(no_such_db, c, 1, &why), "f");
  EXPECT_NE(why.find("cannot select database 99 (ERR DB index is out of range)"), std::string::npos) << why;

  RedisServer on_socket({"--unixsocket", "{folder}/redis.sock", "--unixsocketperm", "700"});
  std::string start_failure;
  ASSERT_TRUE(on_socket.start(&start_failure)) << start_failure;
  SharedStoreSettings unix_settings;
  unix_settings.transport = protection::StoreTransport::unix_socket;
  unix_settings.socket_path = on_socket.folder() + "/redis.sock";
  unix_settings.timeout_ms = 200;
  StoreConnection over_socket(unix_settings, {});
  // Over the Unix socket the count works as over TCP: the third request trips trip_at 3.
  EXPECT_EQ(counts(over_socket, c, 3), "ppb");
}

// The user the administration guide recommends: its own keys, the count's
// commands and nothing else.
const std::vector<std::string> kStoreUser = {
    "--user", "brakewell", "on", ">right-horse-battery", "~bw:*", "resetchannels", "-@all", "+evalsha", "+eval",
    "+script|load", "+select", "+incr", "+pexpire", "+set", "+exists"};

TEST_F(StoreClient, AclUserWithThePasswordCountsAndAWrongPasswordIsRefusedUnquoted) {
  RedisServer secured(kStoreUser);
  std::string start_failure;
  ASSERT_TRUE(secured.start(&start_failure)) << start_failure;
  SharedStoreSettings settings = tcp_settings(secured.port());
  settings.password_file = "/etc/bw/store.pass";
  settings.db = 1;
  const CountCall c = call("10.0.0.1", 2, 2000, 5000);

  // The right password lets the user count inside "bw:*": the second request reaches trip_at 2.
  StoreConnection right(settings, StoreCredentials{"brakewell", "right-horse-battery"});
  std::string why;
  EXPECT_EQ(counts(right, c, 2, &why), "pb") << why;

  StoreConnection wrong(settings, StoreCredentials{"brakewell", "wrong-staple"});
  EXPECT_EQ(counts(wrong, c, 1, &why), "f");
  // The reason names the password file and quotes the server's error, and the next check makes
  // sure the password itself is not quoted.
  EXPECT_NE(why.find("refused the password from /etc/bw/store.pass (WRONGPASS"), std::string::npos) << why;
  EXPECT_EQ(why.find("wrong-staple"), std::string::npos) << why;

  // Outside its prefix the user may not count: an error reply, not a crash.
  CountCall foreign = c;
  // A run key outside the user's "bw:*" pattern makes the server send an error, which the count
  // reports as a failure.
  foreign.run_key = "other:run:7:10.0.0.1";
  EXPECT_EQ(counts(right, foreign, 1, &why), "f");
  EXPECT_NE(why.find("the count failed:"), std::string::npos) << why;
}

// A store that answers each command with the next canned reply; "<hang>"
// answers nothing, "<close>" hangs up.
class FakeStore {
 public:
  explicit FakeStore(std::vector<std::string> replies) : replies_(std::move(replies)) {
    // sin_port is left at 0, so bind takes a free port, which getsockname then reads back.
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 4);
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // The serving thread starts only after port_ is set, so port() is valid as soon as the
    // constructor returns.
    server_ = std::thread([this] { serve(); });
  }
  ~FakeStore() {
    // stopping_ ends a wait_for_hang_up loop, and shutting the listener down ends an accept still
    // waiting, so join can return.
    stopping_ = true;
    shutdown(listener_, SHUT_RDWR);
    close(listener_);
    server_.join();
  }
  int port() const { return port_; }

 private:
  // Reads one command (a RESP array of bulk strings); false at its end.
  bool read_command(int fd, std::string* pending) {
    // Gives the length of the first complete command in text, or npos if it is not all there: for
    // "*1\r\n$4\r\nPING\r\n" the count is 1, pos starts at 4, the length line ends at 6, and pos
    // becomes 6+2+4+2 = 14.
    auto complete = [](const std::string& text) {
      size_t at = text.find("\r\n");
      if (text.empty() || text[0] != '*' || at == std::string::npos) return std::string::npos;
      long words = std::atol(text.c_str() + 1);
      size_t pos = at + 2;
      for (long i = 0; i < words; ++i) {
        size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) return std::string::npos;
        pos = end + 2 + static_cast<size_t>(std::atol(text.c_str() + pos + 1)) + 2;
        if (pos > text.size()) return std::string::npos;
      }
      return pos;
    };
    char buffer[4096];
    // Keeps receiving until pending holds a whole command; a hang-up or error first returns false.
    for (size_t used; (used = complete(*pending)) == std::string::npos;) {
      ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      pending->append(buffer, static_cast<size_t>(n));
    }
    // Only the command is erased, so bytes of a command that follows stay in pending.
    pending->erase(0, complete(*pending));
    return true;
  }
  // Until the client hangs up (or the fake is stopped), reading and
  // dropping whatever it sends.
  void wait_for_hang_up(int fd) {
    char buffer[4096];
    while (!stopping_) {
      pollfd wait{fd, POLLIN, 0};
      // The 10 ms poll lets stopping_ be checked often enough for the destructor not to wait long.
      if (poll(&wait, 1, 10) == 1 && recv(fd, buffer, sizeof buffer, 0) <= 0) return;
    }
  }
  void serve() {
    // Only one connection is accepted; a client that reconnects gets no answer.
    int fd = accept(listener_, nullptr, nullptr);
    if (fd < 0) return;
    std::string pending;
    // One canned reply per command received; when the replies run out, the connection is closed.
    for (const std::string& reply : replies_) {
      if (!read_command(fd, &pending)) break;
      if (reply == "<close>") break;
      if (reply == "<hang>") {
        wait_for_hang_up(fd);
        break;
      }
      // MSG_NOSIGNAL keeps a client that has already gone from raising SIGPIPE in this thread.
      send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
    close(fd);
  }

  std::vector<std::string> replies_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread server_;
};

TEST(StoreConnectionAgainstOddStores, EveryOddAnswerIsAFailureWithItsReason) {
  signal(SIGPIPE, SIG_IGN);
  // A 40-character bulk string, taken as the answer to loading the script.
  const std::string sha = "$40\r\n" + std::string(40, 'a') + "\r\n";
  struct Case {
    std::vector<std::string> replies;
    std::string expected;  // "p", "b", or the start of the failure's reason
  };
  // The first reply answers the script load and the next ones answer the count; a single NOSCRIPT
  // is followed by sending the script again, two in a row fail, and a long error is cut to 160
  // characters plus "...".
  const Case cases[] = {
      {{sha, ":1\r\n"}, "p"},
      {{sha, ":0\r\n"}, "b"},
      {{sha, "-NOSCRIPT No matching script.\r\n", ":1\r\n"}, "p"},
      {{sha, "-NOSCRIPT\r\n", "-NOSCRIPT\r\n"}, "the count failed: NOSCRIPT"},
      {{sha, ":2\r\n"}, "unexpected answer to the count: 2"},
      {{sha, ":-1\r\n"}, "unexpected answer to the count: -1"},
      {{sha, "$4\r\nnope\r\n"}, "unexpected answer to the count (reply type 1)"},
      {{sha, "$-1\r\n"}, "unexpected answer to the count (reply type 4)"},
      {{sha, "*1\r\n:0\r\n"}, "unexpected answer to the count (reply type 2)"},
      {{sha, "+OK\r\n"}, "unexpected answer to the count (reply type 5)"},
      {{sha, "-ERR out of luck\r\n"}, "the count failed: ERR out of luck"},
      {{sha, "-" + std::string(1000, 'x') + "\r\n"}, "the count failed: " + std::string(160, 'x') + "..."},
      {{sha, "?what\r\n"}, "connection failed: Protocol error"},
      {{sha, "<close>"}, "the store closed the connection"},
      {{sha, "<hang>"}, "no answer within 100 ms"},
      {{"+OK\r\n"}, "cannot load the count script (OK)"},
      {{"$3\r\nabc\r\n"}, "cannot load the count script (reply type 1)"},
      {{"-ERR unknown command 'SCRIPT'\r\n"}, "cannot load the count script (ERR unknown command 'SCRIPT')"},
      {{"<hang>"}, "no answer within 100 ms"},
      {{"<close>"}, "the store closed the connection"},
  };
  for (const Case& c : cases) {
    FakeStore fake(c.replies);
    StoreConnection connection(tcp_settings(fake.port(), 100), {});
    std::string why;
    CountReply reply = connection.count(call("10.0.0.1", 3, 1000, 1000), &why);
    // For a failure, the reason takes the place of a letter, so one comparison covers all three
    // outcomes.
    std::string got = reply == CountReply::pass ? "p" : reply == CountReply::block ? "b" : why;
    // Only the start of the reason is compared; the last canned reply is printed to name the case
    // that failed.
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.replies.back();
    if (reply == CountReply::failed) {
      // Every failure also drops the connection, so the next count starts from a fresh one.
      EXPECT_FALSE(connection.connected()) << c.replies.back();
    }
  }
}

}  // namespace
}  // namespace bw::test
