#pragma once

// A logger played by the test itself over loopback: it connects to a wireless
// server, and the test reads each command the gateway sends and writes the
// reply it wants.
//
//   ScriptedLogger logger(server.port());
//   EXPECT_EQ(logger.nextCommand(), R"({"query":"id"})");
//   logger.reply(R"(<{"id":{"sno":"A1","model":"WX416"}}>)");

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "support/command_splitter.h"

class ScriptedLogger {
 public:
  explicit ScriptedLogger(uint16_t port);
  ~ScriptedLogger();
  ScriptedLogger(const ScriptedLogger&) = delete;
  ScriptedLogger& operator=(const ScriptedLogger&) = delete;

  // The next command, or nothing when none came within the time-out or the
  // gateway closed the connection.
  std::optional<std::string> nextCommand(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void reply(const std::string& text);
  // True once the gateway has closed the connection (waits up to timeout).
  bool closedByGateway(std::chrono::milliseconds timeout = std::chrono::seconds(10));
  void close();

 private:
  // Reads what is there within the time-out; false on end of stream.
  bool receive(std::chrono::milliseconds timeout);

  int fd_ = -1;
  bool ended_ = false;
  CommandSplitter commands_;
};
