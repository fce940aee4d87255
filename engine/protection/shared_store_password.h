// The store's user and password, read from the file named by
// password_file= while the server starts (as root, before it hands its
// children to the server's user).
//
// The file's first line is "USER PASSWORD" (user name, one space, the
// password, which may itself hold spaces) or just "PASSWORD" for the
// store's default user; a line end (LF or CRLF) is not part of it. The file
// must be a regular file owned by the user starting the server with no
// permission for group or others: anyone else who can read it holds the
// key to every block of the cluster. The password is never written to any
// log or message.
#pragma once

#include <sys/types.h>

#include <string>

namespace bw::protection {

struct StoreCredentials {
  std::string username;  // empty: the store's default user
  std::string password;  // empty: no AUTH at all
};

// Reads `path`, refusing it unless it is a regular file owned by `owner`
// and closed to group and others. False with *error (naming the directive
// and the file, never its content).
bool read_store_credentials(const std::string& path, uid_t owner, StoreCredentials* out, std::string* error);

}  // namespace bw::protection
