// RC4, the stream cipher the remote-log datagrams are encrypted with (the
// receiver speaks it; it is not a choice for anything new).
#pragma once

extern "C" {

typedef struct rc4_key {
  unsigned char state[256];  // permutation
  unsigned char x;
  unsigned char y;
} rc4_key;

// Sets key up from key_data_len bytes of key_data.
void prepare_key(unsigned char* key_data, int key_data_len, rc4_key* key);
// Encrypts (or decrypts) buffer in place; key keeps its state for a
// continuation.
void rc4(unsigned char* buffer, int buffer_len, rc4_key* key);

}  // extern "C"
