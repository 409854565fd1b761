// Nothing handed to the MQTT library is lost across a cloud broker outage, in
// the sandbox.
//
// A SIGKILL during the outage: the cloud broker at 203.0.113.2:8883 is stopped,
// the publishing process in the gateway's namespace is killed during the
// outage and started again, and the broker comes back. The publishing process
// is this binary again (CloudOutageE2eChild.Publish), running the real cloud
// publisher, endpoint and client with a numbered device, in a mount namespace
// with the sandbox's settings and bin directories as /home/pi/settings and
// /home/pi/bin, like the gateway.
//
// A full disk during the outage: the gateway itself with a Modbus sensor,
// its MQTT store on a tmpfs of its own.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/eventually.h"
#include "support/modbus_sandbox.h"
#include "support/outage_publisher.h"
#include "support/sandbox.h"
#include "support/small_file_system.h"
#include "support/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(CloudOutageE2eChild, Publish) { publishWhenStartedAsPublisher("CloudOutageE2e"); }

class OutageSandbox {
 public:
  OutageSandbox() {
    box.startBroker();
    box.subscribe();
    box.writeSettings("mqtt.config", std::string("cloud0\n"));
  }

  void startPublisher(const std::string& name, long first, int retrySeconds) {
    json config = {{"uri", "ssl://203.0.113.2:8883"},
                   {"ca", "/home/pi/settings/mqttVarloCloudOnPremFile.pub.pem"},
                   {"store", "/home/pi/bin/"},
                   {"handed", handedFile()},
                   {"first", first},
                   {"retrySeconds", retrySeconds}};
    setenv(outagePublisherVariable, config.dump().c_str(), 1);
    std::vector<std::string> command = {
        "unshare", "--mount", "--propagation", "private", "--", "bash", "-c",
        "set -e; mount -t tmpfs -o mode=0755 vaza-home /home; mkdir -p /home/pi/settings /home/pi/bin;"
        " mount --bind \"$1\" /home/pi/settings; mount --bind \"$2\" /home/pi/bin; shift 2; exec \"$@\"",
        "publisher", box.settingsDir(), box.binDir()};
    for (const std::string& word : publisherCommand("CloudOutageE2eChild.Publish")) command.push_back(word);
    box.spawn(Sandbox::gateway, name, command);
    unsetenv(outagePublisherVariable);
  }

  void killPublisher(const std::string& name) {
    std::ifstream record(box.stateDir() + "/pids/" + name);
    int pid = 0;
    if (record >> pid && pid > 0) kill(pid, SIGKILL);
    box.stop(name);
  }

  std::string handedFile() const { return box.stateDir() + "/handed"; }

  std::set<long> arrived() const { return telemetryNumbers(box.messages()); }

  Sandbox box;
};

TEST(CloudOutageE2e, NothingHandedOverIsLostAcrossOutageAndKill) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  OutageSandbox sandbox;
  sandbox.startPublisher("publisher-1", 1, 1);
  ASSERT_TRUE(eventually(20s, [&] { return sandbox.arrived().size() >= 10; })) << sandbox.box.processLog("publisher-1");

  sandbox.box.stopBroker();
  std::this_thread::sleep_for(1s);
  sandbox.killPublisher("publisher-1");
  const std::set<long> beforeKill = handedNumbers(sandbox.handedFile());

  // Reconnects no sooner than 5 s after its start, when the broker is back
  // and a new subscriber listens.
  sandbox.startPublisher("publisher-2", 100000, 5);
  std::this_thread::sleep_for(1s);
  sandbox.box.startBroker();
  sandbox.box.subscribe();
  const std::set<long> handed = handedNumbers(sandbox.handedFile());
  ASSERT_GT(handed.size(), beforeKill.size());
  ASSERT_NE(handed.upper_bound(99999), handed.end()) << "the second publisher handed nothing over";

  bool complete = eventually(30s, [&] { return missingNumbers(handed, sandbox.arrived()).empty(); });
  std::vector<long> missing = missingNumbers(handed, sandbox.arrived());
  EXPECT_TRUE(complete) << missing.size() << " of " << handed.size() << " lost";
  // Both publishers' connections came from the cloud-side interface, port 8883.
  EXPECT_GE(Sandbox::countLines(sandbox.box.stateDir() + "/broker/mosquitto.log",
                                R"(New connection from 203\.0\.113\.1:8883 )"),
            2)
      << sandbox.box.brokerLog();
  sandbox.killPublisher("publisher-2");
}

