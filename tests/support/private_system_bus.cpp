#include "support/private_system_bus.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include "support/read_file.h"

namespace {

using namespace std::chrono_literals;

// The daemon's descriptor for --print-address.
constexpr int addressFd = 3;

// The same policy the sandbox's bus runs with, so both behave alike.
std::string configuration(const std::string& socketPath) {
  std::string conf = readFile(std::string(VAZA_SOURCE_DIR) + "/sandbox/system_bus.conf.in");
  const std::string placeholder = "@SOCKET_PATH@";
  for (auto at = conf.find(placeholder); at != std::string::npos; at = conf.find(placeholder, at + socketPath.size()))
    conf.replace(at, placeholder.size(), socketPath);
  if (conf.empty()) throw std::runtime_error("no system bus configuration");
  return conf;
}

// Whether a whole line came on `fd` in time; false at its end (the daemon
// ended) or on time-out.
bool lineArrives(int fd, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    char octets[256];
    const ssize_t got = read(fd, octets, sizeof octets);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    for (ssize_t i = 0; i < got; ++i)
      if (octets[i] == '\n') return true;
  }
}

}  // namespace

// The socket file appears at bind(), before the daemon listens: a client
// that connects then is refused. The daemon prints its address only once it
// listens, so that line is what is waited for.
PrivateSystemBus::PrivateSystemBus() {
  const std::string socketPath = dir_.file("system_bus_socket");
  dir_.write("bus.conf", configuration(socketPath));
  const std::string configArgument = "--config-file=" + dir_.file("bus.conf");
  const std::string addressArgument = "--print-address=" + std::to_string(addressFd);
  const char* argv[] = {"dbus-daemon", "--nofork", "--nopidfile", configArgument.c_str(), addressArgument.c_str(),
                        nullptr};
  int address[2];
  if (pipe2(address, O_CLOEXEC) != 0) throw std::runtime_error("no pipe for dbus-daemon's address");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, address[1], addressFd);
  const int spawned = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, const_cast<char* const*>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(address[1]);
  const bool listening = spawned == 0 && lineArrives(address[0], 5s);
  close(address[0]);
  if (spawned != 0) {
    pid_ = -1;
    throw std::runtime_error("dbus-daemon not started");
  }
  if (!listening) {
    stop();
    throw std::runtime_error("dbus-daemon did not listen");
  }
}

PrivateSystemBus::~PrivateSystemBus() { stop(); }

void PrivateSystemBus::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void usePrivateSystemBusForTheProcess() {
  static PrivateSystemBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
}
