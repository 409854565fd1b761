#include "support/private_system_bus.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

const char* policy = R"(
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <deny own="*"/>
    <deny send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_requested_reply="true" send_type="method_return"/>
    <allow send_requested_reply="true" send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
    <allow receive_type="signal"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus"/>
    <allow send_destination="org.freedesktop.DBus" send_interface="org.freedesktop.DBus.Introspectable"/>
  </policy>
  <policy user="root">
    <allow own="org.tuko.service1"/>
    <allow send_destination="org.tuko.service1"/>
  </policy>
</busconfig>
)";

}  // namespace

PrivateSystemBus::PrivateSystemBus() {
  const std::string socketPath = dir_.file("system_bus_socket");
  dir_.write("bus.conf", "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                         "<busconfig>\n  <type>system</type>\n  <listen>unix:path=" + socketPath + "</listen>\n" +
                             policy);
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
