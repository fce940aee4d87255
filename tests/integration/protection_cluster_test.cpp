// Two prefork servers sharing request counts and blocks through one
// redis-server, all started by the test on loopback ports.
//
// Each server has its own installation roots, so its own shared-memory
// table: whatever one server learns from the other comes through the
// store. The protected site (Host 127.0.0.2) allows 6 requests a second and
// blocks for a minute (its shortest block). The store runs with the access
// user the administration guide recommends, limited to the "bw:" keys and
// the count's commands, in database 1. Clients are told apart by their
// loopback source address (127.0.0.N).
#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "profile_fixture.h"
#include "tests/harness/httpd.h"
#include "tests/protection/redis_server.h"

namespace bw::test {
namespace {

using namespace std::chrono_literals;

const char* const kSite = "127.0.0.2";
const char* const kPassword = "right-horse-battery-staple";
const char* const kWrongPassword = "wrong-horse-7";
// Sent to both servers in the directive; the expected log line "no answer within 400 ms" and the
// 700 ms bound of the pause test are built on this value.
constexpr int kTimeoutMs = 400;
// Both the site's request count and the length of each burst; the tests expect the first five of
// six requests to pass and the sixth to be refused.
constexpr int kRequestCount = 6;

// Redis ACL arguments: user "brakewell", enabled, with this password, limited to keys matching
// bw:* and, after -@all removes every command, to the commands listed.
const std::vector<std::string> kStoreUser = {
    "--user", "brakewell", "on", std::string(">") + kPassword, "~bw:*", "resetchannels", "-@all", "+evalsha",
    "+eval", "+script|load", "+select", "+incr", "+pexpire", "+set", "+exists"};

// Returns an empty string for a missing file, which start_with takes as "no pid file".
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search restarts one character after each hit, so overlapping hits count: "aaa" holds "aa"
// twice.
size_t occurrences(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Every profile shares the same counting limits; the flags alone decide whether a profile is the
// default one or has session protection.
TestSite site(const std::string& id, DWORD flags) {
  TestSite profile;
  profile.id = id;
  profile.display_name = "Profile " + id;
  profile.flags = flags;
  profile.request_count = kRequestCount;
  profile.page_interval = 1;
  profile.blocked_time = 1;
  TestRule never;
  never.category = "Generic Attacks";
  // A rule that matches no test URI, so any 403 in these tests comes from request counting, not
  // from a rule.
  never.searches = {{"never-matches-this-uri", TEXT_UNPARSED_URI, "", 0}};
  profile.request_rules = {never};
  return profile;
}

void write_profiles(const Httpd& httpd) {
  const std::string smf = httpd.full_root() + "/etc/smf/";
  TestGlobals global;
  global.sites = {{"127.0.0.9", 0}, {kSite, 0}};
  std::string error;
  ASSERT_EQ(write_test_globals(httpd.full_root() + "/etc/velmont.gmf", global, &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + "0.smf", site("0", SITE_DEFAULT_PROFILE), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + "127.0.0.9.smf", site("127.0.0.9", 0), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + kSite + ".smf", site(kSite, SITE_SESSION_PROTECTION), &error), 0) << error;
}

// Sends `requests` from the loopback address `source` on one connection
// and returns the status of each response.
std::vector<int> exchange(int port, const char* source, const std::string& requests) {
  std::vector<int> statuses;
  // If the socket cannot be made, bind fails on the bad descriptor and the function returns no
  // statuses.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  inet_pton(AF_INET, source, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The 10 second receive timeout ends the read loop even when the server never closes the
  // connection.
  timeval wait{10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  // Any failure returns an empty list, which get turns into status 0.
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
      send(fd, requests.data(), requests.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(requests.size())) {
    close(fd);
    return statuses;
  }
  std::string reply;
  char buffer[8192];
  // Reads until the server closes the connection after the request carrying Connection: close, or
  // until the timeout.
  for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, static_cast<size_t>(n));
  close(fd);
  // Each "HTTP/1.1 " marks one response; atoi reads the status code 9 characters after it.
  for (size_t at = reply.find("HTTP/1.1 "); at != std::string::npos; at = reply.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(std::atoi(reply.c_str() + at + 9));
  }
  return statuses;
}

// Only the last request of a run asks the server to close, so all earlier ones are answered on the
// same connection.
std::string get_request(bool last) {
  return std::string("GET /index.html HTTP/1.1\r\nHost: ") + kSite + "\r\n" + (last ? "Connection: close\r\n" : "") +
         "\r\n";
}

// Returns 0 unless exactly one status came back, so a lost or garbled answer never equals 200 or
// 403.
int get(int port, const char* source = "127.0.0.1") {
  std::vector<int> statuses = exchange(port, source, get_request(true));
  return statuses.size() == 1 ? statuses[0] : 0;
}

// `n` requests on one connection, so one child counts them all, starting
// just after a whole second: the local counter measures runs in whole
// seconds of the clock.
std::vector<int> burst(int port, const char* source, int n) {
  // Sleeps to 20 ms past the next whole second: at 0.3 s past a second it sleeps 0.7 s plus 20 ms,
  // so all six requests land within one second of the clock.
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000L - now.tv_nsec) + 20ms);
  std::string requests;
  // All requests go in one buffer on one connection, so one child receives and counts them all.
  for (int i = 0; i < n; ++i) requests += get_request(i + 1 == n);
  return exchange(port, source, requests);
}

// Expects n-1 answers of 200 and a 403 last, e.g. n = 6 gives {200, 200, 200, 200, 200, 403}; n
// must be at least 1.
std::vector<int> refused_at_last(int n) {
  std::vector<int> statuses(static_cast<size_t>(n), 200);
  statuses.back() = 403;
  return statuses;
}

// Sorted, two pid lists compare equal when they hold the same children, so a child that died and
// was replaced shows as a difference.
std::vector<int> sorted(std::vector<int> pids) {
  std::sort(pids.begin(), pids.end());
  return pids;
}

// One redis-server serves the whole suite; each test starts its own httpd servers, so their
// shared-memory tables start empty.
class ClusterOfTwo : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    redis_ = new RedisServer(kStoreUser);
    std::string why;
    ASSERT_TRUE(redis_->start(&why)) << why;
  }
  static void TearDownTestSuite() {
    delete redis_;
    redis_ = nullptr;
  }
  // A test may leave the store stopped, so SetUp starts it again when it has no pid before
  // FLUSHALL clears the counts and blocks of earlier tests.
  void SetUp() override {
    ASSERT_NE(redis_, nullptr);
    if (redis_->pid() == 0) {
      std::string why;
      ASSERT_TRUE(redis_->start(&why)) << why;
    }
    redis_->command({"FLUSHALL"});
    password_file_ = redis_->folder() + "/store.pass";
    // Mode 0600: the directive refuses a password file open to group or others, as the last test
    // shows with 0644.
    write_private_file(password_file_, std::string("brakewell ") + kPassword + "\n", 0600);
  }
  // The "/1" after the URL selects database 1. The restart test erases exactly this text from
  // httpd.conf, so its length must match what start_server wrote.
  std::string directive(const std::string& password_file) const {
    return "BrakewellSharedStore " + redis_->url() + "/1 timeout_ms=" + std::to_string(kTimeoutMs) +
           " password_file=" + password_file + "\n";
  }
  // EXPECT rather than ASSERT because this helper returns a value; callers check running() on what
  // it returns.
  std::unique_ptr<Httpd> start_server(const std::string& password_file) {
    HttpdOptions options;
    options.extra_config = directive(password_file);
    auto httpd = std::make_unique<Httpd>(options);
    write_profiles(*httpd);
    std::string why;
    EXPECT_TRUE(httpd->start(&why)) << why;
    return httpd;
  }
  void start_both() {
    a_ = start_server(password_file_);
    b_ = start_server(password_file_);
    ASSERT_TRUE(a_->running() && b_->running());
  }
  // A block key ends in ":" and the client address; the length check keeps the suffix alone from
  // counting. Returns an empty string when the client has no block.
  std::string block_key_of(const std::string& client) const {
    const std::string suffix = ":" + client;
    for (const std::string& key : blocks()) {
      if (key.size() > suffix.size() && key.compare(key.size() - suffix.size(), suffix.size(), suffix) == 0) return key;
    }
    return "";
  }
  // Selects database 1, where the servers write, before listing bw:block:* keys; the reply is
  // split at newlines, one key per line.
  std::vector<std::string> blocks() const {
    std::string listed =
        redis_->command({"EVAL", "redis.call('SELECT', 1) return redis.call('KEYS', 'bw:block:*')", "0"});
    std::vector<std::string> keys;
    std::istringstream lines(listed);
    for (std::string key; std::getline(lines, key);) keys.push_back(key);
    return keys;
  }
  // PTTL gives the milliseconds left; Redis answers -2 for a missing key and -1 for a key without
  // expiry.
  long long block_ttl_ms(const std::string& key) const {
    return std::atoll(
        redis_->command({"EVAL", "redis.call('SELECT', 1) return redis.call('PTTL', KEYS[1])", "1", key}).c_str());
  }
  // Lines the store wrote to a server's error log.
  static size_t store_lines(const Httpd& httpd, const std::string& what) {
    return occurrences(httpd.error_log(), what);
  }

  static RedisServer* redis_;
  std::string password_file_;
  std::unique_ptr<Httpd> a_, b_;
};
RedisServer* ClusterOfTwo::redis_ = nullptr;

