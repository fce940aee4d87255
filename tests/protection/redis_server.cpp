/*
 * Runs a redis-server child for tests and talks to it through hiredis. The constructor picks a
 * temporary folder and a free loopback port. start forks and execs the server with persistence
 * off, then polls with PING until it answers. stop, which the destructor also runs, ends the child
 * with SIGTERM and, if needed, SIGKILL. Each command opens and closes its own connection with
 * short timeouts, so a paused server costs a timeout and an empty reply.
 */
#include "tests/protection/redis_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ftw.h>
#include <hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace bw::test {
namespace {

using namespace std::chrono_literals;

// Binding to port 0 lets the kernel choose a port, which getsockname then reads. The probe socket
// is closed before the server binds; 0 means bind or getsockname failed.
int free_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  ::close(fd);
  return port;
}

// Array elements are converted recursively and joined by newlines; status and string replies fall
// to the default case.
std::string reply_text(const redisReply* reply) {
  switch (reply->type) {
    case REDIS_REPLY_INTEGER: return std::to_string(reply->integer);
    case REDIS_REPLY_NIL: return "(nil)";
    case REDIS_REPLY_ERROR: return "ERR: " + std::string(reply->str, reply->len);
    case REDIS_REPLY_ARRAY: {
      std::string joined;
      for (size_t i = 0; i < reply->elements; ++i) joined += (i ? "\n" : "") + reply_text(reply->element[i]);
      return joined;
    }
    default: return std::string(reply->str, reply->len);
  }
}

// Called by nftw with FTW_DEPTH, so a folder's contents are removed before the folder itself;
// FTW_PHYS keeps symbolic links from being followed.
int remove_entry(const char* path, const struct stat*, int, FTW*) { return ::remove(path); }

}  // namespace

RedisServer::RedisServer(std::vector<std::string> extra) : extra_(std::move(extra)) {
  char pattern[] = "/tmp/bw-redis-XXXXXX";
  folder_ = ::mkdtemp(pattern);
  port_ = free_port();
}

RedisServer::~RedisServer() {
  stop();
  ::nftw(folder_.c_str(), remove_entry, 8, FTW_DEPTH | FTW_PHYS);
}

bool RedisServer::start(std::string* why) {
  // A running server is kept as it is; no second one is started.
  if (pid_ > 0) return true;
  // An empty --save turns snapshots off, and --daemonize no keeps the server as this child, so
  // pid_ is the server's own pid.
  std::vector<std::string> args = {"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1",
                                   "--save", "", "--appendonly", "no", "--dir", folder_,
                                   "--logfile", folder_ + "/redis.log", "--daemonize", "no"};
  for (std::string arg : extra_) {
    // 8 is the length of "{folder}". The search restarts from the beginning after each
    // replacement, so every occurrence is replaced.
    for (size_t at; (at = arg.find("{folder}")) != std::string::npos;) arg.replace(at, 8, folder_);
    args.push_back(arg);
  }
  pid_t child = ::fork();
  if (child == 0) {
    std::vector<char*> argv;
    // argv points into args, which lives in the child's memory until execvp replaces it; if exec
    // fails, the child exits with code 127.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execvp("redis-server", argv.data());
    ::_exit(127);
  }
  pid_ = child;
  // Polls every 20 ms for up to 10 seconds. If the child has exited, pid_ is cleared and waiting
  // stops early.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (command({"PING"}) == "PONG") return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (why != nullptr) {
    std::ifstream log(folder_ + "/redis.log");
    std::stringstream text;
    text << log.rdbuf();
    *why = "redis-server did not answer on port " + std::to_string(port_) + "; its log:\n" + text.str();
  }
  // Ends a server that started but never answered; it does nothing when the child has already
  // exited.
  stop();
  return false;
}

void RedisServer::stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGCONT);  // a paused server cannot act on SIGTERM
  ::kill(pid_, SIGTERM);
  int status = 0;
  // Waits up to 10 seconds for the child to exit after SIGTERM, then falls back to SIGKILL and a
  // blocking wait.
  for (auto deadline = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < deadline;) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = 0;
      return;
    }
    std::this_thread::sleep_for(10ms);
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  pid_ = 0;
}

void RedisServer::pause() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void RedisServer::resume() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

std::string RedisServer::command(const std::vector<std::string>& words) const {
  // A 1-second connect timeout and a 2-second command timeout make a paused or stopped server
  // return "" instead of hanging.
  redisContext* context = redisConnectWithTimeout("127.0.0.1", port_, timeval{1, 0});
  if (context == nullptr || context->err != 0) {
    if (context != nullptr) redisFree(context);
    return "";
  }
  redisSetTimeout(context, timeval{2, 0});
  std::vector<const char*> argv;
  std::vector<size_t> lengths;
  for (const std::string& word : words) {
    argv.push_back(word.data());
    lengths.push_back(word.size());
  }
  // Passing each length explicitly sends words with spaces, or empty words, as single arguments.
  auto* reply = static_cast<redisReply*>(
      redisCommandArgv(context, static_cast<int>(argv.size()), argv.data(), lengths.data()));
  std::string text = reply != nullptr ? reply_text(reply) : "";
  if (reply != nullptr) freeReplyObject(reply);
  redisFree(context);
  return text;
}

std::vector<std::string> RedisServer::keys(const std::string& pattern) const {
  std::vector<std::string> found;
  // Splits the newline-joined array reply; an unreachable server gives "" and so no keys.
  std::istringstream lines(command({"KEYS", pattern}));
  for (std::string key; std::getline(lines, key);) {
    if (!key.empty()) found.push_back(key);
  }
  std::sort(found.begin(), found.end());
  return found;
}

void write_private_file(const std::string& path, const std::string& content, int mode) {
  ::unlink(path.c_str());
  // Unlinking first makes O_CREAT create a new file owned by the caller, with mode 0600 until the
  // contents are written. fchmod then sets the exact mode, unaffected by umask.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return;
  if (::write(fd, content.data(), content.size()) != static_cast<ssize_t>(content.size())) { /* the test sees it */ }
  ::fchmod(fd, static_cast<mode_t>(mode));
  ::close(fd);
}

}  // namespace bw::test
