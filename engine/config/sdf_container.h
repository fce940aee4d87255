// Checksummed data-file container.
//
// A container file is nothing but chunks: a 16-byte MD5 digest followed by
// up to 65,535 payload bytes. Every chunk but the last is full, so a reader
// finds the boundaries by counting; it checks each chunk's digest before it
// hands out any of its bytes, so a damaged or cut-short file is refused at
// the first bad chunk instead of being half loaded. On top of the chunks sit
// typed items: 32-bit integers in machine byte order, raw byte runs and
// length-prefixed strings (length 0 = null string). Items may straddle a
// chunk boundary.
//
// Every operation returns 0 (or a byte count) on success and -1 on failure
// and prints nothing; the profile loader turns failures into messages. A
// reader or writer that failed is fit only for Cleanup. The caller opens the
// descriptor before Init and closes it after Cleanup.
#pragma once

#include <sys/types.h>

#include <cstddef>

enum {
  SDF_CHUNK_DATA_MAX = 65535,  // payload bytes per chunk
  SDF_DIGEST_SIZE = 16,        // MD5
};

struct SDF_READER {
  size_t size;         // data bytes of the current chunk held in buf
  size_t bytes_read;   // of those, bytes already handed out
  unsigned char* buf;  // SDF_CHUNK_DATA_MAX bytes, owned
  int fd;              // positioned at a chunk boundary
  int failed;          // set by the first failure: no further chunk is tried
};

struct SDF_WRITER {
  size_t size;         // payload bytes waiting in buf
  unsigned char* buf;  // SDF_CHUNK_DATA_MAX bytes, owned
  int fd;
};

extern "C" {

int SDF_Reader_Init(SDF_READER* reader, int fd);
void SDF_Reader_Cleanup(SDF_READER* reader);
// Copies up to count payload bytes; loads at most one new chunk per call, so
// a request longer than the unread rest plus one chunk comes back short.
ssize_t SDF_Reader_Read(SDF_READER* reader, void* buf, size_t count);
int SDF_Reader_ReadNBytes(SDF_READER* reader, void* buf, size_t count);
int SDF_Reader_ReadInt(SDF_READER* reader, int* buf);
// *s becomes a new malloc'd NUL-terminated string (caller frees), or null
// for length 0; a negative length is a format error.
int SDF_Reader_ReadString(SDF_READER* reader, char** s, int* l);
// 1 when the payload is used up, 0 when more follows, -1 on a system error.
int SDF_Reader_AtEOF(SDF_READER* reader);

int SDF_Writer_Init(SDF_WRITER* writer, int fd);
void SDF_Writer_Cleanup(SDF_WRITER* writer);
int SDF_Writer_WriteNBytes(SDF_WRITER* writer, const void* buf, size_t count);
// Writes l as an integer item, then the l bytes of s. Strings longer than
// one chunk cannot be read back; see SDF_Reader_Read.
int SDF_Writer_WriteString(SDF_WRITER* writer, const char* s, int l);
// Writes the pending bytes, if any, as the last chunk.
int SDF_Writer_FinalizeFile(SDF_WRITER* writer);

}  // extern "C"
