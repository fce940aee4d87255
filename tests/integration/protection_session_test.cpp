// Session protection and the shared client table in a real prefork server
// with four children.
//
// Sites (all Host values are numeric so that resolving them never waits on
// a name server): 127.0.0.9 is listed first and so served from slot 0;
// 127.0.0.2 and 127.0.0.3 are protected sites sharing slot 1; 127.0.0.4 is
// an unprotected site. Protected sites allow 3 requests per second and
// block for 10 minutes.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sqlite3.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <time.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "engine/protection/dos_table.h"
#include "profile_fixture.h"
#include "tests/harness/httpd.h"

namespace bw::test {
namespace {

constexpr int kProjectId = 7815;
const char* const kSiteA = "127.0.0.2";
const char* const kSiteB = "127.0.0.3";
const char* const kPlainSite = "127.0.0.4";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Removes the segment and semaphore of a test server's private key when the
// test ends (the server leaves them behind on purpose).
class PrivateKey {
 public:
  explicit PrivateKey(const std::string& root) : key_(ftok(root.c_str(), kProjectId)) {}
  ~PrivateKey() {
    if (key_ == -1) return;
    int shm = shmget(key_, 0, 0);
    if (shm >= 0) shmctl(shm, IPC_RMID, nullptr);
    int sem = semget(key_, 0, 0);
    if (sem >= 0) semctl(sem, 0, IPC_RMID);
  }
  key_t key() const { return key_; }
  int segment() const { return shmget(key_, 0, 0); }
  struct shmid_ds status() const {
    struct shmid_ds ds {};
    shmctl(segment(), IPC_STAT, &ds);
    return ds;
  }

 private:
  key_t key_;
};

TestRule never_matching_rule() {
  TestRule rule;
  rule.category = "Generic Attacks";
  rule.subcategory = "Test";
  rule.searches = {{"never-matches-this-uri", TEXT_UNPARSED_URI, "", 0}};
  return rule;
}

TestSite site(const std::string& id, DWORD flags) {
  TestSite spec;
  spec.id = id;
  spec.display_name = "Profile " + id;
  spec.flags = flags;
  spec.http_status = 403;
  spec.request_count = 3;
  spec.page_interval = 1;
  spec.blocked_time = 10;
  spec.request_rules = {never_matching_rule()};
  return spec;
}

void write_profiles(const Httpd& httpd) {
  const std::string smf = httpd.full_root() + "/etc/smf/";
  TestGlobals global;
  global.on = 1;
  global.sites = {{"127.0.0.9", 0}, {kSiteA, 0}, {kSiteB, 0}, {kPlainSite, 0}};
  std::string error;
  ASSERT_EQ(write_test_globals(httpd.full_root() + "/etc/velmont.gmf", global, &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + "0.smf", site("0", SITE_DEFAULT_PROFILE), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + "127.0.0.9.smf", site("127.0.0.9", 0), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + kSiteA + ".smf", site(kSiteA, SITE_SESSION_PROTECTION), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + kSiteB + ".smf", site(kSiteB, SITE_SESSION_PROTECTION), &error), 0) << error;
  ASSERT_EQ(write_test_site(smf + kPlainSite + ".smf", site(kPlainSite, 0), &error), 0) << error;
}

std::string get_for(const char* host, const std::string& target = "/index.html", bool close = false) {
  return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + (close ? "Connection: close\r\n" : "") + "\r\n";
}

// Waits until just after the clock's next whole second: the engine counts a
// run within one second of the clock, so a burst that straddled two would
// be two runs.
void at_start_of_a_second() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  std::this_thread::sleep_for(std::chrono::nanoseconds(1000000000L - now.tv_nsec) + std::chrono::milliseconds(20));
}

// Sends the requests on one connection (so one child serves them all, in
// order), at the start of a second, and returns the status of each response.
std::vector<int> pipelined(int port, const std::vector<std::string>& hosts) {
  at_start_of_a_second();
  std::string requests;
  for (size_t i = 0; i < hosts.size(); ++i) requests += get_for(hosts[i].c_str(), "/index.html", i + 1 == hosts.size());
  HttpResponse response = http_raw(port, requests);
  std::vector<int> statuses;
  for (size_t at = response.raw.find("HTTP/1.1 "); at != std::string::npos;
       at = response.raw.find("HTTP/1.1 ", at + 1)) {
    statuses.push_back(std::atoi(response.raw.c_str() + at + 9));
  }
  return statuses;
}

// A connection opened now and used later: while it is open, the child that
// accepted it serves nobody else.
class HeldConnection {
 public:
  explicit HeldConnection(int port) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~HeldConnection() {
    if (fd_ >= 0) close(fd_);
  }
  int request(const std::string& text) {
    if (fd_ < 0 || write(fd_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return 0;
    std::string reply;
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;) reply.append(buffer, static_cast<size_t>(n));
    return reply.rfind("HTTP/1.1 ", 0) == 0 ? std::atoi(reply.c_str() + 9) : 0;
  }

 private:
  int fd_;
};

class SessionProtectionServer : public ::testing::Test {
 protected:
  void SetUp() override {
    HttpdOptions options;
    options.children = 4;
    // The access log names the child that served each request (a relative
    // path lands in the ServerRoot).
    options.extra_config = "CustomLog \"access.log\" \"%P %>s %{Host}i\"\n";
    httpd_ = std::make_unique<Httpd>(options);
    key_ = std::make_unique<PrivateKey>(httpd_->root());
    write_profiles(*httpd_);
  }
  void start() {
    std::string why;
    ASSERT_TRUE(httpd_->start(&why)) << why;
  }
  // The shared entry blocking 127.0.0.1 for a site, read straight from the
  // segment.
  DoS_t block_of_loopback() const {
    DoS_t found{};
    void* addr = shmat(key_->segment(), nullptr, SHM_RDONLY);
    if (addr == reinterpret_cast<void*>(-1)) return found;
    const DoS_t* table = static_cast<const DoS_t*>(addr);
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    for (size_t i = 0; i < 1000; ++i) {
      if (table[i].expire > time(nullptr) && table[i].ip.s_addr == loopback.s_addr) found = table[i];
    }
    shmdt(addr);
    return found;
  }

