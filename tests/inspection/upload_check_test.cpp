// Upload file checks: the signature table, cutting each file out of the
// multipart body, and the verdict for a request's uploads.
#include "engine/inspection/upload_check.h"

#include <apr_general.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/core/late_binding.h"
#include "engine/inspection/file_signatures.h"
#include "engine/logging/event_record.h"

namespace {

using namespace std::string_literals;
using namespace bw::inspection;

constexpr char kBoundary[] = "----bwtest7";
const std::string kPdf = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n"s + '\0' + "binary\xFF tail"s;
const std::string kGif87 = "GIF87a\x01\x00\x01\x00\x80\x00\x00"s;
const std::string kGif89 = "GIF89a\x01\x00\x01\x00\x80\x00\x00"s;

struct Part {
  std::string name;      // field name
  std::string filename;  // empty: a plain field
  std::string content;
};

std::string multipart(const std::vector<Part>& parts) {
  std::string body;
  for (const Part& p : parts) {
    body += "--"s + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
    if (!p.filename.empty()) body += "; filename=\"" + p.filename + "\"\r\nContent-Type: application/octet-stream";
    body += "\r\n\r\n" + p.content + "\r\n";
  }
  return body + "--" + kBoundary + "--\r\n";
}

class UploadCheck : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override { apr_pool_create(&pool_, nullptr); }
  void TearDown() override { apr_pool_destroy(pool_); }

  // A captured body as the fixup hook leaves it: chunks hold the exact
  // bytes, the text stops at the first NUL.
  buffer_rec* captured(const std::string& body, const std::string& content_type) {
    auto* r = static_cast<request_rec*>(apr_pcalloc(pool_, sizeof(request_rec)));
    r->pool = pool_;
    r->headers_in = apr_table_make(pool_, 4);
    r->notes = apr_table_make(pool_, 4);
    apr_table_set(r->headers_in, "Content-Length", std::to_string(body.size()).c_str());
    apr_table_set(r->headers_in, "Content-Type", content_type.c_str());
    buffer_rec* mr = get_tx(r);
    EXPECT_EQ(body_store_start(mr), 0);
    EXPECT_EQ(body_text_start(mr), 0);
    for (size_t at = 0; at < body.size(); at += 1000)
      EXPECT_EQ(body_append(mr, body.data() + at, std::min<size_t>(1000, body.size() - at)), 0);
    body_finish(mr);
    return mr;
  }
  buffer_rec* upload(const std::vector<Part>& parts) {
    return captured(multipart(parts), "multipart/form-data; boundary="s + kBoundary);
  }

  apr_pool_t* pool_ = nullptr;
};

TEST(FileSignatures, ContentAgainstTheSignatureOfItsExtension) {
  const struct {
    const char* extension;
    std::string content;
    bool passes;
  } cases[] = {
      {"PDF", "%PDF-1.7", true},                      // extension case ignored
      {"pdf", "GIF87a", false},
      {"gif", "GIF87a", true},
      {"gif", "GIF89a", false},                       // only GIF87a is named
      {"gz", "\x1F\x8B\x08\x00"s, true},
      {"jpg", "\xFF\xD8\xFF\xE0"s, true},
      {"png", "\x89PNG\r\n"s, true},
      {"png", "xxxx\xFF\xD8\xFF\xE0"s, true},         // second alternative is unanchored
      {"png", "xxxx\x89PNG"s, false},
      {"tif", "i", true},                             // ^II* under REG_ICASE
      {"tiff", "MM\x00*"s, true},
      {"bmp", "bm", true},                            // signatures ignore case
      {"rtf", "{\\rtf1\\ansi", true},                 // the brace and backslash are literal
      {"rtf", "rtf", false},
      {"crt", "Bag Attributes\nfoo", true},
      {"crt", "Bag Attributes foo", false},
      {"zip", "PK\x03\x04"s, true},
      {"doc", "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"s, true},
      {"exe", "ZM", false},
  };
  for (const auto& c : cases) {
    const char* sig = signature_for_extension(c.extension);
    ASSERT_NE(sig, nullptr) << c.extension;
    EXPECT_EQ(check_valid_bytes(sig, c.content.data(), c.content.size()) == 0, c.passes) << c.extension;
  }
  for (const char* unlisted : {"txt", "html", "", "gif2", "tar"}) EXPECT_EQ(signature_for_extension(unlisted), nullptr);
}

TEST(FileSignatures, TextCheckAndBadArguments) {
  EXPECT_EQ(check_valid_file("^%PDF", "%PDF-1.2"), 0);
  EXPECT_NE(check_valid_file("^%PDF", "GIF87a"), 0);
  EXPECT_EQ(check_valid_file(nullptr, "x"), 1);
  EXPECT_EQ(check_valid_file("^x", nullptr), 1);
  EXPECT_EQ(check_valid_file("^{\\rtf", "{\\rtf"), 1);  // does not compile: no match
  // The text check stops at a NUL; the byte check sees what follows it.
  const std::string nul_first = "\0MZ"s;
  EXPECT_NE(check_valid_file("MZ", nul_first.c_str()), 0);
  EXPECT_EQ(check_valid_bytes("MZ", nul_first.data(), nul_first.size()), 0);
}

TEST(MultipartFiles, EachFileIsCutOutWithItsOwnBytes) {
  const std::string body = multipart({{"a", "", "1"}, {"f1", "one.gif", kGif87}, {"f2", "two.pdf", kPdf}});
  const auto files = uploaded_files(body, kBoundary);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, "one.gif");
  EXPECT_EQ(files[0].content, kGif87);
  EXPECT_EQ(files[1].name, "two.pdf");
  EXPECT_EQ(files[1].content, kPdf);  // NUL byte and all

  EXPECT_EQ(multipart_boundary("multipart/form-data; boundary=abc"), "abc");
  EXPECT_EQ(multipart_boundary("multipart/form-data; BOUNDARY=\"a b\"; charset=x"), "a b");
  EXPECT_EQ(multipart_boundary("multipart/form-data"), "");
  // A body cut short ends its last file at the last byte.
  const std::string cut = "--"s + kBoundary + "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x.gif\"\r\n\r\nGIF8";
  const auto partial = uploaded_files(cut, kBoundary);
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].content, "GIF8");
}

