// The management prefix file, the default-profile switches and the
// error-page template.
#include "engine/core/startup_settings.h"

#include <apr_general.h>
#include <apr_pools.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "engine/core/globals.h"

namespace {

using namespace bw::core;

// Each instance makes a unique directory under /tmp, and the destructor removes it through the
// shell.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/bw-core-XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempDir() { std::system(("rm -rf " + path_).c_str()); }
  // Binary mode avoids newline translation. The temporary stream is flushed and closed at the end
  // of the statement, before the path is returned.
  std::string write(const std::string& name, const std::string& content) const {
    std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The buffer is first filled with 'z', so a result without a terminator would show. Stderr is
// captured around the call so tests can check its messages.
std::string gui_prefix_of(const std::string& file, std::string* err = nullptr) {
  char out[GUI_PATH_SIZE];
  std::memset(out, 'z', sizeof out);
  testing::internal::CaptureStderr();
  read_gui_prefix(file.c_str(), out, sizeof out);
  std::string messages = testing::internal::GetCapturedStderr();
  if (err) *err = messages;
  return out;
}

TEST(GuiPrefix, ContentOfTheFile) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string prefix;
  } cases[] = {
      {"/admin\n", "/admin"},
      {"/admin", "/admi"},                 // the last byte is taken as the line end
      {"/a/b/c\r\n", "/a/b/c\r"},
      {"", "/Brakewell"},                  // empty: default, never the empty prefix
      {"\n", "/Brakewell"},                // an empty prefix would exempt every request
      {std::string("\0/x\n", 4), "/Brakewell"},
  };
  for (const Case& c : cases) {
    std::string err;
    // Every case rewrites the same .gui file, and none of them may print anything.
    EXPECT_EQ(c.prefix, gui_prefix_of(dir.write(".gui", c.content), &err)) << "[" << c.content << "]";
    EXPECT_EQ("", err);
  }
}

TEST(GuiPrefix, LongFileIsCutToTheBuffer) {
  TempDir dir;
  std::string content = "/" + std::string(3000, 'p');
  std::string prefix = gui_prefix_of(dir.write(".gui", content));
  // 3001 bytes are cut to GUI_PATH_SIZE - 1, which leaves room for the terminator.
  EXPECT_EQ(content.substr(0, GUI_PATH_SIZE - 1), prefix);
}

TEST(GuiPrefix, MissingFileKeepsTheDefault) {
  TempDir dir;
  std::string err;
  EXPECT_EQ("/Brakewell", gui_prefix_of(dir.path() + "/.gui", &err));
  EXPECT_EQ("gui path file not found\n", err);
}

// Resets the model to engine-on with two zeroed slots; the caller frees sites with std::free.
ssite_t* two_slots(ssites_t& model) {
  model = ssites_t{};
  model.on = 1;
  model.num_site = 2;
  model.sites = static_cast<ssite_t*>(std::calloc(2, sizeof(ssite_t)));
  return model.sites;
}

TEST(DefaultSettings, TakenFromTheMarkedSlot) {
  ssites_t model;
  ssite_t* slots = two_slots(model);
  slots[0].flags = SITE_TEST_MODE;  // not marked: skipped
  slots[1].flags = SITE_DEFAULT_PROFILE | SITE_DISABLED | SITE_PCI_COMPLIANCE;
  // The last three fields are read as the request count, the page interval and the block time in
  // minutes, so 10 becomes 600 below.
  slots[1].session_protection = {0, 30, 5, 10};

  // Preset to 7, so each expectation proves the value was overwritten.
  def_test_mode = def_is_disabled = def_pci_compliance = 7;
  apply_default_settings(model);
  EXPECT_EQ(0, def_test_mode);
  EXPECT_EQ(1, def_is_disabled);
  EXPECT_EQ(1, def_pci_compliance);
  EXPECT_EQ(30, def_Dos_req_count);
  EXPECT_EQ(5, def_Dos_page_ival);
  EXPECT_EQ(600, def_Dos_block_time);  // minutes in the file, seconds here

  // With no slot marked, the values from the previous call survive.
  slots[1].flags = 0;  // no marked slot: nothing changes
  apply_default_settings(model);
  EXPECT_EQ(1, def_is_disabled);
  EXPECT_EQ(600, def_Dos_block_time);

  model.on = 0;  // engine off: test mode and disabled cleared, the rest kept
  apply_default_settings(model);
  EXPECT_EQ(0, def_is_disabled);
  EXPECT_EQ(0, def_test_mode);
  EXPECT_EQ(1, def_pci_compliance);
  std::free(model.sites);
}

// Bit 0x2 prints the sqlite line and 0x8 the syslog line, with sqlite first; 0x1 and 0x4 print
// nothing.
TEST(LogStartup, FailureBitsReportedInOrder) {
  struct Case {
    int result;
    const char* messages;
  } cases[] = {
      {0x0, ""},
      {0xA, "sqlite init failed\nsyslog init failed\n"},
      {0x2, "sqlite init failed\n"},
      {0x8, "syslog init failed\n"},
      {0x5, ""},  // bits nobody reports
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    report_log_startup(c.result);
    EXPECT_EQ(c.messages, testing::internal::GetCapturedStderr()) << c.result;
  }
}

class ErrorPage : public testing::Test {
 protected:
  // APR is initialized once for the suite, while each test gets a fresh pool and its own TempDir.
  static void SetUpTestSuite() { apr_initialize(); }
  void SetUp() override { apr_pool_create(&pool_, nullptr); }
  void TearDown() override { apr_pool_destroy(pool_); }
  apr_pool_t* pool_ = nullptr;
  TempDir dir_;
};

TEST_F(ErrorPage, ReadWholeAndAnew) {
  std::string page = "<html>100% blocked <%RID%> %s %d</html>\n";
  std::string path = dir_.write("denied.html", page);
  // '%' sequences and <%RID%> come back verbatim, not formatted.
  EXPECT_EQ(page, read_error_page(pool_, path.c_str()));
  dir_.write("denied.html", "changed");
  // The file is read again on each call, so the new content shows at once.
  EXPECT_EQ("changed", std::string(read_error_page(pool_, path.c_str())));
  dir_.write("denied.html", "");
  // An empty file gives an empty page, not the fallback text.
  EXPECT_EQ("", std::string(read_error_page(pool_, path.c_str())));
}

TEST_F(ErrorPage, MissingFileGivesTheFallback) {
  std::string path = dir_.path() + "/none.html";
  testing::internal::CaptureStderr();
  std::string page = read_error_page(pool_, path.c_str());
  EXPECT_EQ("Brakewell blocked your request", page);
  // The message carries the path and the system error text.
  EXPECT_EQ("Error opening file '" + path + "', No such file or directory\n", testing::internal::GetCapturedStderr());
}

TEST_F(ErrorPage, PathOfTheServingSlot) {
  ssites_t model;
  ssite_t* slots = two_slots(model);
  char custom[] = "/srv/pages/site.html";
  slots[1].custom_error_page = custom;
  // Slot 0 has no custom page, so the default path is returned.
  EXPECT_STREQ("/def.html", error_page_path(model, 0, "/def.html"));
  EXPECT_STREQ(custom, error_page_path(model, 1, "/def.html"));
  // Index 2 is past num_site, so the default is returned.
  EXPECT_STREQ("/def.html", error_page_path(model, 2, "/def.html"));
  std::free(model.sites);
  model.sites = nullptr;
  // With no slots at all, any index gives the default.
  EXPECT_STREQ("/def.html", error_page_path(model, 0, "/def.html"));
}

}  // namespace