  std::unique_ptr<Httpd> httpd_;
  std::unique_ptr<PrivateKey> key_;
};

TEST_F(SessionProtectionServer, FastRunIsRefusedAndEveryChildHonoursTheBlock) {
  const std::string access_log = httpd_->server_root() + "/access.log";
  ASSERT_NO_FATAL_FAILURE(start());
  const int port = httpd_->port();

  EXPECT_EQ(pipelined(port, {kSiteA, kSiteA, kSiteA}), (std::vector<int>{200, 200, 403}));
  DoS_t block = block_of_loopback();
  ASSERT_GT(block.expire, time(nullptr) + 500) << "no ten-minute block in the shared table";

  // Four connections held open occupy the four children; each child then
  // sees its first request from this client and must refuse it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::vector<std::unique_ptr<HeldConnection>> held;
    for (int i = 0; i < 4; ++i) held.push_back(std::make_unique<HeldConnection>(port));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& connection : held) EXPECT_EQ(connection->request(get_for(kSiteA, "/index.html", true)), 403);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  std::set<std::string> refusing_children;
  std::istringstream lines(read_file(access_log));
  for (std::string pid, status, host; lines >> pid >> status >> host;) {
    if (status == "403") refusing_children.insert(pid);
  }
  EXPECT_GE(refusing_children.size(), 4u) << read_file(access_log);

  // A request during the block pushes its end out.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_EQ(http_get(port, "/index.html", {{"Host", kSiteA}}).status, 403);
  EXPECT_GT(block_of_loopback().expire, block.expire);

  // The other protected site shares slot 1 but not the block; the plain
  // site never refuses.
  EXPECT_EQ(pipelined(port, {kSiteB, kSiteB}), (std::vector<int>{200, 200}));
  EXPECT_EQ(pipelined(port, std::vector<std::string>(10, kPlainSite)), std::vector<int>(10, 200));
}

TEST_F(SessionProtectionServer, BlockIsLoggedAsSessionProtectionEvent) {
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_EQ(pipelined(httpd_->port(), {kSiteB, kSiteB, kSiteB}), (std::vector<int>{200, 200, 403}));
  httpd_->stop();

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open((httpd_->full_root() + "/log/Brakewell_db.bwb").c_str(), &db), SQLITE_OK);
  sqlite3_stmt* query = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db,
                               "SELECT policy, dest_url, request_method, http_headers, matched_pattern, site_profile "
                               "FROM log WHERE category = 'Session Protection'",
                               -1, &query, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  int rows = 0;
  while (sqlite3_step(query) == SQLITE_ROW) {
    ++rows;
    auto column = [&](int i) {
      const unsigned char* text = sqlite3_column_text(query, i);
      return std::string(text != nullptr ? reinterpret_cast<const char*>(text) : "");
    };
    EXPECT_EQ(column(0), "Deny");
    EXPECT_EQ(column(1), "");
    EXPECT_EQ(column(2), "");
    EXPECT_EQ(column(3), "");
    EXPECT_EQ(column(4), "more then 3 requests per 1 sec");
    EXPECT_EQ(column(5), std::string("Profile ") + kSiteB);
  }
  sqlite3_finalize(query);
  sqlite3_close(db);
  EXPECT_EQ(rows, 1);
}

TEST_F(SessionProtectionServer, SegmentBelongsToServerUserAndSurvivesRestart) {
  ASSERT_NO_FATAL_FAILURE(start());
  struct shmid_ds ds = key_->status();
  const passwd* server_user = getpwnam("www-data");
  ASSERT_NE(server_user, nullptr);
  EXPECT_EQ(ds.shm_segsz, 16000u);
  EXPECT_EQ(ds.shm_perm.mode & 0777, 0600u);
  EXPECT_EQ(ds.shm_perm.uid, server_user->pw_uid);

  EXPECT_EQ(pipelined(httpd_->port(), {kSiteA, kSiteA, kSiteA}), (std::vector<int>{200, 200, 403}));
  const int segment = key_->segment();
  ASSERT_TRUE(httpd_->restart());
  EXPECT_EQ(key_->segment(), segment);
  EXPECT_GT(block_of_loopback().expire, time(nullptr));
  EXPECT_EQ(http_get(httpd_->port(), "/index.html", {{"Host", kSiteA}}).status, 403);
  EXPECT_EQ(http_get(httpd_->port(), "/index.html", {{"Host", kSiteB}}).status, 200);
}

TEST_F(SessionProtectionServer, SegmentOfAnotherSizeIsReplaced) {
  int stale = shmget(key_->key(), 8000, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(stale, 0);
  ASSERT_NO_FATAL_FAILURE(start());
  EXPECT_NE(key_->segment(), stale);
  EXPECT_EQ(key_->status().shm_segsz, 16000u);
  struct shmid_ds gone {};
  EXPECT_EQ(shmctl(stale, IPC_STAT, &gone), -1);
}

}  // namespace
}  // namespace bw::test
