// Where the shared flood store is and how to reach it: the words of the
// server-wide directive
//
//   BrakewellSharedStore redis://HOST[:PORT][/DB] [OPTION=VALUE ...]
//   BrakewellSharedStore unix:/PATH[?db=N]       [OPTION=VALUE ...]
//
// checked and turned into a plain record. Options: timeout_ms (the most one
// request may wait on the store), prefix (of every key, so that several
// clusters can share one store) and password_file (read by
// shared_store_password.h). Credentials never appear in the address.
//
// Parsing takes plain words and touches nothing; resolving a host name is a
// separate step because it asks the system's resolver, which may wait: it
// is done once at start-up so that no request ever waits on a name server.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace bw::protection {

inline constexpr char kSharedStoreDirective[] = "BrakewellSharedStore";
inline constexpr int kDefaultStorePort = 6379;
inline constexpr int kDefaultStoreTimeoutMs = 10;
inline constexpr int kMaxStoreTimeoutMs = 1000;
inline constexpr char kDefaultStorePrefix[] = "bw:";
inline constexpr std::size_t kMaxStorePrefixLength = 64;

enum class StoreTransport { tcp, unix_socket };

struct SharedStoreSettings {
  StoreTransport transport = StoreTransport::tcp;
  std::string host;          // tcp: as written, IPv6 without its brackets
  std::string host_address;  // tcp: numeric form of host (resolve_store_host)
  int port = kDefaultStorePort;
  std::string socket_path;   // unix: absolute path of the socket
  int db = 0;                // database selected after connecting
  int timeout_ms = kDefaultStoreTimeoutMs;  // budget of one request's store traffic
  std::string prefix = kDefaultStorePrefix; // of every key
  std::string password_file;                // empty: no AUTH
  std::string address;                      // the address word as written, for log lines
};

// Parses the directive's words: the address, then name=value options, each
// at most once. False with *error naming the directive and what is wrong.
bool parse_shared_store(const std::vector<std::string_view>& words, SharedStoreSettings* out, std::string* error);

// Fills host_address from host (a literal address is taken as it is). False
// with *error naming the directive and the host when it does not resolve.
bool resolve_store_host(SharedStoreSettings* settings, std::string* error);

}  // namespace bw::protection
