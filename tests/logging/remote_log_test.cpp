// Remote-log datagrams: clear header, RC4 over the rest (checked with the
// OpenSSL implementation), the size cap, determinism, set-up and sending.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/rc4.h>

#include "engine/logging/remote_log.h"

#include "tests/logging/log_test_support.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Tests the remote-log datagram. build_datagram writes a 12-byte clear header (total size,
// version, key type) and RC4-encrypts the rest with a 16-byte key. The tests decrypt with
// OpenSSL's RC4 and read little-endian 32-bit fields through le32. The encrypted part holds the
// date, the time-zone offset, the match start and end, then fifteen length fields ending at byte
// 88, followed by the values back to back. Further tests cover the 65507-byte cap, determinism,
// keystream continuation, set-up checks, key file loading, delivery over UDP and the header dump.
const unsigned char kKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

uint32_t le32(const unsigned char* p) {
  // The top byte is widened before shifting by 24, so the value lands in bit 31 without
  // overflowing a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Decrypts bytes 12 onward with an independent RC4.
std::vector<unsigned char> decrypt(const unsigned char* datagram, size_t size) {
  // The whole datagram is copied so the clear header stays, and only bytes from 12 onward are
  // decrypted over it.
  std::vector<unsigned char> plain(datagram, datagram + size);
  RC4_KEY key;
  RC4_set_key(&key, sizeof kKey, kKey);
  RC4(&key, size - 12, datagram + 12, plain.data() + 12);
  return plain;
}

std::vector<unsigned char> datagram_for(const sqlite_log_event_t& e) {
  // The buffer starts at the maximum datagram size and shrinks to the length build_datagram
  // returns.
  std::vector<unsigned char> out(BW_LOG_MAX_DATAGRAM);
  out.resize(bw::remotelog::build_datagram(e, BLK_SRV, kKey, out.data()));
  return out;
}

TEST(RemoteLog, ClearHeaderEncryptedFieldsAndPayloadInOrder) {
  sqlite_log_event_t e = bw::test::sample_event("shop", "SQL", 1262300000, "abcd-ef01-2345-6789");
  const std::vector<unsigned char> d = datagram_for(e);
  const std::vector<std::string> values = {
      e.server_name, e.category, e.subcategory, e.policy, e.client_ip,
      e.client_port, e.host_name, e.dest_url, e.request_method, e.site_profile,
      e.matched_pattern, e.error_string, e.reference_id, e.http_headers,
      std::string(e.text, e.text_len)};
  size_t payload = 0;
  for (const std::string& v : values) payload += v.size();
  // The values carry no terminators, so the size is 88 plus the sum of their lengths.
  ASSERT_EQ(d.size(), 88 + payload);
  EXPECT_EQ(le32(&d[0]), d.size());
  EXPECT_EQ(le32(&d[4]), 7u);
  EXPECT_EQ(le32(&d[8]), static_cast<uint32_t>(BLK_SRV));

  const std::vector<unsigned char> p = decrypt(d.data(), d.size());
  // The fixed fields really are encrypted: none of the 76 bytes from 12 to 88 match the plaintext.
  EXPECT_NE(std::memcmp(&p[12], &d[12], 76), 0);
  EXPECT_EQ(static_cast<int32_t>(le32(&p[12])), 1262300000);
  struct tm local {};
  localtime_r(&e.time, &local);
  // The offset is the local time zone's offset at the event's own time.
  EXPECT_EQ(static_cast<int32_t>(le32(&p[16])), local.tm_gmtoff);
  EXPECT_EQ(static_cast<int32_t>(le32(&p[20])), 4);
  EXPECT_EQ(static_cast<int32_t>(le32(&p[24])), 16);
  size_t at = 88;
  // Length i sits at byte 28 + 4i, and the values follow in the same order from byte 88.
  for (size_t i = 0; i < values.size(); ++i) {
    ASSERT_EQ(le32(&p[28 + 4 * i]), values[i].size()) << "value " << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&p[at]), values[i].size()), values[i]);
    at += values[i].size();
  }
}

