/*
 * Connects to a server on loopback as a logger would and lets a test drive the conversation.
 * Received bytes go through a CommandSplitter, and nextCommand hands them out one at a time,
 * reading the socket only when none is queued. reply writes raw text back. ended_ records the end
 * of the stream, after which no further read is tried.
 */
#include "support/scripted_logger.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

ScriptedLogger::ScriptedLogger(uint16_t port) {
  // SOCK_CLOEXEC keeps the socket out of processes the test may spawn.
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
    throw std::runtime_error("logger cannot connect to port " + std::to_string(port));
}

ScriptedLogger::~ScriptedLogger() { close(); }

void ScriptedLogger::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool ScriptedLogger::receive(std::chrono::milliseconds timeout) {
  pollfd ready{fd_, POLLIN, 0};
  // A time-out or poll failure counts as still open; only a zero-length or failed recv marks the
  // end of the stream.
  if (::poll(&ready, 1, static_cast<int>(timeout.count())) <= 0) return true;
  char buffer[4096];
  ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
  if (n <= 0) {
    ended_ = true;
    return false;
  }
  commands_.add(std::string(buffer, static_cast<std::size_t>(n)));
  return true;
}

std::optional<std::string> ScriptedLogger::nextCommand(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    if (auto command = commands_.next()) return command;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Example: with 10 s asked and 3 s already spent in earlier reads, the next receive waits at
    // most 7 s.
    if (ended_ || fd_ < 0 || left.count() <= 0) return std::nullopt;
    // At the end of the stream the splitter may still hold a whole command from the last read, so
    // it is asked once more.
    if (!receive(left)) return commands_.next();
  }
}

void ScriptedLogger::reply(const std::string& text) {
  std::size_t sent = 0;
  while (sent < text.size()) {
    // MSG_NOSIGNAL makes a send on a connection the gateway closed fail with an error return
    // instead of raising SIGPIPE, and the loop then stops.
    ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

bool ScriptedLogger::closedByGateway(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!ended_ && std::chrono::steady_clock::now() < deadline) {
    // Short polls keep the deadline checked often, and data arriving meanwhile is still queued for
    // nextCommand.
    receive(std::chrono::milliseconds(50));
  }
  return ended_;
}
