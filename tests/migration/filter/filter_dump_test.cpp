// The diagnostic dump of a model holding every kind of entry, compared line
// by line with the expected text.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "tests/migration/filter/filter_test_util.h"

namespace {

// getline drops each '\n', and a last line without one is still kept, so a dump and a fixture that
// differ only in a final newline compare equal.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(FilterDump, EveryKindOfEntryInTheDocumentedFormat) {
  auto parsed = filter_test::parse_file(BW_FILTER_FIXTURES "/all_entries.conf");
  ASSERT_EQ(parsed->result, 0);
  EXPECT_EQ(parsed->err, "");

  char* buffer = nullptr;
  size_t size = 0;
  // open_memstream writes into a malloc'd buffer; buffer and size are only valid after fclose, and
  // the buffer must then be freed.
  FILE* out = open_memstream(&buffer, &size);
  ASSERT_NE(out, nullptr);
  mod_security_dump(out, &parsed->mods);
  std::fclose(out);
  std::string dump(buffer, size);
  std::free(buffer);

  std::vector<std::string> actual = lines_of(dump);
  std::vector<std::string> expected = lines_of(filter_test::read_file(BW_FILTER_FIXTURES "/all_entries.dump"));
  // Runs to the longer of the two lists with placeholders, so a missing or extra line fails at its
  // own number; ASSERT stops at the first difference.
  for (size_t k = 0; k < std::max(actual.size(), expected.size()); ++k) {
    ASSERT_EQ(k < actual.size() ? actual[k] : "<missing>", k < expected.size() ? expected[k] : "<extra>")
        << "dump line " << k + 1;
  }
}

}  // namespace