TEST(RemoteLog, OversizedEventIsCutAtTheUdpLimit) {
  const std::string headers(40000, 'h');
  const std::string text(40000, 't');
  sqlite_log_event_t e = bw::test::sample_event("shop", "SQL", 1);
  e.http_headers = headers.c_str();
  e.text = text.c_str();
  e.text_len = static_cast<uint32_t>(text.size());
  const std::vector<unsigned char> d = datagram_for(e);
  // 65507 is the largest UDP payload over IPv4: 65535 minus the 20-byte IP header and the 8-byte
  // UDP header.
  ASSERT_EQ(d.size(), 65507u);
  const std::vector<unsigned char> p = decrypt(d.data(), d.size());
  uint32_t total = 0;
  for (int i = 0; i < 15; ++i) total += le32(&p[28 + 4 * i]);
  // The lengths add up to exactly the space after the header: 65507 − 88 = 65419.
  EXPECT_EQ(total, 65507u - 88u);
  // Byte 80 is the 14th length (headers) and byte 84 the 15th (text). The headers fit whole, so
  // the text takes the remaining space.
  EXPECT_EQ(le32(&p[80]), 40000u);           // headers fit whole
  EXPECT_LT(le32(&p[84]), 40000u);           // text crosses the limit: cut
  // The datagram's last byte is text, so the cut text runs right up to the limit.
  EXPECT_EQ(p.back(), 't');

  // Headers crossing the limit leave the text empty.
  const std::string huge(70000, 'h');
  // Headers of 70000 bytes pass the cap on their own; they are cut, and the text gets length 0.
  e.http_headers = huge.c_str();
  const std::vector<unsigned char> p2 = decrypt(datagram_for(e).data(), 65507);
  EXPECT_EQ(le32(&p2[84]), 0u);
}

TEST(RemoteLog, IdenticalEventsGiveIdenticalDatagrams) {
  const sqlite_log_event_t e = bw::test::sample_event("shop", "SQL", 5);
  // Nothing random is added, so equal events give byte-for-byte equal datagrams.
  EXPECT_EQ(datagram_for(e), datagram_for(e));
}

TEST(RemoteLog, Rc4MatchesIndependentImplementationAcrossCalls) {
  unsigned char key[5] = {'K', 'e', 'y', '4', '2'};
  std::vector<unsigned char> data(300);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<unsigned char>(i * 7);
  std::vector<unsigned char> ours = data;
  rc4_key state;
  prepare_key(key, sizeof key, &state);
  // The state carries the keystream position, so 100 bytes and then 200 bytes encrypt the same as
  // one 300-byte call.
  rc4(ours.data(), 100, &state);  // continuation keeps the keystream
  rc4(ours.data() + 100, 200, &state);
  std::vector<unsigned char> theirs(data.size());
  RC4_KEY k;
  RC4_set_key(&k, sizeof key, key);
  RC4(&k, data.size(), data.data(), theirs.data());
  EXPECT_EQ(ours, theirs);
}

TEST(RemoteLog, SetUpRejectsBadAddressesAndMissingKeys) {
  // Before any set-up the socket is -1, and sending returns 0 without sending.
  EXPECT_EQ(send_to_log_server_fd, -1);
  sqlite_log_event_t e = bw::test::sample_event("shop", "SQL", 5);
  EXPECT_EQ(velmont_sqlite3_send_log(&e), 0);  // no server: nothing sent

  unsigned char key[16] = {};
  // A dotted IPv4 address with a key succeeds. The failing calls that follow return -1 and leave
  // this call's socket and key type in place.
  ASSERT_EQ(velmont_sqlite3_init_log("127.77.0.1", BLK_SRV, key), 0);
  const int fd = send_to_log_server_fd;
  // Only a dotted quad of numeric octets is accepted: an octet over 255, an empty string, a host
  // name and three parts all fail.
  for (const char* bad : {"999.1.1.1", "", "localhost", "1.2.3"}) {
    EXPECT_EQ(velmont_sqlite3_init_log(bad, BLK_SRV, key), -1) << bad;
  }
  EXPECT_EQ(velmont_sqlite3_init_log("127.77.0.2", BLK_SRV, nullptr), -1);
  EXPECT_EQ(send_to_log_server_fd, fd);
  EXPECT_EQ(log_key_type, BLK_SRV);
}