TEST_F(UploadCheck, EveryUploadIsCheckedOnItsOwnContent) {
  const struct {
    const char* what;
    std::vector<Part> parts;
    const char* names;  // summary text after the first BWFILENAME=
    int acceptable;
  } cases[] = {
      {"real pdf, upper-case extension", {{"f", "report.PDF", kPdf}}, "report.PDF", 1},
      {"gif content named pdf", {{"f", "report.PDF", kGif87}}, "report.PDF", 0},
      {"last extension decides", {{"f", "archive.tar.gz", "\x1F\x8B\x08rest"s}}, "archive.tar.gz", 1},
      {"not gzip", {{"f", "archive.tar.gz", "ustar"}}, "archive.tar.gz", 0},
      {"no dot", {{"f", "README", kGif87}}, "README", 1},
      {"GIF89a", {{"f", "x.gif", kGif89}}, "x.gif", 0},
      {"unlisted", {{"f", "notes.txt", "MZ"}}, "notes.txt", 1},
      {"both good", {{"a", "a.gif", kGif87}, {"b", "b.pdf", kPdf}}, "a.gifBWFILENAME=b.pdf", 1},
      // Each file against its own extension: a fake exe is not excused by a
      // harmless last name.
      {"fake exe then txt", {{"a", "a.exe", "not a program"}, {"b", "b.txt", "x"}}, "a.exeBWFILENAME=b.txt", 0},
      {"good gif, fake pdf", {{"a", "a.gif", kGif87}, {"b", "b.pdf", kGif87}}, "a.gifBWFILENAME=b.pdf", 0},
      // A binary first file ends the body text (and so the summary) early;
      // the file after it is still checked.
      {"file hidden behind a NUL", {{"a", "a.pdf", kPdf}, {"b", "b.gif", "evil"}}, "a.pdf", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(handle_extension(c.names, upload(c.parts)), c.acceptable) << c.what;
}

TEST_F(UploadCheck, NamesWithoutAFileInTheBody) {
  // Header phase: nothing to look at, only names without extension pass.
  EXPECT_EQ(handle_extension("x.jpg", nullptr), 0);
  EXPECT_EQ(handle_extension("x.txt", nullptr), 0);
  EXPECT_EQ(handle_extension("nodot", nullptr), 1);
  // A form body that merely names a file: the body text is all there is.
  buffer_rec* form = captured("q=1&BWFILENAME=x.gif", "application/x-www-form-urlencoded");
  EXPECT_EQ(handle_extension("x.gif", form), 0);
  EXPECT_EQ(handle_extension("x.txt", form), 1);
  buffer_rec* gif_text = captured("GIF87a&BWFILENAME=x.gif", "text/plain");
  EXPECT_EQ(handle_extension("x.gif", gif_text), 1);
}

TEST_F(UploadCheck, UploadLocations) {
  location_t location{const_cast<char*>("\\.gif$"), TEXT_UPLOAD_FILES};
  ssearch_t search{};
  search.pattern = const_cast<char*>("GIF8");
  ASSERT_EQ(regcomp_velmont(&search.compiled, "GIF8", REG_EXTENDED | REG_ICASE), 0);
  srule_t rule{};
  rule.action = E_allow;  // an upload verdict does not go through the action
  sec_t sec{};
  sec.rule = &rule;
  sec.search = &search;
  sec.location = &location;
  char names[] = "a=1&BWFILENAME=x.gifBWFILENAME=y.gif";
  sec.arg_str = names;

  EXPECT_STREQ(upload_filenames_text(&sec), "x.gifBWFILENAME=y.gif");
  sec.mr = upload({{"a", "x.gif", kGif87}, {"b", "y.gif", kGif89}});
  EXPECT_EQ(upload_files_location(&sec), FILTER_DENY);
  sec.mr = upload({{"a", "x.gif", kGif87}, {"b", "y.gif", kGif87}});
  EXPECT_EQ(upload_files_location(&sec), FILTER_NONE);
  sec.mr = nullptr;  // header phase
  EXPECT_EQ(upload_files_location(&sec), FILTER_DENY);

  location.location_name = const_cast<char*>("\\.exe$");  // names do not match
  EXPECT_EQ(upload_files_location(&sec), FILTER_NONE);
  rule.operator_ = E_all;
  EXPECT_EQ(upload_files_location(&sec), FILTER_ALL_MISS);
  location.location_name = const_cast<char*>("(");  // does not compile: not available
  EXPECT_EQ(upload_files_location(&sec), FILTER_NONE);

  // Without a file-name pattern the rule's pattern meets the body text.
  init_event_log(nullptr);
  location.location_name = nullptr;
  rule.operator_ = E_any;
  rule.action = E_deny;
  sec.mr = upload({{"a", "x.gif", kGif87}});
  EXPECT_EQ(upload_files_location(&sec), FILTER_DENY);
  sec.mr = nullptr;
  EXPECT_EQ(upload_files_location(&sec), FILTER_NONE);

  char no_marker[] = "a=1";
  sec.arg_str = no_marker;
  EXPECT_EQ(upload_filenames_text(&sec), nullptr);
  EXPECT_EQ(upload_files_location(&sec), FILTER_NONE);
  regfree_velmont(&search.compiled);
}

}  // namespace
