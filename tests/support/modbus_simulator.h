#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// The simulated particle counter (tests/modbus_sim) as a child process. Its
// request log is kept in logPath; see the simulator's source for its options.
class ModbusSimulator {
 public:
  // prefix is put before the simulator's path, e.g. to run it in a network
  // namespace. Waits until the server is ready.
  ModbusSimulator(const std::vector<std::string>& options, std::string logPath,
                  const std::vector<std::string>& prefix = {});
  ~ModbusSimulator();
  ModbusSimulator(const ModbusSimulator&) = delete;
  ModbusSimulator& operator=(const ModbusSimulator&) = delete;

  // The TCP port it listens on (0 for RTU).
  int port() const { return port_; }
  // Sends one command line ("count UNIT W0 W1").
  void command(const std::string& line);
  // Kills the process (SIGKILL) and reaps it; true when it had already ended.
  bool stop();
  bool running();

  std::vector<std::string> logLines() const;
  // Polls the log until the predicate holds for it; false on time-out.
  bool waitForLog(const std::function<bool(const std::vector<std::string>&)>& holds,
                  std::chrono::milliseconds timeout) const;

 private:
  std::string logPath_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

// One request of the simulator's log.
struct SimRequest {
  long long ms = 0;
  int unit = 0;
  int conn = 0;
  int fc = 0;
  int addr = 0;
  int nb = 0;
  long long select = -1;  // record selected by a write-and-read
};
std::vector<SimRequest> parseSimRequests(const std::vector<std::string>& lines);

// A pair of connected pseudo-terminals made by socat, reached through two
// links in dir: gatewaySide() and sensorSide().
class PtyPair {
 public:
  explicit PtyPair(const std::string& dir);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& gatewaySide() const { return gateway_; }
  const std::string& sensorSide() const { return sensor_; }

 private:
  std::string gateway_;
  std::string sensor_;
  pid_t pid_ = -1;
};
