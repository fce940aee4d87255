// The shared-store directive's words; see shared_store_settings.h.
#include "engine/protection/shared_store_settings.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace bw::protection {
namespace {

constexpr std::string_view kRedisScheme = "redis://";
constexpr std::string_view kUnixScheme = "unix:";
// Shown to the administrator when the address word is missing or has neither scheme.
constexpr std::string_view kAddressForms = "redis://HOST[:PORT][/DB] or unix:/PATH[?db=N]";

// Every error starts with the directive name, as the header promises.
std::string problem(std::string_view what) {
  return std::string(kSharedStoreDirective) + ": " + std::string(what);
}

std::string quoted(std::string_view text) { return "'" + std::string(text) + "'"; }

// A whole decimal number in [low, high]; no sign, no spaces.
bool parse_number(std::string_view text, long low, long high, int* out) {
  // The digit check rules out signs and spaces; at most ten digits reach from_chars, and a value
  // outside long's range fails through its status.
  if (text.empty() || text.size() > 10 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return false;
  }
  long value = 0;
  auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
  *out = static_cast<int>(value);
  return true;
}

// Shared by both schemes; it writes *db only when the number is in range.
bool parse_db(std::string_view text, std::string_view address, int* db, std::string* error) {
  if (parse_number(text, 0, 1000000, db)) return true;
  *error = problem("database " + quoted(text) + " in " + quoted(address) + " is not a number from 0 to 1000000");
  return false;
}

bool host_character(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'; }

// HOST[:PORT][/DB] after the scheme.
bool parse_tcp(std::string_view rest, std::string_view address, SharedStoreSettings* out, std::string* error) {
  std::string_view authority = rest.substr(0, rest.find('/'));
  if (authority.size() < rest.size()) {
    if (!parse_db(rest.substr(authority.size() + 1), address, &out->db, error)) return false;
  }
  std::string_view host = authority;
  std::string_view port;
  // A bracketed host must be a numeric IPv6 address followed by nothing or ":PORT"; "[::1]:6380"
  // gives host "::1" and port "6380".
  if (!authority.empty() && authority.front() == '[') {
    size_t close = authority.find(']');
    if (close == std::string_view::npos) {
      *error = problem("unclosed '[' in " + quoted(address));
      return false;
    }
    host = authority.substr(1, close - 1);
    std::string_view after = authority.substr(close + 1);
    if (!after.empty() && after.front() != ':') {
      *error = problem("unexpected " + quoted(after) + " after the address in " + quoted(address));
      return false;
    }
    if (!after.empty()) port = after.substr(1);
    in6_addr probe{};
    if (inet_pton(AF_INET6, std::string(host).c_str(), &probe) != 1) {
      *error = problem(quoted(host) + " in " + quoted(address) + " is not an IPv6 address");
      return false;
    }
  } else {
    // Without brackets the first ':' ends the host, so an IPv6 literal here fails either the
    // host-character check ("::1") or the port check ("fe80::1").
    size_t colon = authority.find(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    if (host.empty() || !std::all_of(host.begin(), host.end(), host_character)) {
      *error = problem("no usable host name or address in " + quoted(address));
      return false;
    }
  }
  // Catches a trailing ':' with nothing after it in either form: "h:" and "[::1]:" both end here,
  // while "[::1]" passes since its last character is ']'.
  if (authority.size() > host.size() && port.empty() && authority.back() == ':') {
    *error = problem("port missing after ':' in " + quoted(address));
    return false;
  }
  // Without a port the default from SharedStoreSettings stays.
  if (!port.empty() && !parse_number(port, 1, 65535, &out->port)) {
    *error = problem("port " + quoted(port) + " in " + quoted(address) + " is not a number from 1 to 65535");
    return false;
  }
  out->transport = StoreTransport::tcp;
  out->host = std::string(host);
  return true;
}

// /PATH[?db=N] after the scheme.
bool parse_unix(std::string_view rest, std::string_view address, SharedStoreSettings* out, std::string* error) {
  // The path runs to the first '?', and anything after it must be exactly "db=N", so
  // "unix:/run/s?" is refused.
  std::string_view path = rest.substr(0, rest.find('?'));
  if (path.empty() || path.front() != '/') {
    *error = problem("the socket path in " + quoted(address) + " must be absolute");
    return false;
  }
  if (path.size() < rest.size()) {
    std::string_view query = rest.substr(path.size() + 1);
    if (query.substr(0, 3) != "db=") {
      *error = problem("only ?db=N may follow the socket path in " + quoted(address));
      return false;
    }
    if (!parse_db(query.substr(3), address, &out->db, error)) return false;
  }
  out->transport = StoreTransport::unix_socket;
  out->socket_path = std::string(path);
  return true;
}

bool parse_address(std::string_view address, SharedStoreSettings* out, std::string* error) {
  // A user name and password in the address would end up in the server
  // configuration, readable by whoever may read that.
  if (address.find('@') != std::string_view::npos) {
    *error = problem("put the user and password in password_file=, not in the address");
    return false;
  }
  // Recorded before the scheme is checked; the caller keeps it only if the whole directive parses.
  out->address = std::string(address);
  if (address.substr(0, kRedisScheme.size()) == kRedisScheme) {
    return parse_tcp(address.substr(kRedisScheme.size()), address, out, error);
  }
  if (address.substr(0, kUnixScheme.size()) == kUnixScheme) {
    return parse_unix(address.substr(kUnixScheme.size()), address, out, error);
  }
  *error = problem(quoted(address) + " is not a store address: use " + std::string(kAddressForms));
  return false;
}

// Space, control characters, DEL and every byte above it are refused.
bool printable_without_spaces(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

bool apply_option(std::string_view name, std::string_view value, SharedStoreSettings* out, std::string* error) {
  if (name == "timeout_ms") {
    if (parse_number(value, 1, kMaxStoreTimeoutMs, &out->timeout_ms)) return true;
    *error = problem("timeout_ms must be a whole number of milliseconds from 1 to " +
                     std::to_string(kMaxStoreTimeoutMs) + ", not " + quoted(value));
    return false;
  }
  if (name == "prefix") {
    // An empty value passes both checks and gives keys with no prefix.
    if (value.size() <= kMaxStorePrefixLength && printable_without_spaces(value)) {
      out->prefix = std::string(value);
      return true;
    }
    *error = problem("prefix must be at most " + std::to_string(kMaxStorePrefixLength) +
                     " printable characters without spaces");
    return false;
  }
  if (name == "password_file") {
    // Only the leading '/' is checked here; the file's owner and mode are checked when it is read.
    if (!value.empty() && value.front() == '/') {
      out->password_file = std::string(value);
      return true;
    }
    *error = problem("password_file must be an absolute path, not " + quoted(value));
    return false;
  }
  *error = problem("unknown option " + quoted(name) + " (known: timeout_ms, prefix, password_file)");
  return false;
}

}  // namespace

// Works on a local copy so *out is left as it was on any error; the first word is taken as the
// address, and each later word splits at its first '=', so a value may hold '='.
bool parse_shared_store(const std::vector<std::string_view>& words, SharedStoreSettings* out, std::string* error) {
  SharedStoreSettings settings;
  if (words.empty()) {
    *error = problem("give the store's address: " + std::string(kAddressForms));
    return false;
  }
  if (!parse_address(words.front(), &settings, error)) return false;
  // Holds views into words, valid for this call; a name is remembered before its value is checked.
  std::vector<std::string_view> seen;
  for (size_t i = 1; i < words.size(); ++i) {
    std::string_view word = words[i];
    size_t equals = word.find('=');
    // A word without '=' or starting with it is refused; "prefix=" reaches apply_option with an
    // empty value.
    if (equals == std::string_view::npos || equals == 0) {
      *error = problem("expected OPTION=VALUE, not " + quoted(word));
      return false;
    }
    std::string_view name = word.substr(0, equals);
    if (std::find(seen.begin(), seen.end(), name) != seen.end()) {
      *error = problem("option " + quoted(name) + " given twice");
      return false;
    }
    seen.push_back(name);
    if (!apply_option(name, word.substr(equals + 1), &settings, error)) return false;
  }
  *out = std::move(settings);
  return true;
}

// Only tcp settings are touched. The first address the resolver returns is kept as text, IPv4 or
// IPv6 by its family, and a numeric host comes back as itself.
bool resolve_store_host(SharedStoreSettings* settings, std::string* error) {
  if (settings->transport != StoreTransport::tcp) return true;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int status = getaddrinfo(settings->host.c_str(), nullptr, &hints, &found);
  if (status != 0 || found == nullptr) {
    *error = problem("cannot resolve host " + quoted(settings->host) + ": " + gai_strerror(status));
    return false;
  }
  // Frees the result list on every return below.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> owned(found, freeaddrinfo);
  char text[INET6_ADDRSTRLEN] = "";
  const void* raw = found->ai_family == AF_INET6
                        ? static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(found->ai_addr)->sin6_addr)
                        : static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  if (inet_ntop(found->ai_family, raw, text, sizeof text) == nullptr) {
    *error = problem("cannot resolve host " + quoted(settings->host));
    return false;
  }
  settings->host_address = text;
  return true;
}

}  // namespace bw::protection
