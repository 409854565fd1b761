#pragma once

#include <sys/types.h>

#include <string>

#include "support/temp_dir.h"

// A dbus-daemon of its own with a system-bus style policy: only root may own
// "org.tuko.service1", everyone may receive signals. The address is for
// DBUS_SYSTEM_BUS_ADDRESS.
class PrivateSystemBus {
 public:
  PrivateSystemBus();
  ~PrivateSystemBus();
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  std::string address() const { return "unix:path=" + dir_.file("system_bus_socket"); }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
};
