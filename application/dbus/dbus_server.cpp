/*
 * Owns the process-wide system bus connection and the objects exported on it, as a function-local
 * singleton. A failed connection leaves dbusConnection null, and every method that uses the
 * connection checks that first. The event loop thread runs until the destructor asks the
 * connection to leave the loop. Objects are destroyed before the connection.
 */
#include "application/dbus/dbus_server.h"

#include "application/logging.h"
#include "application/periodic_thread.h"

dbusServer& dbusServer::getInstance() {
  static dbusServer instance;
  return instance;
}

dbusServer::dbusServer() {
  try {
    dbusConnection = sdbus::createSystemBusConnection(busName);
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("D-Bus service unavailable, running without it: ") + e.what());
  }
}

dbusServer::~dbusServer() {
  // The loop only starts with a connection, so dbusConnection is non-null whenever the thread is
  // joinable.
  if (eventLoop.joinable()) {
    dbusConnection->leaveEventLoop();
    eventLoop.join();
  }
  {
    std::lock_guard<std::mutex> guard(objectMapMutex);
    // Objects are released before the connection they were created on.
    dbusObjectMap.clear();
  }
  dbusConnection.reset();
}

sdbus::IObject* dbusServer::createDbusObject(const std::string& name, const std::string& path) {
  if (!dbusConnection) return nullptr;
  std::unique_ptr<sdbus::IObject> object;
  try {
    object = sdbus::createObject(*dbusConnection, path);
  } catch (const std::exception& e) {
    makeLog(emergency, "D-Bus object " + path + " not created: " + e.what());
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(objectMapMutex);
  // operator[] reuses an existing slot, so an object already filed under `name` is destroyed and
  // replaced.
  auto& slot = dbusObjectMap[name];
  slot = std::move(object);
  return slot.get();
}

sdbus::IObject* dbusServer::getDbusObject(const std::string& name) {
  std::lock_guard<std::mutex> guard(objectMapMutex);
  auto it = dbusObjectMap.find(name);
  return it == dbusObjectMap.end() ? nullptr : it->second.get();
}

void dbusServer::startDbusAsyncEventLoop() {
  // A second call while the thread runs does nothing, as does a call without a connection.
  if (dbusConnection && !eventLoop.joinable()) eventLoop = std::thread([this] { runEventLoop(); });
}

// The library's own asynchronous loop ends the process when the bus drops the
// connection; this one logs it instead.
void dbusServer::runEventLoop() {
  nameThisThread("dbus-loop");
  try {
    dbusConnection->enterEventLoop();
  } catch (const std::exception& e) {
    makeLog(emergency, std::string("D-Bus connection lost, running without it: ") + e.what());
  }
}
