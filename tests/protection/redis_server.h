// A private redis-server for tests: on 127.0.0.1 and a free port, without
// persistence, in its own temporary folder, stopped by its pid. It can be
// stopped and started again on the same port, and paused (SIGSTOP) to play
// a store that stops answering.
#pragma once

#include <string>
#include <vector>

namespace bw::test {

class RedisServer {
 public:
  // `extra` is appended to the command line (e.g. {"--user", "..."});
  // "{folder}" in it stands for the server's temporary folder.
  explicit RedisServer(std::vector<std::string> extra = {});
  ~RedisServer();
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  // Starts the server and waits until it answers PING. On failure *why
  // holds the reason and the server's log.
  bool start(std::string* why = nullptr);
  void stop();
  void pause();
  void resume();

  int port() const { return port_; }
  int pid() const { return pid_; }
  const std::string& folder() const { return folder_; }
  std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

  // Runs one command as the default user on a connection of its own and
  // returns the reply as text: integers and strings as they are, nil as
  // "(nil)", errors as "ERR: ...", arrays as their elements joined by
  // newlines; "" when the server cannot be reached.
  std::string command(const std::vector<std::string>& words) const;
  // The keys that match a pattern, sorted.
  std::vector<std::string> keys(const std::string& pattern = "*") const;

 private:
  std::vector<std::string> extra_;
  std::string folder_;
  int port_ = 0;
  int pid_ = 0;
};

// Writes `content` to `path` with `mode`, owned by the calling user.
void write_private_file(const std::string& path, const std::string& content, int mode);

}  // namespace bw::test
