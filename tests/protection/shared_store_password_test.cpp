// The store's credentials file: its line format, and the owner and mode
// checks that keep the password to the user starting the server.
#include "engine/protection/shared_store_password.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "tests/protection/redis_server.h"

namespace bw::test {
namespace {

using protection::read_store_credentials;
using protection::StoreCredentials;

// Each test gets a new folder from mkdtemp and a file path inside it, which the test writes as it
// needs.
class CredentialsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the new folder's name.
    char pattern[] = "/tmp/bw-credentials-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    path_ = folder_ + "/store.pass";
  }
  void TearDown() override {
    // The file goes first: rmdir removes only an empty folder.
    unlink(path_.c_str());
    rmdir(folder_.c_str());
  }
  std::string folder_, path_;
};

TEST_F(CredentialsFile, FirstLineHoldsUserAndPasswordOrPasswordAlone) {
  struct Case {
    std::string content, username, password;
  };
  // The first line is split at its first space: the rest, spaces included, is the password; CR and
  // LF end the line; a single word is a password with an empty user name.
  const Case cases[] = {
      {"brakewell s3cret\n", "brakewell", "s3cret"},
      {"brakewell s3cret\r\nsecond line ignored\n", "brakewell", "s3cret"},
      {"brakewell pass with spaces", "brakewell", "pass with spaces"},
      {"s3cret\n", "", "s3cret"},
  };
  for (const Case& c : cases) {
    write_private_file(path_, c.content, 0600);
    StoreCredentials credentials;
    std::string error;
    ASSERT_TRUE(read_store_credentials(path_, getuid(), &credentials, &error)) << c.content << ": " << error;
    EXPECT_EQ(credentials.username, c.username) << c.content;
    EXPECT_EQ(credentials.password, c.password) << c.content;
  }
}

TEST_F(CredentialsFile, UnusableContentIsRefusedWithoutQuotingIt) {
  // An empty file, an empty line, a line starting with a space, and a user with an empty password
  // are all refused; the error names the file but never its content.
  for (const std::string content : {"", "\n", " s3cret-after-space\n", "brakewell \n"}) {
    write_private_file(path_, content, 0600);
    StoreCredentials credentials;
    std::string error;
    EXPECT_FALSE(read_store_credentials(path_, getuid(), &credentials, &error)) << content;
    EXPECT_NE(error.find("BrakewellSharedStore: password_file '" + path_ + "' must hold"), std::string::npos) << error;
    EXPECT_EQ(error.find("s3cret"), std::string::npos) << error;
  }
  // 5000 bytes is over the size the reader accepts, and this check comes with its own message.
  write_private_file(path_, std::string(5000, 'x'), 0600);
  std::string error;
  StoreCredentials credentials;
  EXPECT_FALSE(read_store_credentials(path_, getuid(), &credentials, &error));
  EXPECT_NE(error.find("larger than"), std::string::npos) << error;
}

TEST_F(CredentialsFile, FileOpenToOthersOrOwnedByAnotherUserIsRefused) {
  struct Case {
    int mode;
    bool accepted;
  };
  // Only owner bits pass: 0600 and 0400 are accepted, while any group or other bit, even write or
  // execute alone, is refused.
  for (const Case& c : {Case{0600, true}, Case{0400, true}, Case{0640, false}, Case{0604, false},
                        Case{0620, false}, Case{0601, false}}) {
    write_private_file(path_, "brakewell s3cret\n", c.mode);
    StoreCredentials credentials;
    std::string error;
    EXPECT_EQ(read_store_credentials(path_, getuid(), &credentials, &error), c.accepted) << std::oct << c.mode;
    if (!c.accepted) {
      EXPECT_NE(error.find("is open to group or others"), std::string::npos) << error;
      // On a refusal the password is not filled in.
      EXPECT_TRUE(credentials.password.empty());
    }
  }
  write_private_file(path_, "brakewell s3cret\n", 0600);
  StoreCredentials credentials;
  std::string error;
  // The expected owner is getuid()+1, so the test's own file is refused and the error names the
  // expected uid.
  EXPECT_FALSE(read_store_credentials(path_, getuid() + 1, &credentials, &error));
  EXPECT_NE(error.find("must belong to uid " + std::to_string(getuid() + 1)), std::string::npos) << error;
}

TEST_F(CredentialsFile, MissingFileOrFolderIsRefused) {
  StoreCredentials credentials;
  std::string error;
  // The file has not been written in this test, so opening it fails.
  EXPECT_FALSE(read_store_credentials(path_, getuid(), &credentials, &error));
  EXPECT_NE(error.find("cannot be opened: No such file or directory"), std::string::npos) << error;
  // The folder is made readable by its owner so that it opens and reaches the regular-file check.
  ASSERT_EQ(chmod(folder_.c_str(), 0700), 0);
  EXPECT_FALSE(read_store_credentials(folder_, getuid(), &credentials, &error));
  EXPECT_NE(error.find("is not a regular file"), std::string::npos) << error;
}

}  // namespace
}  // namespace bw::test
