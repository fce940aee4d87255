// Reader and writer of the checksummed container (see sdf_container.h).
// The reader asks for the file size once per chunk and loads a chunk with
// two reads (digest, data); typed items are then served from the buffer.
#include "engine/config/sdf_container.h"

#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

bool md5(const unsigned char* data, size_t n, unsigned char out[SDF_DIGEST_SIZE]) {
  unsigned int len = 0;
  return EVP_Digest(data, n, out, &len, EVP_md5(), nullptr) == 1 && len == SDF_DIGEST_SIZE;
}

// Reads exactly n bytes unless the file ends or fails first.
bool read_fully(int fd, void* buf, size_t n) {
  auto* p = static_cast<unsigned char*>(buf);
  while (n > 0) {
    ssize_t got = ::read(fd, p, n);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

bool write_fully(int fd, const void* buf, size_t n) {
  auto* p = static_cast<const unsigned char*>(buf);
  while (n > 0) {
    ssize_t put = ::write(fd, p, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Offset and size of the reader's file; false when either is unknown.
bool file_position(int fd, off_t* offset, off_t* size) {
  struct stat st;
  *offset = ::lseek(fd, 0, SEEK_CUR);
  if (*offset < 0 || ::fstat(fd, &st) != 0) return false;
  *size = st.st_size;
  return true;
}

int reader_fail(SDF_READER* reader) {
  reader->failed = 1;
  reader->size = reader->bytes_read = 0;
  return -1;
}

// Loads and verifies the chunk at the current offset. Returns its data
// length (0 at the end of the file, or for a chunk of no data), -1 on a bad
// or truncated chunk.
ssize_t load_chunk(SDF_READER* reader) {
  off_t offset = 0, size = 0;
  if (!file_position(reader->fd, &offset, &size)) return -1;
  if (offset == size) return 0;
  off_t rest = size - offset;
  if (rest < SDF_DIGEST_SIZE) return -1;  // cut short inside a digest

  unsigned char stored[SDF_DIGEST_SIZE];
  if (!read_fully(reader->fd, stored, sizeof stored)) return -1;
  size_t n = static_cast<size_t>(rest - SDF_DIGEST_SIZE);
  if (n > SDF_CHUNK_DATA_MAX) n = SDF_CHUNK_DATA_MAX;
  if (!read_fully(reader->fd, reader->buf, n)) return -1;

  unsigned char actual[SDF_DIGEST_SIZE];
  if (!md5(reader->buf, n, actual) || std::memcmp(stored, actual, sizeof actual) != 0) return -1;
  reader->size = n;
  reader->bytes_read = 0;
  return static_cast<ssize_t>(n);
}

int flush_chunk(SDF_WRITER* writer, const unsigned char* data, size_t n) {
  unsigned char digest[SDF_DIGEST_SIZE];
  if (!md5(data, n, digest)) return -1;
  if (!write_fully(writer->fd, digest, sizeof digest) || !write_fully(writer->fd, data, n)) return -1;
  return 0;
}

}  // namespace

extern "C" {

int SDF_Reader_Init(SDF_READER* reader, int fd) {
  *reader = SDF_READER{};
  reader->fd = fd;
  reader->buf = static_cast<unsigned char*>(std::malloc(SDF_CHUNK_DATA_MAX));
  return reader->buf != nullptr ? 0 : -1;
}

void SDF_Reader_Cleanup(SDF_READER* reader) {
  std::free(reader->buf);
  reader->buf = nullptr;
}

ssize_t SDF_Reader_Read(SDF_READER* reader, void* buf, size_t count) {
  if (reader->failed || reader->buf == nullptr) return -1;
  auto* out = static_cast<unsigned char*>(buf);
  size_t unread = reader->size - reader->bytes_read;
  if (unread >= count) {
    std::memcpy(out, reader->buf + reader->bytes_read, count);
    reader->bytes_read += count;
    return static_cast<ssize_t>(count);
  }

  std::memcpy(out, reader->buf + reader->bytes_read, unread);
  reader->bytes_read = reader->size;
  ssize_t loaded = load_chunk(reader);
  if (loaded < 0) return reader_fail(reader);
  if (loaded == 0) return static_cast<ssize_t>(unread);

  size_t more = count - unread;
  if (more > static_cast<size_t>(loaded)) more = static_cast<size_t>(loaded);
  std::memcpy(out + unread, reader->buf, more);
  reader->bytes_read = more;
  return static_cast<ssize_t>(unread + more);
}

int SDF_Reader_ReadNBytes(SDF_READER* reader, void* buf, size_t count) {
  ssize_t got = SDF_Reader_Read(reader, buf, count);
  return got >= 0 && static_cast<size_t>(got) == count ? 0 : -1;
}

int SDF_Reader_ReadInt(SDF_READER* reader, int* buf) {
  int32_t value = 0;
  if (SDF_Reader_ReadNBytes(reader, &value, sizeof value) != 0) return -1;
  *buf = value;
  return 0;
}

int SDF_Reader_ReadString(SDF_READER* reader, char** s, int* l) {
  if (SDF_Reader_ReadInt(reader, l) != 0) return -1;
  if (*l == 0) {
    *s = nullptr;
    return 0;
  }
  if (*l < 0) return -1;
  // One read loads at most one more chunk: a longer string can never be
  // read, so it is refused before a large allocation is made for it.
  if (static_cast<size_t>(*l) > reader->size - reader->bytes_read + SDF_CHUNK_DATA_MAX) return -1;
  auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(*l) + 1));
  if (text == nullptr) return -1;
  if (SDF_Reader_ReadNBytes(reader, text, static_cast<size_t>(*l)) != 0) {
    std::free(text);
    return -1;
  }
  text[*l] = '\0';
  *s = text;
  return 0;
}

int SDF_Reader_AtEOF(SDF_READER* reader) {
  if (reader->bytes_read < reader->size) return 0;
  off_t offset = 0, size = 0;
  if (!file_position(reader->fd, &offset, &size)) return -1;
  return offset >= size ? 1 : 0;
}

int SDF_Writer_Init(SDF_WRITER* writer, int fd) {
  *writer = SDF_WRITER{};
  writer->fd = fd;
  writer->buf = static_cast<unsigned char*>(std::malloc(SDF_CHUNK_DATA_MAX));
  return writer->buf != nullptr ? 0 : -1;
}

void SDF_Writer_Cleanup(SDF_WRITER* writer) {
  std::free(writer->buf);
  writer->buf = nullptr;
}

int SDF_Writer_WriteNBytes(SDF_WRITER* writer, const void* buf, size_t count) {
  if (writer->buf == nullptr) return -1;
  auto* in = static_cast<const unsigned char*>(buf);
  // A buffer that is exactly full stays pending: the last chunk of a file is
  // only known to be last at FinalizeFile.
  while (writer->size + count > SDF_CHUNK_DATA_MAX) {
    size_t take = SDF_CHUNK_DATA_MAX - writer->size;
    std::memcpy(writer->buf + writer->size, in, take);
    if (flush_chunk(writer, writer->buf, SDF_CHUNK_DATA_MAX) != 0) return -1;
    writer->size = 0;
    in += take;
    count -= take;
  }
  std::memcpy(writer->buf + writer->size, in, count);
  writer->size += count;
  return 0;
}

int SDF_Writer_WriteString(SDF_WRITER* writer, const char* s, int l) {
  if (l < 0 || (l > 0 && s == nullptr)) return -1;  // the reader would refuse it
  int32_t length = l;
  if (SDF_Writer_WriteNBytes(writer, &length, sizeof length) != 0) return -1;
  return l == 0 ? 0 : SDF_Writer_WriteNBytes(writer, s, static_cast<size_t>(l));
}

int SDF_Writer_FinalizeFile(SDF_WRITER* writer) {
  if (writer->buf == nullptr) return -1;
  if (writer->size == 0) return 0;
  if (flush_chunk(writer, writer->buf, writer->size) != 0) return -1;
  writer->size = 0;
  return 0;
}

}  // extern "C"
