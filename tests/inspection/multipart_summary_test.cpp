// Multipart summaries: the field and file-name forms, capacity and malformed
// bodies.
#include "engine/inspection/multipart_summary.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using bw::inspection::multipart_summary;

// The boundary every helper and case uses unless told otherwise.
const char* kType = "multipart/form-data; boundary=XyZ";

// Delimiter line, Content-Disposition header, blank line, value, CRLF; no closing delimiter is
// added, so cases append "--XyZ--" where they need it.
std::string part(const std::string& name, const std::string& value, const std::string& boundary = "XyZ") {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" + value + "\r\n";
}
// Every file part has the same short content after an octet-stream Content-Type header.
std::string file_part(const std::string& name, const std::string& file) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + name + "\"; filename=\"" + file +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\nGIF89a...\r\n";
}

struct Result {
  int rc;
  std::string text;
};
// The buffer is one byte longer than the capacity passed and filled with '#', so any byte the
// summary did not write stays visible. With size 0 no text is read back.
Result summarise(const char* type, const std::string& body, size_t size = 4096) {
  std::vector<char> out(size + 1, '#');
  const int rc = multipart_summary(type, body.c_str(), out.data(), size);
  return {rc, size ? std::string(out.data()) : std::string()};
}

TEST(MultipartSummary, Cases) {
  struct Case {
    const char* what;
    const char* type;
    std::string body;
    size_t size;
    int rc;
    std::string text;
  };
  // Capacity counts the terminating NUL: size 5 leaves "abcd", size 1 only the empty string. rc 1
  // means a summary was written, 0 that the content type or body was refused.
  const Case cases[] = {
      {"fields, empty last value", kType, part("a", "1") + part("b", "") + "--XyZ--\r\n", 4096, 1, "a=1&b="},
      {"file field hides text fields", kType, file_part("upload", "x.gif") + part("t", "v") + "--XyZ--\r\n", 4096, 1,
       "BWFILENAME=x.gif"},
      {"two files, no separator", kType, file_part("f1", "a.gif") + file_part("f2", "b.doc"), 4096, 1,
       "BWFILENAME=a.gifBWFILENAME=b.doc"},
      {"text before file", kType, part("t", "v") + file_part("f", "c.exe"), 4096, 1, "BWFILENAME=c.exe"},
      {"first line only", kType, part("m", "line1\r\nline2"), 4096, 1, "m=line1"},
      {"capacity 5", kType, part("abcdef", "1"), 5, 1, "abcd"},
      {"capacity 1", kType, part("a", "1"), 1, 1, ""},
      {"no boundary=", "multipart/form-data", part("a", "1"), 4096, 0, ""},
      {"not multipart", "text/plain; boundary=XyZ", part("a", "1"), 4096, 0, ""},
      {"no part header", kType, "--XyZ\r\n\r\nraw\r\n--XyZ--", 4096, 0, ""},
      {"no content type", nullptr, part("a", "1"), 4096, 0, ""},
      // The boundary is compared with its quotes, so the delimiter line of an
      // empty part becomes its value.
      {"quoted boundary", "multipart/form-data; boundary=\"XyZ\"", part("e", "") + "--XyZ--", 4096, 1, "e=--XyZ--"},
      {"truncated in the name", kType, "--XyZ\r\nContent-Disposition: form-data; name=\"abc", 4096, 1, "abc"},
      {"truncated after filename=", kType, "Content-Disposition: form-data; name=\"f\"; filename=", 4096, 1,
       "BWFILENAME="},
      {"truncated in the value", kType, part("a", "1") + "Content-Disposition: form-data; name=\"b\"\r\n\r\nval", 4096,
       1, "a=1&b=val"},
      {"header with nothing after", kType, "Content-Disposition: form-data; name=\"", 4096, 1, ""},
  };
  for (const auto& c : cases) {
    const Result r = summarise(c.type, c.body, c.size);
    EXPECT_EQ(r.rc, c.rc) << c.what;
    EXPECT_EQ(r.text, c.text) << c.what;
  }
}

// For every capacity from 1 to 39, with a 300-character file name and value to overflow it, the
// eight bytes past the capacity must stay '#' and the text must be shorter than the capacity.
TEST(MultipartSummary, NeverWritesPastCapacity) {
  const std::string body = file_part("f", std::string(300, 'n')) + part("a", std::string(300, 'v'));
  for (size_t size = 1; size < 40; ++size) {
    std::vector<char> out(size + 8, '#');
    multipart_summary(kType, body.c_str(), out.data(), size);
    for (size_t i = size; i < out.size(); ++i) ASSERT_EQ(out[i], '#') << "size " << size;
    ASSERT_LT(std::string(out.data()).size(), size);
  }
  // A null buffer or zero capacity returns 0 and writes nothing.
  EXPECT_EQ(multipart_summary(kType, body.c_str(), nullptr, 10), 0);
  char untouched = '#';
  EXPECT_EQ(multipart_summary(kType, body.c_str(), &untouched, 0), 0);
  EXPECT_EQ(untouched, '#');
}

}  // namespace
