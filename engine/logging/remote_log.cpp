// Remote-log datagrams: layout, length cap, encryption and sending.
#include "engine/logging/remote_log.h"

#include "engine/core/velmont_paths.h"
#include "engine/logging/sqlite_util.h"

#include <arpa/inet.h>
#include <endian.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

// The 22 four-byte fields make 88 bytes; the byte offsets written in build_datagram depend on
// this.
static_assert(sizeof(BW_LOG_MSG) == bw::remotelog::kHeaderSize, "datagram header is 88 bytes");

extern "C" {
int send_to_log_server_fd = -1;
bw_log_key_type log_key_type = BLK_DEF;
}

namespace bw::remotelog {
namespace {

// Set only by velmont_sqlite3_init_log, together with log_server_addr and log_key_type; every
// datagram is encrypted with it.
unsigned char log_key[BW_LOG_KEY_SIZE];
sockaddr_in log_server_addr{};

size_t text_length(const char* s) { return s != nullptr ? std::strlen(s) : 0; }

// memcpy stores the little-endian bytes at any offset of the byte buffer, aligned or not.
void put_le32(unsigned char* out, uint32_t v) {
  const uint32_t le = htole32(v);
  std::memcpy(out, &le, 4);
}

// Accepts 0-9, a-f and A-F; -1 for anything else, which load_default_key rejects.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

size_t build_datagram(const sqlite_log_event_t& e, bw_log_key_type key_type,
                      const unsigned char key[BW_LOG_KEY_SIZE], unsigned char* out,
                      BW_LOG_MSG* header_out) {
  // h.size starts at the header size and grows by each stored value, so at the end it is the whole
  // datagram length.
  BW_LOG_MSG h{};
  h.size = kHeaderSize;
  h.version = BW_LOG_VERSION;
  h.key_type = key_type;
  h.date = static_cast<int32_t>(e.time);
  h.gmt_diff = bw::sqlite::local_utc_offset(e.time);
  h.match_start = e.match_start;
  h.match_end = e.match_end;

  // text carries its own length (e.text_len) instead of strlen, so it may hold NUL bytes; the
  // other values are C strings, and a null pointer counts as empty.
  struct Value {
    const char* bytes;
    uint32_t* length;
    size_t full;
  } values[] = {
      {e.server_name, &h.server_name_len, text_length(e.server_name)},
      {e.category, &h.category_len, text_length(e.category)},
      {e.subcategory, &h.subcategory_len, text_length(e.subcategory)},
      {e.policy, &h.policy_len, text_length(e.policy)},
      {e.client_ip, &h.client_ip_len, text_length(e.client_ip)},
      {e.client_port, &h.client_port_len, text_length(e.client_port)},
      {e.host_name, &h.host_name_len, text_length(e.host_name)},
      {e.dest_url, &h.dest_url_len, text_length(e.dest_url)},
      {e.request_method, &h.request_method_len, text_length(e.request_method)},
      {e.site_profile, &h.site_profile_len, text_length(e.site_profile)},
      {e.matched_pattern, &h.matched_pattern_len, text_length(e.matched_pattern)},
      {e.error_string, &h.error_string_len, text_length(e.error_string)},
      {e.reference_id, &h.reference_id_len, text_length(e.reference_id)},
      {e.http_headers, &h.http_headers_len, text_length(e.http_headers)},
      {e.text, &h.text_len, e.text != nullptr ? e.text_len : 0u},
  };
  // The value that crosses the cap is cut; every later one is empty.
  unsigned char* payload = out + kHeaderSize;
  for (Value& v : values) {
    size_t len = v.full;
    // Example: every value empty but a 70000-byte text; 88 + 70000 exceeds 65507, so text_len
    // becomes 65419 and h.size ends at exactly 65507.
    if (h.size + len > BW_LOG_MAX_DATAGRAM) len = BW_LOG_MAX_DATAGRAM - h.size;
    // The copy is skipped for an empty value, whose bytes pointer may be null.
    if (len > 0) std::memcpy(payload, v.bytes, len);
    payload += len;
    *v.length = static_cast<uint32_t>(len);
    h.size += static_cast<uint32_t>(len);
  }

  // This order is the wire order: field i lands at byte 4*i, so the 22 fields fill the 88-byte
  // header; it has to follow BW_LOG_MSG's member order.
  const uint32_t fields[] = {
      h.size, h.version, h.key_type,
      static_cast<uint32_t>(h.date), static_cast<uint32_t>(h.gmt_diff),
      static_cast<uint32_t>(h.match_start), static_cast<uint32_t>(h.match_end),
      h.server_name_len, h.category_len, h.subcategory_len, h.policy_len, h.client_ip_len,
      h.client_port_len, h.host_name_len, h.dest_url_len, h.request_method_len,
      h.site_profile_len, h.matched_pattern_len, h.error_string_len, h.reference_id_len,
      h.http_headers_len, h.text_len};
  for (size_t i = 0; i < std::size(fields); ++i) put_le32(out + 4 * i, fields[i]);

  // A fresh RC4 state from the key for each datagram: every datagram is encrypted from the start
  // of the keystream, so each one can be decrypted alone, whatever was lost or reordered.
  rc4_key state;
  prepare_key(const_cast<unsigned char*>(key), BW_LOG_KEY_SIZE, &state);
  // Bytes 0 to 11 (size, version, key_type) stay in clear; everything from the date field on,
  // payload included, is encrypted in place.
  rc4(out + 12, static_cast<int>(h.size - 12), &state);
  // header_out gets the host-order values, not the encrypted wire bytes.
  if (header_out != nullptr) *header_out = h;
  return h.size;
}

std::string default_key_path() { return bw::full_path("etc/remote_log.key"); }

bool load_default_key(const std::string& path, unsigned char key[BW_LOG_KEY_SIZE],
                      std::string* error) {
  struct stat st {};
  // Fails for a missing or unreachable file; the message carries errno's text.
  if (stat(path.c_str(), &st) != 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  // Any read, write or execute bit for others rejects the file: mode 0644 fails, while 0600 or
  // 0640 pass.
  if ((st.st_mode & S_IRWXO) != 0) {
    *error = path + ": the key file must not be accessible to others";
    return false;
  }
  // If the file cannot be opened, text stays empty and the length check below reports it.
  std::ifstream in(path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string digits;
  // Whitespace anywhere is dropped, so the digits may be split over lines or into groups.
  for (char c : text)
    if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
  if (digits.size() != 2 * BW_LOG_KEY_SIZE) {
    *error = path + ": expected 32 hexadecimal digits";
    return false;
  }
  for (size_t i = 0; i < BW_LOG_KEY_SIZE; ++i) {
    const int hi = hex_value(digits[2 * i]);
    const int lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      *error = path + ": expected 32 hexadecimal digits";
      return false;
    }
    // Each pair of digits is one byte, high digit first: "a3" gives 10*16+3 = 163.
    key[i] = static_cast<unsigned char>(hi * 16 + lo);
  }
  return true;
}

}  // namespace bw::remotelog

extern "C" {

int velmont_sqlite3_init_log(const char* log_server_ip, bw_log_key_type key_type,
                             unsigned char* key) {
  in_addr address{};
  // The address and the key are checked into locals first, so a rejected call returns before any
  // global is changed.
  if (log_server_ip == nullptr || inet_pton(AF_INET, log_server_ip, &address) != 1) return -1;
  unsigned char new_key[BW_LOG_KEY_SIZE];
  // BLK_DEF reads the key file; any other type copies 16 bytes from key and fails when key is
  // null.
  if (key_type == BLK_DEF) {
    std::string error;
    if (!bw::remotelog::load_default_key(bw::remotelog::default_key_path(), new_key, &error)) {
      std::fprintf(stderr, "remote log: %s\n", error.c_str());
      std::fflush(stderr);
      return -1;
    }
  } else if (key != nullptr) {
    std::memcpy(new_key, key, BW_LOG_KEY_SIZE);
  } else {
    return -1;
  }

  using bw::remotelog::log_server_addr;
  log_server_addr = {};
  log_server_addr.sin_family = AF_INET;
  log_server_addr.sin_port = htons(BW_LOG_PORT);
  log_server_addr.sin_addr = address;
  log_key_type = key_type;
  std::memcpy(bw::remotelog::log_key, new_key, BW_LOG_KEY_SIZE);

  // A repeated set-up closes the previous socket before opening the new one; if socket() fails,
  // the descriptor stays negative and velmont_sqlite3_send_log sends nothing and returns 0.
  if (send_to_log_server_fd >= 0) close(send_to_log_server_fd);
  send_to_log_server_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return send_to_log_server_fd >= 0 ? 0 : -1;
}

int velmont_sqlite3_send_log(const sqlite_log_event_t* event) {
  // 0, not -1, when no server is set up, so a channel that was never set up is not reported as a
  // send error.
  if (send_to_log_server_fd < 0 || event == nullptr) return 0;
  // Static, so the 65507-byte buffer is not on the stack; each call overwrites it.
  static unsigned char datagram[BW_LOG_MAX_DATAGRAM];
  const size_t size =
      bw::remotelog::build_datagram(*event, log_key_type, bw::remotelog::log_key, datagram);
  const ssize_t sent =
      sendto(send_to_log_server_fd, datagram, size, 0,
             reinterpret_cast<const sockaddr*>(&bw::remotelog::log_server_addr),
             sizeof bw::remotelog::log_server_addr);
  // size is at most 65507, so the byte count fits in an int.
  return sent < 0 ? -1 : static_cast<int>(sent);
}

void BW_LOG_MSG_Dump(const BW_LOG_MSG* m) {
  if (m == nullptr) return;
  // Prints the fields as the struct holds them, in host order, the form build_datagram's
  // header_out gives.
  std::fprintf(stderr,
               "BEGIN DUMP\nsizeof(BW_LOG_MSG)=%u\nsize=%u\nversion=%u\nkey_type=%u\ndate=%d\n"
               "gmt_diff=%d\nmatch_start=%d\nmatch_end=%d\nserver_name_len=%u\ncategory_len=%u\n"
               "subcategory_len=%u\npolicy_len=%u\nclient_ip_len=%u\nclient_port_len=%u\n"
               "host_name_len=%u\ndest_url_len=%u\nrequest_method_len=%u\nsite_profile_len=%u\n"
               "matched_pattern_len=%u\nerror_string_len=%u\nreference_id_len=%u\n"
               "http_headers_len=%u\ntext_len=%u\nEND DUMP\n",
               static_cast<unsigned>(sizeof(BW_LOG_MSG)), m->size, m->version, m->key_type,
               m->date, m->gmt_diff, m->match_start, m->match_end, m->server_name_len,
               m->category_len, m->subcategory_len, m->policy_len, m->client_ip_len,
               m->client_port_len, m->host_name_len, m->dest_url_len, m->request_method_len,
               m->site_profile_len, m->matched_pattern_len, m->error_string_len,
               m->reference_id_len, m->http_headers_len, m->text_len);
  std::fflush(stderr);
}

}  // extern "C"