TEST(RemoteLog, DefaultKeyComesFromAPrivateKeyFile) {
  bw::test::TempDir dir;
  const std::string path = dir.file("remote_log.key");
  unsigned char key[16];
  std::string error;
  // Each std::ofstream truncates the file. The key must be 32 hex digits in either case, in a file
  // that others cannot read; a missing file, mode 0644, short content and non-hex digits are all
  // refused.
  EXPECT_FALSE(bw::remotelog::load_default_key(path, key, &error));  // missing
  std::ofstream(path) << "000102030405060708090a0b0c0d0E0F\n";
  chmod(path.c_str(), 0644);
  EXPECT_FALSE(bw::remotelog::load_default_key(path, key, &error));
  EXPECT_NE(error.find("others"), std::string::npos);
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(bw::remotelog::load_default_key(path, key, &error)) << error;
  // The hex digits decode to bytes 0 to 15 in order.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(key[i], i);
  std::ofstream(path) << "0001";
  EXPECT_FALSE(bw::remotelog::load_default_key(path, key, &error));
  std::ofstream(path) << "zz0102030405060708090a0b0c0d0e0f";
  EXPECT_FALSE(bw::remotelog::load_default_key(path, key, &error));
}

TEST(RemoteLog, DatagramArrivesAtTheServerPort) {
  const int server = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(BW_LOG_PORT);
  inet_pton(AF_INET, "127.77.0.3", &addr.sin_addr);
  // The listener is bound at BW_LOG_PORT on a loopback address, and the test is skipped if that
  // port is taken.
  if (bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(server);
    GTEST_SKIP() << "port " << BW_LOG_PORT << " on 127.77.0.3 is taken";
  }
  unsigned char key[16];
  std::memcpy(key, kKey, 16);
  ASSERT_EQ(velmont_sqlite3_init_log("127.77.0.3", BLK_SRV, key), 0);
  const sqlite_log_event_t e = bw::test::sample_event("shop", "SQL", 5);
  const int sent = velmont_sqlite3_send_log(&e);
  const std::vector<unsigned char> want = datagram_for(e);
  // The send returns the datagram's length, the same as build_datagram gives for this key.
  EXPECT_EQ(sent, static_cast<int>(want.size()));
  std::vector<unsigned char> got(70000);
  timeval tv{2, 0};
  // A two-second receive timeout turns a lost datagram into a failure instead of a hang.
  setsockopt(server, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  const ssize_t n = recv(server, got.data(), got.size(), 0);
  close(server);
  ASSERT_GT(n, 0);
  got.resize(n);
  EXPECT_EQ(got, want);
}

TEST(RemoteLog, DumpListsTheHeaderFields) {
  BW_LOG_MSG m{};
  m.size = 100;
  m.version = 7;
  m.date = -5;
  m.text_len = 12;
  testing::internal::CaptureStderr();
  BW_LOG_MSG_Dump(&m);
  const std::string out = testing::internal::GetCapturedStderr();
  // The dump goes to stderr: a begin marker, the struct size of 88, then size, version, key type
  // and date in that order, ending with the length fields and an end marker.
  EXPECT_EQ(out.rfind("BEGIN DUMP\nsizeof(BW_LOG_MSG)=88\nsize=100\nversion=7\nkey_type=0\ndate=-5\n", 0), 0u);
  EXPECT_NE(out.find("\nhttp_headers_len=0\ntext_len=12\nEND DUMP\n"), std::string::npos);
}

}  // namespace
