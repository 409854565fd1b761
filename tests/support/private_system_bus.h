#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

// A dbus-daemon of its own with a system-bus style policy: only root may own
// "org.tuko.service1", everyone may receive signals. The address is for
// DBUS_SYSTEM_BUS_ADDRESS. Made once the daemon accepts connections; throws
// when it does not within a few seconds.
class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  std::string address() const { return "unix:path=" + dir_.file("system_bus_socket"); }

 private:
  void stop();

  TempDir dir_;
  pid_t pid_ = -1;
};

// Points this process (DBUS_SYSTEM_BUS_ADDRESS) at a private bus of its own,
// made at the first call. The gateway's bus connection is a process-wide
// singleton whose event loop runs until the process ends, so the bus is made
// before it and torn down after it, at exit.
void usePrivateSystemBusForTheProcess();
