// Category file lookups: names and severities by subcategory id, the cache
// slot contract, duplicate ids and the failure messages.
#include "migration/common/severity.h"
#include "migration/common/sub_categories.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// Gives five subcategories with an ID (101, three times 007, and 20) and one without an ID; the
// 007 entries are spread over two categories in the order severity 1, 2, 5.
const char* const kCategoryFile = R"(<?xml version="1.0"?>
<Categories>
  <Category ID="1">
    <Name>SQL Injection</Name>
    <SubCategory ID="101"><Name>Blind SQL</Name><Severity>3</Severity></SubCategory>
    <SubCategory ID="007"><Name>first</Name><Severity>1</Severity></SubCategory>
    <SubCategory><Name>no id</Name><Severity>6</Severity></SubCategory>
  </Category>
  <Category ID="2">
    <Name>Probing</Name>
    <SubCategory ID="007"><Name>second</Name><Severity>2</Severity></SubCategory>
    <SubCategory ID="007"><Name>third</Name><Severity>5</Severity></SubCategory>
    <SubCategory ID="20"><Name>Scanner</Name><Severity>7</Severity></SubCategory>
  </Category>
</Categories>
)";

class CategoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so pattern holds the new directory's unique name
    // afterwards.
    char pattern[] = "/tmp/bw_categories_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir = pattern;
    path = dir + "/categories.xml";
    std::ofstream(path) << kCategoryFile;
  }
  void TearDown() override {
    // Both tables are emptied so that the next test's init starts from nothing; the file is
    // removed before the directory, because remove fails on a directory that is not empty.
    fini_subcategories();
    fini_severity();
    std::remove(path.c_str());
    std::remove(dir.c_str());
  }
  std::string dir;
  std::string path;
};

TEST_F(CategoryTest, LooksUpNamesAndSeverities) {
  ASSERT_EQ(init_severity(path.c_str()), 0);
  ASSERT_EQ(init_subcategories(path.c_str()), 0);
  EXPECT_EQ(severity_table.num, 5) << "the SubCategory without ID is skipped";

  // -2 asks for a search; on return the slot holds the table index (0 or more) when the id was
  // found.
  int slot = -2;
  EXPECT_EQ(get_severity("101", &slot), 3);
  EXPECT_GE(slot, 0);
  int name_slot = -2;
  EXPECT_STREQ(get_subcategory("20", &name_slot), "Scanner");
}

TEST_F(CategoryTest, DuplicateIdsResolveInMergeSortOrder) {
  ASSERT_EQ(init_severity(path.c_str()), 0);
  ASSERT_EQ(init_subcategories(path.c_str()), 0);
  // Three "007" in document order (1, 2, 5): the merge puts the last one
  // first, and the lookup takes the first of the equal run.
  int slot = -2;
  // Of the three "007" entries, with severities 1, 2 and 5, the lookup gives 5: the entry that
  // came last in the file.
  EXPECT_EQ(get_severity("007", &slot), 5);
  int name_slot = -2;
  EXPECT_STREQ(get_subcategory("007", &name_slot), "third");
}

TEST_F(CategoryTest, MissingIdsAreCachedAsAbsent) {
  ASSERT_EQ(init_severity(path.c_str()), 0);
  // "10" is a prefix of "101" but is still absent, so ids must match in full; the empty id is
  // treated as absent too.
  for (const char* id : {"999", "", "10"}) {
    int slot = -2;
    EXPECT_EQ(get_severity(id, &slot), 0) << id;
    EXPECT_EQ(slot, -1) << id;
  }
  int slot = -2;
  // A null id is not searched: the call gives 0 and marks the slot absent.
  EXPECT_EQ(get_severity(nullptr, &slot), 0);
  EXPECT_EQ(slot, -1);

  // A filled slot is trusted: no second search.
  slot = -1;
  // "101" exists, but a slot already set to -1 gives 0 at once; the cache decides, not the table.
  EXPECT_EQ(get_severity("101", &slot), 0);
  int name_slot = -1;
  EXPECT_EQ(get_subcategory("101", &name_slot), nullptr);
}

TEST_F(CategoryTest, UnreadableFilesLeaveEmptyTables) {
  const std::string missing = dir + "/absent.xml";
  const std::string broken = dir + "/broken.xml";
  const std::string other = dir + "/other.xml";
  std::ofstream(broken) << "<Categories><Category>";
  std::ofstream(other) << "<Other><Thing ID=\"1\"/></Other>";
  for (const std::string& file : {missing, broken, other}) {
    // Each round refills the table from the good file first, so the failing init has to empty a
    // table that already holds entries.
    ASSERT_EQ(init_severity(path.c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_severity(file.c_str()), -1) << file;
    std::string err = testing::internal::GetCapturedStderr();
    if (file == other) {
      // other.xml parses as XML but has no Category elements, so init fails without printing
      // anything.
      EXPECT_EQ(err, "") << "nothing matched: no message";
    } else {
      EXPECT_EQ(err, "Can't parse '" + file + "'\n");
    }
    EXPECT_EQ(severity_table.num, 0);
    int slot = -2;
    EXPECT_EQ(get_severity("101", &slot), 0);
  }
  std::remove(broken.c_str());
  std::remove(other.c_str());
}

TEST_F(CategoryTest, DumpsOneLinePerElement) {
  ASSERT_EQ(init_severity(path.c_str()), 0);
  ASSERT_EQ(init_subcategories(path.c_str()), 0);
  testing::internal::CaptureStderr();
  dump_severity();
  dump_subcategories();
  std::string err = testing::internal::GetCapturedStderr();
  // Each line shows the slot index in three characters and the id right-aligned in ten; "007"
  // sorts to slot 0 and "101" to slot 3.
  EXPECT_NE(err.find("  0: id: '       007'  severity: '5'\n"), std::string::npos) << err;
  EXPECT_NE(err.find("  3: id: '       101'  subcategory: 'Blind SQL'\n"), std::string::npos) << err;
}

}  // namespace