// The payloads the gateway built so far, from its "Payload Data : " lines.
std::vector<std::string> builtPayloads(const Sandbox& box) {
  std::vector<std::string> payloads;
  std::istringstream lines(box.gatewayOutput());
  const std::string mark = "Payload Data : ";
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(mark, 0) == 0) payloads.push_back(line.substr(mark.size()));
  return payloads;
}

std::vector<std::string> missingAtTheBroker(const Sandbox& box, const std::vector<std::string>& payloads) {
  std::set<std::string> received;
  for (const auto& message : box.messages()) received.insert(message.payload);
  std::vector<std::string> missing;
  for (const auto& payload : payloads)
    if (!received.count(payload)) missing.push_back(payload);
  return missing;
}

// The library would take payloads it cannot store, lose them and crash on
// them once the broker is back; the gateway refuses them instead.
TEST(CloudOutageE2e, AFullStoreRefusesPayloadsAndWhatWasHandedOverArrives) {
  if (auto why = Sandbox::unavailable()) GTEST_SKIP() << *why;
  const std::string refused = "emergency Cloud payloads refused: less than 4 MB free for the MQTT store in /home/pi/bin/;";
  const std::string resumed = "emergency Cloud payloads accepted again: space for the MQTT store in /home/pi/bin/ is back$";
  TempDir dir;
  Sandbox box;
  auto sensor = sensorWithARecordASecond(box, "198.51.100.10", "QVN-1", "215", dir.file("sensor.log"));
  box.writeSettings("tuko.json", cloudSettings());
  box.startBroker();
  box.subscribe();
  box.startGateway({.binTmpfsSize = "8m"});
  ASSERT_EQ(box.waitForMessages(cloudTelemetryTopic, 1, 40s).size(), 1u) << box.gatewayOutput();

  box.stopBroker();
  ASSERT_TRUE(box.waitForOutput("MQTT connection lost", 15s)) << box.gatewayOutput();
  const size_t before = builtPayloads(box).size();
  ASSERT_TRUE(eventually(30s, [&] { return builtPayloads(box).size() > before; })) << box.gatewayOutput();
  std::this_thread::sleep_for(1s);  // its hand-over is done
  const std::vector<std::string> handedOver = builtPayloads(box);

  const std::string filler = box.gatewayPath("/home/pi/bin/filler");
  fillUp(filler);
  ASSERT_TRUE(box.waitForOutput(refused, 30s)) << box.gatewayOutput();
  std::filesystem::remove(filler);
  ASSERT_TRUE(box.waitForOutput(resumed, 30s)) << box.gatewayOutput();
  const size_t atResume = builtPayloads(box).size();
  ASSERT_TRUE(eventually(30s, [&] { return builtPayloads(box).size() > atResume; })) << box.gatewayOutput();
  std::this_thread::sleep_for(1s);
  std::vector<std::string> handedOverSince = builtPayloads(box);
  handedOverSince.erase(handedOverSince.begin(), handedOverSince.begin() + atResume);

  // The broker is back before the gateway can reach it, so that the recorder
  // listens from the first message on.
  box.exec(Sandbox::cloud, {"ip", "link", "set", "gw0", "down"});
  box.startBroker();
  box.subscribe();
  box.exec(Sandbox::cloud, {"ip", "link", "set", "gw0", "up"});

  // The gateway retries after 1 to 60 s, chosen at random at start-up, and
  // twice as long after each failure.
  std::vector<std::string> expected = handedOver;
  expected.insert(expected.end(), handedOverSince.begin(), handedOverSince.end());
  eventually(240s, [&] { return missingAtTheBroker(box, expected).empty(); });
  const std::vector<std::string> missing = missingAtTheBroker(box, expected);
  EXPECT_TRUE(missing.empty()) << missing.size() << " of " << expected.size() << " handed over lost, the first "
                               << missing.front() << "\n" << box.gatewayOutput();
  EXPECT_EQ(box.countOutput(refused), 1) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput(resumed), 1) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

}  // namespace
