// Container reader and writer: chunk boundaries, damaged and cut-short files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/config/sdf_container.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Digests are computed here with OpenSSL rather than by the container code, so the expected file
// layouts are built independently of the writer; MD5 output is always 16 bytes, so the returned
// length is not checked.
Bytes md5_of(const Bytes& data) {
  Bytes out(16);
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_md5(), nullptr);
  return out;
}

// Payload bytes with a recognisable pattern.
Bytes payload(size_t n) {
  Bytes b(n);
  // The byte values wrap modulo 256 (byte 0 is 3, byte 1 is 10, byte 37 is 3 again), so bytes that
  // are dropped, doubled or shifted change the comparison.
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i * 7 + 3);
  return b;
}

// Each test gets one temporary file, reused across cases by truncating it; reader_started_ tells
// TearDown whether reader_ still needs SDF_Reader_Cleanup, so tests that clean up the reader
// themselves must reset it.
class ContainerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/bw_sdf_XXXXXX";
    // mkstemp rewrites the XXXXXX in tmpl in place, which is why path_ is taken from tmpl
    // afterwards.
    fd_ = ::mkstemp(tmpl);
    ASSERT_GE(fd_, 0);
    path_ = tmpl;
  }
  void TearDown() override {
    if (reader_started_) SDF_Reader_Cleanup(&reader_);
    ::close(fd_);
    ::unlink(path_.c_str());
  }

  // Writes `data` through the container writer in pieces of `step` bytes.
  void write_payload(const Bytes& data, size_t step) {
    SDF_WRITER w;
    ASSERT_EQ(SDF_Writer_Init(&w, fd_), 0);
    // The last piece is shortened with std::min, so step need not divide the payload size.
    for (size_t at = 0; at < data.size(); at += step)
      ASSERT_EQ(SDF_Writer_WriteNBytes(&w, data.data() + at, std::min(step, data.size() - at)), 0);
    ASSERT_EQ(SDF_Writer_FinalizeFile(&w), 0);
    SDF_Writer_Cleanup(&w);
  }
  void write_raw(const Bytes& raw) {
    // Truncating first keeps bytes from a longer earlier case from lingering past the new end;
    // pwrite does not move the file offset.
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ASSERT_EQ(::pwrite(fd_, raw.data(), raw.size(), 0), static_cast<ssize_t>(raw.size()));
  }
  Bytes file_bytes() {
    // Seeking to the end yields the size; pread then reads from offset 0 whatever the current
    // offset is.
    Bytes all(static_cast<size_t>(::lseek(fd_, 0, SEEK_END)));
    EXPECT_EQ(::pread(fd_, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
    return all;
  }
  // Writing leaves the offset at the end of the file, so the rewind is needed before the reader
  // starts.
  SDF_READER* start_reader() {
    ::lseek(fd_, 0, SEEK_SET);
    EXPECT_EQ(SDF_Reader_Init(&reader_, fd_), 0);
    reader_started_ = true;
    return &reader_;
  }

  int fd_ = -1;
  std::string path_;
  SDF_READER reader_{};
  bool reader_started_ = false;
};

// Expected layout: each chunk = digest of its data + data, data sizes given.
Bytes expected_file(const Bytes& data, const std::vector<size_t>& chunk_sizes) {
  // Chunk sizes must not add up to more than data.size(); for 65536 bytes split {65535, 1} the
  // file is 16+65535+16+1 = 65568 bytes.
  Bytes file;
  size_t at = 0;
  for (size_t n : chunk_sizes) {
    Bytes chunk(data.begin() + at, data.begin() + at + n);
    Bytes digest = md5_of(chunk);
    file.insert(file.end(), digest.begin(), digest.end());
    file.insert(file.end(), chunk.begin(), chunk.end());
    at += n;
  }
  return file;
}

TEST_F(ContainerTest, ChunkBoundariesFollowThePayloadSize) {
  // For example, 65536 bytes written 4 at a time must still give chunks of 65535 and 1, and an
  // empty payload gives an empty file with no digest at all.
  struct Case {
    size_t payload;
    size_t step;  // write granularity: chunking must not depend on it
    std::vector<size_t> chunks;
  } cases[] = {
      {0, 1, {}},
      {1, 1, {1}},
      {65535, 65535, {65535}},  // exactly full: one chunk, written at finalize
      {65535, 1000, {65535}},
      {65536, 65536, {65535, 1}},
      {65536, 4, {65535, 1}},
      {2 * 65535, 70000, {65535, 65535}},
      {2 * 65535 + 10, 3, {65535, 65535, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("payload " + std::to_string(c.payload) + " step " + std::to_string(c.step));
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ::lseek(fd_, 0, SEEK_SET);
    Bytes data = payload(c.payload);
    write_payload(data, c.step);
    EXPECT_EQ(file_bytes(), expected_file(data, c.chunks));

    // And it reads back whole, in odd-sized pieces that cross boundaries.
    SDF_READER* r = start_reader();
    Bytes back;
    // 65535 is not a multiple of 4099 (15 reads leave 4050), so some reads reach the end of a
    // chunk partway through.
    unsigned char piece[4099];
    for (;;) {
      ssize_t got = SDF_Reader_Read(r, piece, sizeof piece);
      ASSERT_GE(got, 0);
      // A return of 0 marks the end of the data; any negative result has already failed the ASSERT
      // above.
      if (got == 0) break;
      back.insert(back.end(), piece, piece + got);
    }
    EXPECT_EQ(back, data);
    EXPECT_EQ(SDF_Reader_AtEOF(r), 1);
    SDF_Reader_Cleanup(r);
    reader_started_ = false;
  }
}

TEST_F(ContainerTest, ItemsStraddlingABoundaryReadBack) {
  // Pad so that the integer's 4 bytes and the string's bytes cross the
  // first chunk boundary at every possible split.
  for (size_t split = 1; split <= 3; ++split) {
    SCOPED_TRACE("integer bytes in first chunk: " + std::to_string(split));
    ASSERT_EQ(::ftruncate(fd_, 0), 0);
    ::lseek(fd_, 0, SEEK_SET);
    SDF_WRITER w;
    ASSERT_EQ(SDF_Writer_Init(&w, fd_), 0);
    // With split = 1 the pad leaves one byte of the first chunk for the integer and three spill
    // into the second chunk.
    Bytes pad = payload(65535 - split);
    ASSERT_EQ(SDF_Writer_WriteNBytes(&w, pad.data(), pad.size()), 0);
    int32_t value = -123456789;
    // The integer is written in native byte order, which is the order ReadInt reads it back in.
    ASSERT_EQ(SDF_Writer_WriteNBytes(&w, &value, 4), 0);
    // The string's length field and characters fill the rest of the second chunk and run into a
    // third one.
    std::string text(65535, 'x');  // the longest string a reader accepts
    ASSERT_EQ(SDF_Writer_WriteString(&w, text.data(), static_cast<int>(text.size())), 0);
    ASSERT_EQ(SDF_Writer_WriteString(&w, nullptr, 0), 0);
    ASSERT_EQ(SDF_Writer_FinalizeFile(&w), 0);
    SDF_Writer_Cleanup(&w);

    SDF_READER* r = start_reader();
    Bytes pad_back(pad.size());
    ASSERT_EQ(SDF_Reader_ReadNBytes(r, pad_back.data(), pad_back.size()), 0);
    int got = 0;
    ASSERT_EQ(SDF_Reader_ReadInt(r, &got), 0);
    EXPECT_EQ(got, -123456789);
    char* s = nullptr;
    int len = 0;
    ASSERT_EQ(SDF_Reader_ReadString(r, &s, &len), 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(len, 65535);
    EXPECT_EQ(std::string(s), text);
    std::free(s);
    // A non-null value is set first, so the check below proves that ReadString stores null for
    // length 0 rather than leaving s untouched.
    s = reinterpret_cast<char*>(1);
    ASSERT_EQ(SDF_Reader_ReadString(r, &s, &len), 0);  // length 0: null string
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(len, 0);
    EXPECT_EQ(SDF_Reader_AtEOF(r), 1);
    SDF_Reader_Cleanup(r);
    reader_started_ = false;
  }
}

TEST_F(ContainerTest, DamagedSecondChunkFailsOnlyTheReadThatNeedsIt) {
  Bytes data = payload(65535 + 100);
  write_payload(data, data.size());
  Bytes file = file_bytes();
  // The offset skips the first digest, the 65535 data bytes and the second digest, then goes 50
  // bytes into the second chunk's data.
  file[16 + 65535 + 16 + 50] ^= 0x01;  // one byte of the second chunk's data
  write_raw(file);

  SDF_READER* r = start_reader();
  Bytes first(65535);
  // The first chunk still reads back intact because each chunk's digest is checked on its own.
  ASSERT_EQ(SDF_Reader_ReadNBytes(r, first.data(), first.size()), 0);
  EXPECT_EQ(first, Bytes(data.begin(), data.begin() + 65535));
  int value = 0;
  EXPECT_EQ(SDF_Reader_ReadInt(r, &value), -1);
  EXPECT_EQ(SDF_Reader_Read(r, &value, 1), -1) << "a failed reader must not try the next chunk";
}

TEST_F(ContainerTest, ShortAndOddFilesAreRefused) {
  // This is the digest of zero bytes, a chunk with no data; a file holding only it reads as ending
  // at once.
  Bytes empty_digest = md5_of({});
  Bytes one_byte_chunk = expected_file({0x41}, {1});
  struct Case {
    const char* what;
    Bytes file;
    // The expected value is 0 for end of data, -1 for refusal, or the number of bytes delivered.
    ssize_t first_read;  // result of reading 4 bytes
  } cases[] = {
      {"empty file", {}, 0},
      {"1 byte", Bytes(1, 0), -1},
      {"15 bytes", Bytes(15, 0), -1},
      {"digest of empty data only", empty_digest, 0},
      {"16 other bytes", Bytes(16, 0), -1},
      {"one-byte chunk", one_byte_chunk, 1},
      {"one-byte chunk with a bad digest", [&] { Bytes b = one_byte_chunk; b[3] ^= 0xff; return b; }(), -1},
      {"full chunk, then 15 stray bytes", [] {
         Bytes d = payload(65535);
         Bytes f = expected_file(d, {65535});
         f.insert(f.end(), 15, 0);
         return f;
       }(), 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_raw(c.file);
    SDF_READER* r = start_reader();
    unsigned char buf[4];
    EXPECT_EQ(SDF_Reader_Read(r, buf, sizeof buf), c.first_read);
    int value = 0;
    // After a short or failed first read, a following integer read must also fail.
    if (c.first_read != 4) {
      EXPECT_EQ(SDF_Reader_ReadInt(r, &value), -1);
    }
    SDF_Reader_Cleanup(r);
    reader_started_ = false;
  }

  // The stray tail is only met when the reader moves past the full chunk.
  write_raw(expected_file(payload(65535), {65535}));
  Bytes tail(15, 0);
  // This rebuilds the last case above, but reads the whole chunk in one call so the stray bytes
  // are met only afterwards.
  ASSERT_EQ(::pwrite(fd_, tail.data(), tail.size(), 16 + 65535), 15);
  SDF_READER* r = start_reader();
  Bytes all(65535);
  EXPECT_EQ(SDF_Reader_Read(r, all.data(), all.size()), 65535);
  // The reader is not at the end yet because 15 bytes remain past the full chunk.
  EXPECT_EQ(SDF_Reader_AtEOF(r), 0);
  EXPECT_EQ(SDF_Reader_Read(r, all.data(), 1), -1);
}

TEST_F(ContainerTest, ImpossibleStringLengthsAreRefused) {
  // Negative, and longer than the rest of the chunk plus one more chunk.
  for (int32_t length : {-1, 65535 + 65535 - 3, 1 << 30}) {
    SCOPED_TRACE(length);
    Bytes data(8, 'x');
    std::memcpy(data.data(), &length, 4);
    write_raw(expected_file(data, {data.size()}));
    SDF_READER* r = start_reader();
    char* s = nullptr;
    int len = 0;
    EXPECT_EQ(SDF_Reader_ReadString(r, &s, &len), -1);
    EXPECT_EQ(s, nullptr);
    SDF_Reader_Cleanup(r);
    reader_started_ = false;
  }

  SDF_WRITER w;
  ASSERT_EQ(SDF_Writer_Init(&w, fd_), 0);
  // A negative length must be rejected on the writing side too.
  EXPECT_EQ(SDF_Writer_WriteString(&w, "x", -1), -1) << "writer must not produce what the reader refuses";
  SDF_Writer_Cleanup(&w);
}

TEST_F(ContainerTest, StringCutShortLeavesNoString) {
  // The length field says 10, but only 3 bytes follow and there is no further chunk.
  Bytes data(4 + 3);
  int32_t length = 10;
  std::memcpy(data.data(), &length, 4);
  write_raw(expected_file(data, {data.size()}));
  SDF_READER* r = start_reader();
  char* s = nullptr;
  int len = 0;
  EXPECT_EQ(SDF_Reader_ReadString(r, &s, &len), -1);
  EXPECT_EQ(s, nullptr);
}

}  // namespace
