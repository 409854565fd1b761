/*
 * Runs the child processes of Modbus tests: the simulator, and socat linking two pseudo-terminals.
 * Both are started by spawn, which forks, connects pipes to the child's standard input and output
 * and execs argv. ModbusSimulator reads the "ready <port>" line and then closes its output pipe,
 * keeps the input pipe for command, and reads its log file through logLines, waitForLog and
 * parseSimRequests. stop and both destructors kill and reap their child.
 */
#include "support/modbus_simulator.h"

#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace {

pid_t spawn(const std::vector<std::string>& argv, int* stdinFd, int* stdoutFd) {
  int in[2], out[2];
  if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Ends with the test, however the test ends.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The pipe ends become the child's standard input and output; the four originals are then
    // closed, so the child holds no extra copies.
    dup2(in[0], STDIN_FILENO);
    dup2(out[1], STDOUT_FILENO);
    close(in[0]), close(in[1]), close(out[0]), close(out[1]);
    std::vector<char*> args;
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if execvp failed; _exit skips the exit handlers and buffered output the forked
    // copy shares with the test process.
    _exit(127);
  }
  // The parent closes the child's ends, so a read on the output pipe sees end-of-file once the
  // child exits.
  close(in[0]);
  close(out[1]);
  *stdinFd = in[1];
  *stdoutFd = out[0];
  return pid;
}

// Reads the first line of the child's output, waiting at most timeoutMs.
std::string readLine(int fd, int timeoutMs) {
  std::string line;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // Stops at the first newline, at the deadline, or at end-of-file; bytes after the newline that
  // came in the same read stay in the result. The 100 ms poll lets the deadline be checked even
  // when nothing arrives.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char buffer[128];
    ssize_t n = read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<size_t>(n));
  }
  return line;
}

void killAndReap(pid_t pid, int signal) {
  // A pid of 0 or below means the process never started or was already reaped.
  if (pid <= 0) return;
  kill(pid, signal);
  waitpid(pid, nullptr, 0);
}

// Searching for " key=" with its leading space keeps "nb" from matching inside another key. For
// "1200 unit=1 fc=3 addr=100 nb=2" and key "addr", the offset key.size()+2 skips " addr=" and
// stoll reads 100, stopping at the next space.
long long fieldOf(const std::string& line, const std::string& key, long long absent) {
  auto at = line.find(" " + key + "=");
  if (at == std::string::npos) return absent;
  return std::stoll(line.substr(at + key.size() + 2));
}

}  // namespace

ModbusSimulator::ModbusSimulator(const std::vector<std::string>& options, std::string logPath,
                                 const std::vector<std::string>& prefix)
    : logPath_(std::move(logPath)) {
  std::vector<std::string> argv = prefix;
  argv.push_back(VAZA_MODBUS_SIM);
  argv.insert(argv.end(), options.begin(), options.end());
  argv.insert(argv.end(), {"--log", logPath_});
  int stdoutFd = -1;
  pid_ = spawn(argv, &stdin_, &stdoutFd);
  std::string ready = readLine(stdoutFd, 10000);
  close(stdoutFd);
  // stop() kills and reaps the child before throwing, since no destructor runs for a constructor
  // that throws.
  if (ready.rfind("ready ", 0) != 0) {
    stop();
    throw std::runtime_error("the Modbus simulator did not start: " + ready);
  }
  // "ready 1502\n" gives "1502\n" after the prefix, and stoi reads 1502, ignoring the newline.
  port_ = std::stoi(ready.substr(6));
}

ModbusSimulator::~ModbusSimulator() {
  stop();
  if (stdin_ >= 0) close(stdin_);
}

void ModbusSimulator::command(const std::string& line) {
  std::string text = line + "\n";
  // A short write counts as a failure just like an error.
  if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("cannot command the Modbus simulator");
}

// WNOHANG returns 0 while the child runs; any other result means it has ended, and waitpid has
// then already reaped it.
bool ModbusSimulator::running() { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

bool ModbusSimulator::stop() {
  if (pid_ <= 0) return true;
  // If running() found the child ended, it was reaped there and is not killed; resetting pid_
  // makes later stop calls and the destructor do nothing.
  bool ended = !running();
  if (!ended) killAndReap(pid_, SIGKILL);
  pid_ = -1;
  return ended;
}

// The file is read afresh on each call; a missing log yields an empty vector.
std::vector<std::string> ModbusSimulator::logLines() const {
  std::vector<std::string> lines;
  std::ifstream in(logPath_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool ModbusSimulator::waitForLog(const std::function<bool(const std::vector<std::string>&)>& holds,
                                 std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // The predicate is checked before the deadline test, so it runs at least once even with a zero
    // time-out.
    if (holds(logLines())) return true;
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::vector<SimRequest> parseSimRequests(const std::vector<std::string>& lines) {
  std::vector<SimRequest> requests;
  for (const auto& line : lines) {
    // Only lines containing " fc=" count as requests. stoll takes the line's leading number as ms;
    // absent fields become 0, and select becomes -1.
    if (line.find(" fc=") == std::string::npos) continue;
    SimRequest r;
    r.ms = std::stoll(line);
    r.unit = static_cast<int>(fieldOf(line, "unit", 0));
    r.conn = static_cast<int>(fieldOf(line, "conn", 0));
    r.fc = static_cast<int>(fieldOf(line, "fc", 0));
    r.addr = static_cast<int>(fieldOf(line, "addr", 0));
    r.nb = static_cast<int>(fieldOf(line, "nb", 0));
    r.select = fieldOf(line, "select", -1);
    requests.push_back(r);
  }
  return requests;
}

PtyPair::PtyPair(const std::string& dir) : gateway_(dir + "/ttyGateway"), sensor_(dir + "/ttySensor") {
  int in = -1, out = -1;
  // socat's standard input and output are not used, so both pipes are closed at once.
  pid_ = spawn({"socat", "pty,rawer,link=" + gateway_, "pty,rawer,link=" + sensor_}, &in, &out);
  close(in);
  close(out);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  struct stat info {};
  // The links show that socat has made the pseudo-terminals; they are polled every 20 ms for up to
  // 10 s, and on time-out socat is terminated before throwing.
  while (stat(gateway_.c_str(), &info) != 0 || stat(sensor_.c_str(), &info) != 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      killAndReap(pid_, SIGTERM);
      throw std::runtime_error("socat made no pseudo-terminals");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PtyPair::~PtyPair() { killAndReap(pid_, SIGTERM); }
