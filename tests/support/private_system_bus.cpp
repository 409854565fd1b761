#include "support/private_system_bus.h"

#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/read_file.h"

namespace {

// The same policy the sandbox's bus runs with, so both behave alike.
std::string configuration(const std::string& socketPath) {
  std::string conf = readFile(std::string(VAZA_SOURCE_DIR) + "/sandbox/system_bus.conf.in");
  const std::string placeholder = "@SOCKET_PATH@";
  for (auto at = conf.find(placeholder); at != std::string::npos; at = conf.find(placeholder, at + socketPath.size()))
    conf.replace(at, placeholder.size(), socketPath);
  if (conf.empty()) throw std::runtime_error("no system bus configuration");
  return conf;
}

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  const std::string socketPath = dir_.file("system_bus_socket");
  dir_.write("bus.conf", configuration(socketPath));
  const std::string configArgument = "--config-file=" + dir_.file("bus.conf");
  const char* argv[] = {"dbus-daemon", "--nofork", "--nopidfile", configArgument.c_str(), nullptr};
  if (posix_spawnp(&pid_, "dbus-daemon", nullptr, nullptr, const_cast<char* const*>(argv), environ) != 0)
    throw std::runtime_error("dbus-daemon not started");
  struct stat info {};
  for (int i = 0; i < 250 && stat(socketPath.c_str(), &info) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  if (stat(socketPath.c_str(), &info) != 0) throw std::runtime_error("dbus-daemon did not listen");
}

PrivateSystemBus::~PrivateSystemBus() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
}

void usePrivateSystemBusForTheProcess() {
  static PrivateSystemBus bus;
  setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
}