TEST_F(ClusterOfTwo, FloodSpreadOverBothServersIsRefusedByBothUntilTheBlockEnds) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  std::vector<int> statuses;
  // Requests alternate A, B, A, B, A, B, so neither server sees more than three; the sixth is
  // refused only because both count into the store.
  for (int i = 0; i < kRequestCount; ++i) statuses.push_back(get(i % 2 == 0 ? a_->port() : b_->port()));
  EXPECT_EQ(statuses, refused_at_last(kRequestCount)) << "the count is the cluster's, not each server's";
  EXPECT_EQ(get(a_->port()), 403) << "blocked on B, refused by A";
  EXPECT_EQ(get(b_->port()), 403);
  EXPECT_EQ(get(a_->port(), "127.0.0.5"), 200) << "another client is untouched";
  EXPECT_EQ(get(b_->port(), "127.0.0.5"), 200);

  const std::string key = block_key_of("127.0.0.1");
  ASSERT_FALSE(key.empty()) << "no block in the store";
  EXPECT_EQ(blocks().size(), 1u);
  // The window allows for the time passed between the block being set and this read.
  const long long ttl = block_ttl_ms(key);
  EXPECT_GT(ttl, 55000) << "the site's block time is one minute";
  EXPECT_LE(ttl, 60000);

  // The end of the block, without waiting a minute: the block is made to
  // run out now, and the client stays quiet for the interval so that its
  // run ends too, as it would have during a real block time.
  redis_->command({"EVAL", "redis.call('SELECT', 1) return redis.call('PEXPIRE', KEYS[1], 100)", "1", key});
  std::this_thread::sleep_for(1200ms);
  EXPECT_EQ(get(a_->port()), 200) << "the block has ended on A";
  EXPECT_EQ(get(b_->port()), 200) << "and on B";

  // Neither server logged any store trouble, and the password never reached a log.
  for (const Httpd* server : {a_.get(), b_.get()}) {
    EXPECT_EQ(store_lines(*server, "BrakewellSharedStore"), 0u) << server->error_log();
    EXPECT_EQ(server->error_log().find(kPassword), std::string::npos);
  }
}

