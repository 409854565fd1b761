// Remote BACnet devices that do not answer beside ten that do: each test
// starts the sandbox with the cloud broker recording, ten healthy simulated
// devices (tests/bacnet_peer/device.js, a LAN host each, polled every 2 s)
// listed after the misbehaving ones, and the built vaza. The devices that
// answer only I-Am are tests/bacnet_peer/iam_only.js, one process in one LAN
// host holding an address per device.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <thread>

#include "support/bacnet_peer.h"
#include "support/cloud_payloads.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/simulated_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string telemetry = "v1/devices/me/telemetry";
constexpr int healthyCount = 10;

std::string serialOf(int i) { return "OK-" + std::to_string(i); }

std::vector<SimulatedDevice> startHealthy(Sandbox& box) {
  std::vector<SimulatedDevice> devices;
  for (int i = 0; i < healthyCount; ++i) {
    SimulatedDevice d{static_cast<uint32_t>(3001 + i), "ok" + std::to_string(i),
                      "198.51.100." + std::to_string(40 + i), serialOf(i)};
    d.object(0, 1, "Temp", 20.0 + i, {85}, 62);
    d.changeMs = 2000;
    d.start(box);
    devices.push_back(d);
  }
  return devices;
}

// A configured device that is never heard from, or heard only by its I-Am.
json absentEntry(uint32_t instance) {
  SimulatedDevice d{instance, "", "", "ABSENT-" + std::to_string(instance)};
  d.object(0, 1, "Temp", 0, {85});
  return d.entry(false);
}

void startGateway(Sandbox& box, std::vector<json> devices) {
  json config = bacnetTestConfiguration();
  json& settings = config["tukoconfig"];
  settings["pollrate"] = 2;
  settings["bacnetDevices"] = std::move(devices);
  settings["gatewayDevice"] = {
      {"token", "bacnet-token"}, {"telemetrytopic", telemetry}, {"attributetopic", "v1/devices/me/attributes"}};
  box.writeSettings("tuko.json", config);
  box.startBroker();
  box.subscribe();
  box.startGateway();
}

size_t distinctValues(const Sandbox& box, const std::string& serial) {
  std::set<double> seen;
  for (const json& v : receivedValues(box, telemetry, serial, "Temp"))
    if (v.is_number()) seen.insert(v.get<double>());
  return seen.size();
}

bool allHealthyPublished(const Sandbox& box) {
  for (int i = 0; i < healthyCount; ++i)
    if (distinctValues(box, serialOf(i)) == 0) return false;
  return true;
}

// The silent devices' requests as iam_only.js printed them, by instance.
std::map<int, int> requestsBySilentDevice(const Sandbox& box) {
  std::map<int, int> count;
  for (const json& r : peerEvents(box, "silent", "request")) ++count[r["instance"].get<int>()];
  return count;
}

TEST(BACnetScaleE2e, DevicesThatAnswerOnlyIAmDoNotSlowTheHealthyOnes) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  constexpr int silentCount = 40;
  std::vector<std::string> addresses;
  std::string addCommands;
  for (int i = 0; i < silentCount; ++i) {
    addresses.push_back("198.51.100." + std::to_string(100 + i));
    if (i > 0) addCommands += "ip addr add " + addresses.back() + "/24 dev eth0; ";
  }
  box.addLanHost("silent", addresses[0]);
  ASSERT_EQ(box.execOnHost("silent", {"sh", "-c", addCommands}).exitCode, 0);
  std::vector<std::string> command = {"node", std::string(VAZA_SOURCE_DIR) + "/tests/bacnet_peer/iam_only.js", "2000"};
  command.insert(command.end(), addresses.begin(), addresses.end());
  box.spawnOnHost("silent", "silent", command);
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/silent.log", "\"listening\"", 15s));

  std::vector<json> devices;
  for (int i = 0; i < silentCount; ++i) devices.push_back(absentEntry(2000 + i));
  for (const SimulatedDevice& d : startHealthy(box)) devices.push_back(d.entry(false));
  startGateway(box, devices);

  ASSERT_TRUE(eventually(60s, [&] { return allHealthyPublished(box); })) << box.gatewayOutput();
  // Each healthy device is read every 2 s, and the cloud, published to
  // every 10 s, sees its value move at every publication.
  auto readsOf = [&](int i) { return peerEvents(box, "ok" + std::to_string(i), "readPropertyMultiple").size(); };
  std::vector<size_t> valuesBefore, readsBefore;
  for (int i = 0; i < healthyCount; ++i) {
    valuesBefore.push_back(distinctValues(box, serialOf(i)));
    readsBefore.push_back(readsOf(i));
  }
  std::this_thread::sleep_for(30s);
  for (int i = 0; i < healthyCount; ++i) {
    EXPECT_GE(readsOf(i) - readsBefore[i], 13u) << serialOf(i);
    EXPECT_GE(distinctValues(box, serialOf(i)) - valuesBefore[i], 2u) << serialOf(i);
  }

  // Every silent device was bound and asked, and kept asking little: four
  // requests at first, then a probe after each ever longer wait, each sent
  // four times.
  const auto asked = requestsBySilentDevice(box);
  EXPECT_EQ(asked.size(), static_cast<size_t>(silentCount));
  for (const auto& [instance, datagrams] : asked) EXPECT_LE(datagrams, 40) << instance;
  EXPECT_EQ(box.countOutput("invoke id exhausted"), 0);
  EXPECT_TRUE(box.gatewayRunning());
}

TEST(BACnetScaleE2e, ThreeHundredDevicesThatNeverAnswerDoNotHideTheHealthyOnes) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  std::vector<json> devices;
  // Instances that no ranged Who-Is can gather.
  for (uint32_t i = 0; i < 300; ++i) devices.push_back(absentEntry(100000 + 7 * i));
  for (const SimulatedDevice& d : startHealthy(box)) devices.push_back(d.entry(false));
  startGateway(box, devices);
  EXPECT_TRUE(eventually(60s, [&] { return allHealthyPublished(box); })) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
}

TEST(BACnetScaleE2e, ADeviceWhoseReadPropertyMultipleAnswersAreCutShortIsReadByReadProperty) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice cut{4001, "cut", "198.51.100.60", "CUT-1"};
  cut.object(0, 1, "Temp", 30.0, {85, 117}, 62).object(5, 2, "Pump", 1, {85});
  cut.cutRpm = true;
  cut.start(box);
  startGateway(box, {cut.entry(false)});

  ASSERT_TRUE(eventually(60s, [&] {
    auto values = receivedBySerial(box, telemetry);
    return values["CUT-1"].contains("Temp") && values["CUT-1"].contains("Pump");
  })) << box.gatewayOutput();
  EXPECT_FALSE(peerEvents(box, "cut", "readPropertyMultiple").empty());
  EXPECT_GE(box.countOutput("Falling back to RP-A"), 1) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("unknown error"), 0);
  // Polled property by property from then on.
  const size_t reads = peerEvents(box, "cut", "readProperty").size();
  EXPECT_TRUE(eventually(20s, [&] { return peerEvents(box, "cut", "readProperty").size() >= reads + 6; }));
}

}  // namespace
