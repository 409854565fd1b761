// The gateway's system-bus service, against a private dbus-daemon with a
// system-bus policy (started by the sandbox; only its bus is used here).
#include "application/dbus/dbus_server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "support/sandbox.h"

namespace {

// Counts this process's bus connections. busctl prints one row per unique name with the owning PID
// between spaces, so each match of " <pid> " counts as one connection. After a match the search
// resumes one character further on.
int connectionsOfThisProcess(const Sandbox& box) {
  CommandResult list = box.busctl({"list", "--no-pager", "--unique", "--no-legend"});
  int count = 0;
  const std::string pid = " " + std::to_string(getpid()) + " ";
  for (size_t at = 0; (at = list.output.find(pid, at)) != std::string::npos; ++at) ++count;
  return count;
}

// The signal and finishRegistration make the object appear in busctl's tree. The ASSERT only
// leaves this helper on null; the calling test continues.
void exportTestSignal(sdbus::IObject* object) {
  ASSERT_NE(object, nullptr);
  object->registerSignal("org.tuko.Test", "changed", "b");
  object->finishRegistration();
}

TEST(DbusServer, OneConnectionHoldsTheNameAndAReusedShortNameReplacesItsObject) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  Sandbox box;
  // The address is set before getInstance in this test so that the server's connection goes to the
  // sandbox's bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", box.dbusAddress().c_str(), 1);

  dbusServer& server = dbusServer::getInstance();
  EXPECT_EQ(&server, &dbusServer::getInstance());
  ASSERT_TRUE(server.available());
  server.startDbusAsyncEventLoop();
  // The service name and the event loop share a single connection rather than opening a second
  // one.
  EXPECT_EQ(connectionsOfThisProcess(box), 1);
  EXPECT_NE(box.busctl({"list", "--no-pager"}).output.find("org.tuko.service1"), std::string::npos);

  exportTestSignal(server.createDbusObject("MQTT", "/org/tuko/First"));
  // Creating a second object under the short name "MQTT" replaces the first. The lookup then gives
  // the second path, and the tree below no longer lists the first.
  exportTestSignal(server.createDbusObject("MQTT", "/org/tuko/Second"));
  EXPECT_EQ(server.getDbusObject("MQTT")->getObjectPath(), "/org/tuko/Second");
  EXPECT_EQ(server.getDbusObject("BACnet"), nullptr);

  const std::string tree = box.busctl({"tree", "--list", "--no-pager", "org.tuko.service1"}).output;
  EXPECT_NE(tree.find("/org/tuko/Second"), std::string::npos) << tree;
  EXPECT_EQ(tree.find("/org/tuko/First"), std::string::npos) << tree;
}

TEST(DbusServer, WithoutABusTheGatewayRunsOnWithoutDbus) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  // stdout is captured only around getInstance, where the unavailability line is printed.
  // Afterwards, starting the loop and creating or looking up objects are expected to do nothing
  // and yield null.
  testing::internal::CaptureStdout();
  dbusServer& server = dbusServer::getInstance();
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(server.available());
  EXPECT_NE(out.find("emergency D-Bus service unavailable"), std::string::npos) << out;
  server.startDbusAsyncEventLoop();
  EXPECT_EQ(server.createDbusObject("MQTT", "/org/tuko/MQTT"), nullptr);
  EXPECT_EQ(server.getDbusObject("MQTT"), nullptr);
}

}  // namespace