TEST_F(ClusterOfTwo, StoreStoppedMidFloodHandsOverToLocalCountingAndIsTakenBackWithoutRestart) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  const std::vector<int> children_a = sorted(a_->child_pids()), children_b = sorted(b_->child_pids());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(i % 2 == 0 ? a_->port() : b_->port()), 200);

  redis_->stop();
  // These go to separate connections across both servers, so without the store no child sees
  // enough of them to refuse any.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(get(i % 2 == 0 ? a_->port() : b_->port()), 200) << "both keep answering";
  for (const Httpd* server : {a_.get(), b_.get()}) {
    // One line per server, not one per request while the store is down.
    EXPECT_EQ(store_lines(*server, "counting locally until it answers again"), 1u) << server->error_log();
  }
  // The rules do not fail open: one child's local counter refuses a fast run.
  EXPECT_EQ(burst(a_->port(), "127.0.0.6", kRequestCount), refused_at_last(kRequestCount));
  EXPECT_EQ(sorted(a_->child_pids()), children_a) << "no child lost";
  EXPECT_EQ(sorted(b_->child_pids()), children_b) << "no child lost";

  std::string why;
  ASSERT_TRUE(redis_->start(&why)) << why;
  const std::string back = "answers again; counting shared";
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       (store_lines(*a_, back) == 0 || store_lines(*b_, back) == 0) && std::chrono::steady_clock::now() < deadline;) {
    get(a_->port(), "127.0.0.7");
    get(b_->port(), "127.0.0.7");
    std::this_thread::sleep_for(200ms);
  }
  for (const Httpd* server : {a_.get(), b_.get()}) {
    // Each server logged the loss and the return exactly once.
    EXPECT_EQ(store_lines(*server, back), 1u) << server->error_log();
    EXPECT_EQ(store_lines(*server, "counting locally"), 1u) << server->error_log();
  }

  // Shared counting again, in both servers' children.
  std::vector<int> statuses;
  // Starting on B, the sixth request goes to A; the 403 then needs the count shared across both
  // servers again.
  for (int i = 0; i < kRequestCount; ++i) statuses.push_back(get(i % 2 == 0 ? b_->port() : a_->port(), "127.0.0.8"));
  EXPECT_EQ(statuses, refused_at_last(kRequestCount));
  EXPECT_EQ(get(b_->port(), "127.0.0.8"), 403);
  // The block was written to the store, not only kept in a server.
  EXPECT_FALSE(block_key_of("127.0.0.8").empty());
}

