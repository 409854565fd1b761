// The sandbox itself, which every end-to-end test relies on: each test starts
// a sandbox (no gateway) and checks one service it offers with stock tools.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/command.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// Both trust stores in the settings must let the gateway publish over TLS, and a publish without
// TLS must fail.
TEST(Sandbox, CloudBrokerTakesTlsFromTheGatewayAndTheSubscriberRecordsEachMessage) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.startBroker();
  box.subscribe();
  const std::string payload = "{\"a\": 1}\nsecond line";
  // Each publish goes to a topic named after its trust store, so the messages can be told apart.
  for (const std::string trustStore : {"mqttserver.pub.pem", "mqttVarloCloudOnPremFile.pub.pem"}) {
    CommandResult sent = box.exec(Sandbox::gateway, {"mosquitto_pub", "-h", "203.0.113.2", "-p", "8883", "--cafile",
                                                     box.settingsDir() + "/" + trustStore, "-q", "1", "-r", "-t",
                                                     "v1/devices/me/" + trustStore, "-m", payload});
    ASSERT_EQ(sent.exitCode, 0) << sent.output;
  }
  CommandResult plain = box.exec(Sandbox::gateway, {"mosquitto_pub", "-h", "203.0.113.2", "-p", "8883", "-q", "0",
                                                    "-t", "v1/devices/me/plain", "-m", "x"});
  EXPECT_NE(plain.exitCode, 0) << "the broker must speak only TLS on 8883";

  auto received = box.waitForMessages("^v1/devices/me/", 2);
  ASSERT_EQ(received.size(), 2u);
  // The messages are expected in publish order, the first trust store's first, with QoS 1, the
  // retain flag and the two-line payload unchanged.
  EXPECT_EQ(received[0].topic, "v1/devices/me/mqttserver.pub.pem");
  EXPECT_EQ(received[0].qos, 1);
  EXPECT_TRUE(received[0].retained);
  EXPECT_EQ(received[0].payload, payload);
  EXPECT_EQ(Sandbox::countLines(box.stateDir() + "/broker/mosquitto.log",
                                R"(New client connected from 203\.0\.113\.1:\d+ as )"),
            2)
      << box.brokerLog();
}

TEST(Sandbox, LocalBrokerTakesTlsOnTheGatewaysLoopback) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  box.startLocalBroker();
  const std::string clientId = box.id() + "-counter-listener";
  box.spawn(Sandbox::gateway, "listener",
            {"mosquitto_sub", "-h", "127.0.0.1", "-p", "50001", "-i", clientId, "-t", "#", "-v"});
  // The message is not retained, so the publish waits until the broker has acknowledged the
  // listener's subscription.
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/local-broker/mosquitto.log", "Sending SUBACK to " + clientId,
                                    5s));
  // Publishes over TLS on 50000; the listener receives on the plain port 50001 and prints each
  // message as "topic payload" (-v).
  CommandResult sent = box.exec(Sandbox::gateway, {"mosquitto_pub", "-h", "127.0.0.1", "-p", "50000", "--cafile",
                                                   box.settingsDir() + "/ca.crt", "-t", "a/live_counts", "-m", "7"});
  ASSERT_EQ(sent.exitCode, 0) << sent.output;
  EXPECT_TRUE(Sandbox::waitForLines(box.stateDir() + "/listener.log", "^a/live_counts 7$", 5s))
      << box.processLog("listener");
}

// Asks the sandbox's private bus for the name with flags 0.
CommandResult requestName(const Sandbox& box, const std::string& name) {
  return runCommand({"dbus-send", "--bus=" + box.dbusAddress(), "--print-reply", "--dest=org.freedesktop.DBus",
                     "/org/freedesktop/DBus", "org.freedesktop.DBus.RequestName", "string:" + name, "uint32:0"});
}

TEST(Sandbox, PrivateBusLetsOnlyTheGatewaysNameBeOwned) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  CommandResult own = requestName(box, "org.tuko.service1");
  EXPECT_EQ(own.exitCode, 0) << own.output;
  // A reply of 1 means this caller became the name's primary owner.
  EXPECT_NE(own.output.find("uint32 1"), std::string::npos) << own.output;
  CommandResult other = requestName(box, "org.example.other");
  EXPECT_NE(other.exitCode, 0) << other.output;
  EXPECT_NE(other.output.find("AccessDenied"), std::string::npos) << other.output;
}

TEST(Sandbox, NoNamespaceRoutesBeyondItsOwnLinks) {
  SKIP_WITHOUT_SANDBOX();
  Sandbox box;
  for (auto ns : {Sandbox::gateway, Sandbox::lan, Sandbox::cloud}) {
    SCOPED_TRACE(box.namespaceName(ns));
    EXPECT_NE(box.exec(ns, {"ip", "route", "get", "192.0.2.77"}).exitCode, 0);
  }
  EXPECT_EQ(box.exec(Sandbox::gateway, {"ip", "route", "get", "198.51.100.2"}).exitCode, 0);
  EXPECT_EQ(box.exec(Sandbox::gateway, {"ip", "route", "get", "203.0.113.2"}).exitCode, 0);
  // LAN and cloud are reached only through the gateway, which does not route.
  EXPECT_NE(box.exec(Sandbox::lan, {"ip", "route", "get", "203.0.113.2"}).exitCode, 0);
}

TEST(Sandbox, GoesDownByItselfWhenItsTestProcessDies) {
  SKIP_WITHOUT_SANDBOX();
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  pid_t child = fork();
  if (child == 0) {
    // Stands for a test binary that crashes: no destructor runs.
    auto* box = new Sandbox;
    box->startBroker();
    // Sends the sandbox id and its state directory through the pipe to the parent, separated by a
    // space.
    std::string said = box->id() + " " + box->stateDir();
    (void)!write(ids[1], said.data(), said.size());
    _exit(0);
  }
  close(ids[1]);
  char buffer[256] = {};
  // Reads at most 255 bytes, so the buffer keeps its terminating zero.
  ssize_t n = read(ids[0], buffer, sizeof buffer - 1);
  close(ids[0]);
  // Reaps the child before the checks.
  waitpid(child, nullptr, 0);
  ASSERT_GT(n, 0);
  const std::string said(buffer, static_cast<size_t>(n));
  // The id comes before the first space, and the state directory after it.
  const std::string id = said.substr(0, said.find(' '));
  const std::string leftOver = said.substr(said.find(' ') + 1);

  auto deadline = std::chrono::steady_clock::now() + 10s;
  // Waits up to 10 s for the sandbox's network namespaces to go, checking every 100 ms.
  while (runCommand({"ip", "netns", "list"}).output.find(id) != std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(runCommand({"ip", "netns", "list"}).output.find(id), std::string::npos);
  // The crashed process's temporary directory is its own to remove.
  std::error_code ignored;
  std::filesystem::remove_all(leftOver, ignored);
}

}  // namespace
