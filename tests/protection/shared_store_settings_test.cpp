// The shared-store directive's words: what each accepted form sets, and
// the message each malformed one gets.
#include "engine/protection/shared_store_settings.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace bw::test {
namespace {

using protection::parse_shared_store;
using protection::SharedStoreSettings;
using protection::StoreTransport;

std::vector<std::string_view> split(const std::string& line) {
  std::vector<std::string_view> words;
  std::string_view rest(line);
  while (!rest.empty()) {
    size_t space = rest.find(' ');
    words.push_back(rest.substr(0, space));
    // With no space left, the last word has been taken whole and the loop ends on the empty
    // remainder.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  return words;
}

// One accepted directive line and every field expected after parsing it. `host_or_path` is checked
// against `host` for tcp and against `socket_path` for a unix socket.
struct Good {
  std::string line;
  StoreTransport transport;
  std::string host_or_path;
  int port;
  int db;
  int timeout_ms;
  std::string prefix;
  std::string password_file;
};

TEST(SharedStoreSettings, AcceptedFormsSetWhatTheySay) {
  const Good cases[] = {
      {"redis://10.0.0.5", StoreTransport::tcp, "10.0.0.5", 6379, 0, 10, "bw:", ""},
      {"redis://10.0.0.5:6380/2", StoreTransport::tcp, "10.0.0.5", 6380, 2, 10, "bw:", ""},
      {"redis://store.example:7000", StoreTransport::tcp, "store.example", 7000, 0, 10, "bw:", ""},
      {"redis://[::1]:6390/15", StoreTransport::tcp, "::1", 6390, 15, 10, "bw:", ""},
      {"redis://[fd00::5]", StoreTransport::tcp, "fd00::5", 6379, 0, 10, "bw:", ""},
      {"unix:/run/redis/redis.sock", StoreTransport::unix_socket, "/run/redis/redis.sock", 6379, 0, 10, "bw:", ""},
      {"unix:/run/redis.sock?db=3", StoreTransport::unix_socket, "/run/redis.sock", 6379, 3, 10, "bw:", ""},
      {"redis://h timeout_ms=1 prefix=shop-a: password_file=/etc/bw/store.pass", StoreTransport::tcp, "h", 6379, 0,
       1, "shop-a:", "/etc/bw/store.pass"},
      {"redis://h timeout_ms=1000 prefix=", StoreTransport::tcp, "h", 6379, 0, 1000, "", ""},
  };
  // Where a line names no port, database, timeout or prefix, the cases expect 6379, 0, 10 and
  // "bw:". A bare "prefix=" is accepted and empties the prefix.
  for (const Good& c : cases) {
    SharedStoreSettings settings;
    std::string error;
    // ASSERT stops at the first refused line and prints the parser's own message with it.
    ASSERT_TRUE(parse_shared_store(split(c.line), &settings, &error)) << c.line << ": " << error;
    EXPECT_EQ(settings.transport, c.transport) << c.line;
    EXPECT_EQ(c.transport == StoreTransport::tcp ? settings.host : settings.socket_path, c.host_or_path) << c.line;
    EXPECT_EQ(settings.port, c.port) << c.line;
    EXPECT_EQ(settings.db, c.db) << c.line;
    EXPECT_EQ(settings.timeout_ms, c.timeout_ms) << c.line;
    EXPECT_EQ(settings.prefix, c.prefix) << c.line;
    EXPECT_EQ(settings.password_file, c.password_file) << c.line;
    EXPECT_EQ(settings.address, std::string(split(c.line).front())) << c.line;
  }
}

TEST(SharedStoreSettings, MalformedFormsNameTheDirectiveAndTheFault) {
  // Each pair is a line and a fragment its message must contain. The empty line splits into no
  // words, which gives the "give the store's address" case.
  const std::pair<std::string, std::string> cases[] = {
      {"", "give the store's address"},
      {"http://10.0.0.5:6379", "is not a store address"},
      {"10.0.0.5:6379", "is not a store address"},
      {"redis://", "no usable host"},
      {"redis://bad/host:1", "database 'host:1'"},
      {"redis://h:", "port missing"},
      {"redis://h:0", "port '0'"},
      {"redis://h:65536", "port '65536'"},
      {"redis://h:-1", "port '-1'"},
      {"redis://h:63 79", "expected OPTION=VALUE, not '79'"},
      {"redis://h/", "database ''"},
      {"redis://h/x", "database 'x'"},
      {"redis://h/99999999999", "database '99999999999'"},
      {"redis://[::1", "unclosed '['"},
      {"redis://[nonsense]:1", "is not an IPv6 address"},
      {"redis://[::1]x", "unexpected 'x'"},
      {"redis://user:secret@h", "password_file="},
      {"unix:run/redis.sock", "must be absolute"},
      {"unix:", "must be absolute"},
      {"unix:/run/redis.sock?database=1", "only ?db=N"},
      {"unix:/run/redis.sock?db=", "database ''"},
      {"redis://h timeout_ms=0", "timeout_ms must be a whole number of milliseconds from 1 to 1000, not '0'"},
      {"redis://h timeout_ms=1001", "not '1001'"},
      {"redis://h timeout_ms=5ms", "not '5ms'"},
      {"redis://h timeout_ms=", "not ''"},
      {"redis://h prefix=" + std::string(65, 'p'), "prefix must be at most 64"},
      {"redis://h prefix=caf\xc3\xa9", "prefix must be"},
      {"redis://h password_file=store.pass", "password_file must be an absolute path"},
      {"redis://h colour=blue", "unknown option 'colour'"},
      {"redis://h timeout_ms", "expected OPTION=VALUE"},
      {"redis://h =5", "expected OPTION=VALUE"},
      {"redis://h timeout_ms=5 timeout_ms=6", "option 'timeout_ms' given twice"},
  };
  for (const auto& [line, expected] : cases) {
    SharedStoreSettings settings;
    // 77 is neither the default timeout nor any value a case gives. Its survival shows that a
    // refused line leaves the settings untouched, even when an earlier option such as
    // "timeout_ms=5" was valid.
    settings.timeout_ms = 77;
    std::string error;
    EXPECT_FALSE(parse_shared_store(split(line), &settings, &error)) << line;
    // rfind with position 0 is a starts-with test: every message must begin with the directive's
    // name.
    EXPECT_EQ(error.rfind("BrakewellSharedStore: ", 0), 0u) << line << " -> " << error;
    EXPECT_NE(error.find(expected), std::string::npos) << line << " -> " << error;
    EXPECT_EQ(settings.timeout_ms, 77) << "a refused directive changes nothing: " << line;
  }
}

// Only names the hosts file knows: a test never asks a name server.
TEST(SharedStoreSettings, HostIsResolvedOnceToANumericAddress) {
  SharedStoreSettings settings;
  std::string error;
  // "localhost" is used so that the lookup can be answered from the hosts file. Either family is
  // accepted because that file may map the name to either.
  ASSERT_TRUE(parse_shared_store({"redis://localhost:6379"}, &settings, &error)) << error;
  ASSERT_TRUE(protection::resolve_store_host(&settings, &error)) << error;
  EXPECT_TRUE(settings.host_address == "127.0.0.1" || settings.host_address == "::1") << settings.host_address;

  // The same settings object is parsed again; a bracketed IPv6 literal must come back unchanged
  // from resolution.
  ASSERT_TRUE(parse_shared_store({"redis://[::1]"}, &settings, &error)) << error;
  ASSERT_TRUE(protection::resolve_store_host(&settings, &error)) << error;
  EXPECT_EQ(settings.host_address, "::1");
}

}  // namespace
}  // namespace bw::test