TEST_F(ClusterOfTwo, StoreThatStopsAnsweringDelaysARequestByAtMostTheTimeout) {
  ASSERT_NO_FATAL_FAILURE(start_both());
  const std::vector<int> children_a = sorted(a_->child_pids()), children_b = sorted(b_->child_pids());
  for (int i = 0; i < 4; ++i) ASSERT_EQ(get(i % 2 == 0 ? a_->port() : b_->port()), 200);

  redis_->pause();
  long long slowest_ms = 0;
  for (int i = 0; i < 6; ++i) {
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(get(i % 2 == 0 ? a_->port() : b_->port()), 200);
    auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    slowest_ms = std::max<long long>(slowest_ms, took.count());
  }
  redis_->resume();
  // The bound tells one timeout (and the time to serve the request) from
  // two: a retry that waited again would take 800 ms.
  EXPECT_LT(slowest_ms, kTimeoutMs + 300);
  for (const Httpd* server : {a_.get(), b_.get()}) {
    // The timeout in the message comes from kTimeoutMs in the directive.
    EXPECT_EQ(store_lines(*server, "no answer within 400 ms; counting locally"), 1u) << server->error_log();
  }
  EXPECT_EQ(sorted(a_->child_pids()), children_a);
  EXPECT_EQ(sorted(b_->child_pids()), children_b);
}

