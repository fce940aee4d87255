// The remote-log sender: each event as one UDP datagram to a log server
// (port 19539), an 88-byte header of little-endian 32-bit fields followed
// by fifteen values back to back. The first 12 bytes (size, version, key
// type) travel in clear so the receiver can pick its key; the rest is RC4
// with a fresh keystream per datagram.
//
// Nothing in the engine sets the channel up. The default key is a setting:
// 32 hexadecimal digits in "<VELMONT_FULL_ROOT>/etc/remote_log.key", a file
// that others may not read; the program carries no key of its own.
#pragma once

#include "engine/logging/event_record.h"
#include "engine/logging/rc4.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" {

typedef enum bw_log_key_type {
  BLK_NONE = 0,
  BLK_DEF = 1,  // the default key
  BLK_SRV = 2,  // a key agreed with the server
} bw_log_key_type;

enum {
  BW_LOG_PORT = 19539,
  BW_LOG_VERSION = 7,
  BW_LOG_MAX_DATAGRAM = 65507,  // largest UDP payload over IPv4
  BW_LOG_KEY_SIZE = 16,
};

// The header, fields in host order; on the wire each is 32-bit little-endian.
typedef struct BW_LOG_MSG {
  uint32_t size;  // whole datagram, header included
  uint32_t version;
  uint32_t key_type;
  int32_t date;
  int32_t gmt_diff;
  int32_t match_start;
  int32_t match_end;
  uint32_t server_name_len;
  uint32_t category_len;
  uint32_t subcategory_len;
  uint32_t policy_len;
  uint32_t client_ip_len;
  uint32_t client_port_len;
  uint32_t host_name_len;
  uint32_t dest_url_len;
  uint32_t request_method_len;
  uint32_t site_profile_len;
  uint32_t matched_pattern_len;
  uint32_t error_string_len;
  uint32_t reference_id_len;
  uint32_t http_headers_len;
  uint32_t text_len;
} BW_LOG_MSG;

extern int send_to_log_server_fd;  // -1: no server set up
extern bw_log_key_type log_key_type;

// Sets up the server at log_server_ip (dotted IPv4) with key_type; key
// points at 16 bytes unless key_type is BLK_DEF. 0, or -1 with the previous
// set-up untouched when the address or the key is unusable.
int velmont_sqlite3_init_log(const char* log_server_ip, bw_log_key_type key_type,
                             unsigned char* key);
// Bytes sent, -1 on a send error, 0 when no server is set up.
int velmont_sqlite3_send_log(const sqlite_log_event_t* event);
// Header fields to standard error.
void BW_LOG_MSG_Dump(const BW_LOG_MSG* msg);

}  // extern "C"

namespace bw::remotelog {

inline constexpr size_t kHeaderSize = 88;

// Builds the encrypted datagram for event into out (BW_LOG_MAX_DATAGRAM
// bytes) and returns its size; header (if given) receives the fields.
size_t build_datagram(const sqlite_log_event_t& event, bw_log_key_type key_type,
                      const unsigned char key[BW_LOG_KEY_SIZE], unsigned char* out,
                      BW_LOG_MSG* header = nullptr);

// Reads the default key file; false with *error set when it is missing,
// malformed or readable by others.
bool load_default_key(const std::string& path, unsigned char key[BW_LOG_KEY_SIZE],
                      std::string* error);

// "<VELMONT_FULL_ROOT>/etc/remote_log.key".
std::string default_key_path();

}  // namespace bw::remotelog
