// RC4 key schedule and keystream over the documented state record.
#include "engine/logging/rc4.h"

#include <utility>

extern "C" {

// Starts from the identity permutation with both indices zero, and a null or empty key leaves it
// that way. j wraps modulo 256 through the unsigned char casts, and the key bytes repeat
// cyclically.
void prepare_key(unsigned char* key_data, int key_data_len, rc4_key* key) {
  for (int i = 0; i < 256; ++i) key->state[i] = static_cast<unsigned char>(i);
  key->x = 0;
  key->y = 0;
  if (key_data == nullptr || key_data_len <= 0) return;
  unsigned char j = 0;
  for (int i = 0; i < 256; ++i) {
    j = static_cast<unsigned char>(j + key->state[i] + key_data[i % key_data_len]);
    std::swap(key->state[i], key->state[j]);
  }
}

// XORs the buffer in place, so the same call on fresh key state decrypts. x and y are stored back,
// so a later call continues the same keystream.
void rc4(unsigned char* buffer, int buffer_len, rc4_key* key) {
  unsigned char x = key->x;
  unsigned char y = key->y;
  unsigned char* s = key->state;
  for (int i = 0; i < buffer_len; ++i) {
    x = static_cast<unsigned char>(x + 1);
    y = static_cast<unsigned char>(y + s[x]);
    std::swap(s[x], s[y]);
    buffer[i] ^= s[static_cast<unsigned char>(s[x] + s[y])];
  }
  key->x = x;
  key->y = y;
}

}  // extern "C"