TEST_F(ClusterOfTwo, WrongPasswordIsOneClearLineAndLocalCounting) {
  const std::string wrong_file = redis_->folder() + "/wrong.pass";
  write_private_file(wrong_file, std::string("brakewell ") + kWrongPassword + "\n", 0600);
  std::unique_ptr<Httpd> server = start_server(wrong_file);
  ASSERT_TRUE(server->running());
  // Three requests stay under the count, so each is expected to pass.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(server->port()), 200);
  // A refused password falls back to local counting, so one child still refuses the sixth request
  // of a fast run.
  EXPECT_EQ(burst(server->port(), "127.0.0.6", kRequestCount), refused_at_last(kRequestCount));
  const std::string log = server->error_log();
  EXPECT_EQ(occurrences(log, "BrakewellSharedStore"), 1u) << log;
  // The line names the password file and the store's WRONGPASS reply.
  EXPECT_EQ(occurrences(log, "refused the password from " + wrong_file + " (WRONGPASS"), 1u) << log;
  EXPECT_EQ(log.find(kWrongPassword), std::string::npos) << "the password is never logged";
  // Nothing was written to the store under the wrong password.
  EXPECT_TRUE(blocks().empty());
}

// INFO commandstats has a line "cmdstat_evalsha:calls=N,..."; 22 is the length of that prefix and
// atoll stops at the comma. Returns 0 while no EVALSHA has run.
long long counts_run(const RedisServer& redis) {
  std::istringstream stats(redis.command({"INFO", "commandstats"}));
  for (std::string line; std::getline(stats, line);) {
    if (line.rfind("cmdstat_evalsha:calls=", 0) == 0) return std::atoll(line.c_str() + 22);
  }
  return 0;
}

// httpd reads its configuration anew on a restart: the store follows it,
// and a configuration without the directive counts locally again.
TEST_F(ClusterOfTwo, RestartTakesTheDirectiveAsTheConfigurationNowHasIt) {
  std::unique_ptr<Httpd> server = start_server(password_file_);
  ASSERT_TRUE(server->running());
  const std::string conf_path = server->server_root() + "/httpd.conf";
  const std::string with_store = read_file(conf_path);
  std::string without_store = with_store;
  // Erases from the first "BrakewellSharedStore" for the length of the directive start_server
  // wrote, its newline included.
  without_store.erase(without_store.find("BrakewellSharedStore"), directive(password_file_).size());
  ASSERT_EQ(without_store.find("BrakewellSharedStore"), std::string::npos);

  EXPECT_EQ(get(server->port()), 200);
  // A counted request shows up as at least one EVALSHA in the store's statistics.
  const long long counted = counts_run(*redis_);
  EXPECT_GT(counted, 0);

  Httpd::write_file(conf_path, without_store);
  ASSERT_TRUE(server->restart());
  EXPECT_EQ(burst(server->port(), "127.0.0.6", kRequestCount), refused_at_last(kRequestCount));
  // The refused sixth request was counted locally: no EVALSHA was added.
  EXPECT_EQ(counts_run(*redis_), counted) << "without the directive nothing goes to the store";

  Httpd::write_file(conf_path, with_store);
  ASSERT_TRUE(server->restart(/*graceful=*/true));
  EXPECT_EQ(get(server->port(), "127.0.0.7"), 200);
  EXPECT_GT(counts_run(*redis_), counted);
  // Neither restart left a store message in the error log.
  EXPECT_EQ(occurrences(server->error_log(), "BrakewellSharedStore"), 0u) << server->error_log();
}

// A start-up outside the harness, which waits for a server that is never
// coming: httpd stops at the configuration and says why on stderr.
struct Refusal {
  // The raw wait status of the start command, what it wrote to stderr, and whether a pid file
  // exists after it.
  int status = 0;
  std::string stderr_text;
  bool pid_file = false;
};

// With FTW_DEPTH each directory's entries are visited before the directory, so remove finds it
// empty.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return remove(path); }

// Binding port 0 lets the kernel choose a free port, read back with getsockname; returns 0 if
// either call fails.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

