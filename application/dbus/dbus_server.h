#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

// The gateway's one connection to the system bus, holding "org.tuko.service1",
// and the objects it exports, filed by short name. When the bus cannot be
// reached the gateway runs on without D-Bus: available() is false and no
// object is created.
class dbusServer {
 public:
  static constexpr const char* busName = "org.tuko.service1";

  static dbusServer& getInstance();

  bool available() const { return dbusConnection != nullptr; }

  // Exports a new object at `path`, replacing one filed under `name`. Returns
  // the object (owned by the server), or null without a bus.
  sdbus::IObject* createDbusObject(const std::string& name, const std::string& path);
  // The object filed under `name`, or null.
  sdbus::IObject* getDbusObject(const std::string& name);

  // Serves method calls on a thread of its own; returns at once. Should the
  // bus go away (a restarted dbus-daemon), the loss is logged and the gateway
  // runs on without D-Bus.
  void startDbusAsyncEventLoop();

  dbusServer(const dbusServer&) = delete;
  dbusServer& operator=(const dbusServer&) = delete;
  ~dbusServer();

 private:
  dbusServer();

  void runEventLoop();

  std::unique_ptr<sdbus::IConnection> dbusConnection;
  std::thread eventLoop;
  // Read by MQTT callback threads while start-up may still add objects.
  std::mutex objectMapMutex;
  std::map<std::string, std::unique_ptr<sdbus::IObject>> dbusObjectMap;
};