Refusal start_with(const std::string& extra_config) {
  char pattern[] = "/tmp/bw-cluster-conf-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  // mkdtemp creates the directory with mode 0700; 0755 lets the www-data user reach it.
  chmod(dir.c_str(), 0755);
  const std::string modules = BW_APACHE_MODULE_DIR;
  std::ostringstream conf;
  // The smallest configuration that loads the module; extra_config comes last so the directive
  // under test is read after the module is loaded.
  conf << "ServerRoot \"" << dir << "\"\nServerName 127.0.0.1\nListen 127.0.0.1:" << free_port() << "\n"
       << "PidFile \"" << dir << "/httpd.pid\"\nDefaultRuntimeDir \"" << dir << "\"\n"
       << "ErrorLog \"" << dir << "/error.log\"\n"
       << "LoadModule mpm_prefork_module " << modules << "/mod_mpm_prefork.so\n"
       << "LoadModule authz_core_module " << modules << "/mod_authz_core.so\n"
       << "LoadModule Brakewell_module " << BW_ENGINE_MODULE_PATH << "\n"
       << "User www-data\nGroup www-data\n"
       << extra_config;
  Httpd::write_file(dir + "/httpd.conf", conf.str());
  pid_t child = fork();
  // The child sends stderr to a file, then runs apache2; exit status 127 means the exec itself
  // failed.
  if (child == 0) {
    int err = open((dir + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(err, STDERR_FILENO);
    execl("/usr/sbin/apache2", "apache2", "-f", (dir + "/httpd.conf").c_str(), "-k", "start",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  Refusal refusal;
  waitpid(child, &refusal.status, 0);
  refusal.stderr_text = read_file(dir + "/stderr");
  const std::string pid_text = read_file(dir + "/httpd.pid");
  refusal.pid_file = !pid_text.empty();
  if (refusal.pid_file) kill(std::atoi(pid_text.c_str()), SIGTERM);  // started after all: do not leave it
  // FTW_PHYS removes symbolic links themselves instead of following them.
  nftw(dir.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
  return refusal;
}

TEST(SharedStoreDirective, MalformedDirectiveStopsStartUpNamingTheDirectiveAndTheFault) {
  char pattern[] = "/tmp/bw-cluster-pass-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  const std::string open_file = dir + "/open.pass";
  // Mode 0644 makes the password file open to group and others, which the third case expects to be
  // refused.
  write_private_file(open_file, "brakewell secret\n", 0644);
  const std::pair<std::string, std::string> cases[] = {
      {"BrakewellSharedStore redis://127.0.0.1:99999\n",
       "BrakewellSharedStore: port '99999' in 'redis://127.0.0.1:99999' is not a number from 1 to 65535"},
      {"BrakewellSharedStore redis://127.0.0.1 timeout_ms=fast\n",
       "BrakewellSharedStore: timeout_ms must be a whole number of milliseconds"},
      {"BrakewellSharedStore redis://127.0.0.1 password_file=" + open_file + "\n",
       "BrakewellSharedStore: password_file '" + open_file + "' is open to group or others (mode 0644)"},
      {"BrakewellSharedStore redis://127.0.0.1\nBrakewellSharedStore redis://127.0.0.2\n",
       "BrakewellSharedStore: given twice"},
      {"<VirtualHost 127.0.0.1:80>\nBrakewellSharedStore redis://127.0.0.1\n</VirtualHost>\n",
       "BrakewellSharedStore cannot occur within <VirtualHost> section"},
  };
  // Each case must fail start-up with a non-zero exit, leave no pid file, name the directive's
  // fault in a syntax error, and never print the password "secret".
  for (const auto& [config, expected] : cases) {
    Refusal refusal = start_with(config);
    EXPECT_TRUE(WIFEXITED(refusal.status) && WEXITSTATUS(refusal.status) != 0) << config;
    EXPECT_FALSE(refusal.pid_file) << config;
    EXPECT_NE(refusal.stderr_text.find("Syntax error on line"), std::string::npos) << refusal.stderr_text;
    EXPECT_NE(refusal.stderr_text.find(expected), std::string::npos) << refusal.stderr_text;
    EXPECT_EQ(refusal.stderr_text.find("secret"), std::string::npos) << refusal.stderr_text;
  }
  // Cleanup after all cases: the password file, then its now empty directory.
  unlink(open_file.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace bw::test
