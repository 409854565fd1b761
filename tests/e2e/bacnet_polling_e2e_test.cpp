// Remote BACnet devices polled by the whole gateway: each test starts the
// sandbox with the cloud broker recording, simulated devices
// (tests/bacnet_peer/device.js over @bacnet-js/client) each in a LAN host of
// its own, and the built vaza configured to poll them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <iostream>
#include <sstream>
#include <set>

#include "support/bacnet_encoding.h"
#include "support/bacnet_peer.h"
#include "support/cloud_payloads.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/simulated_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string telemetry = "v1/devices/me/telemetry";
const std::string attributes = "v1/devices/me/attributes";

json gatewaySettings(const std::vector<json>& devices, int pollRate, int lifetime = 300) {
  json config = bacnetTestConfiguration();
  json& settings = config["tukoconfig"];
  settings["pollrate"] = pollRate;
  settings["lifetime"] = lifetime;
  settings["bacnetDevices"] = devices;
  settings["gatewayDevice"] = {
      {"token", "bacnet-token"}, {"telemetrytopic", telemetry}, {"attributetopic", attributes}};
  return config;
}

void startGateway(Sandbox& box, const json& settings) {
  box.writeSettings("tuko.json", settings);
  box.startBroker();
  box.subscribe();
  box.startGateway();
}

// Distinct numbers among the values of one key the cloud received.
size_t distinctNumbers(const Sandbox& box, const std::string& serial, const std::string& key) {
  std::set<double> seen;
  for (const json& v : receivedValues(box, telemetry, serial, key))
    if (v.is_number()) seen.insert(v.get<double>());
  return seen.size();
}

double nowSeconds() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Milliseconds between successive events of a device's log.
std::vector<long long> gaps(const std::vector<json>& events) {
  std::vector<long long> out;
  for (size_t i = 1; i < events.size(); ++i)
    out.push_back(events[i]["ms"].get<long long>() - events[i - 1]["ms"].get<long long>());
  return out;
}

// Whether the cloud has had AHU-1's SupplyTemp at `atLeast` or above.
bool supplyTempReached(const Sandbox& box, double atLeast) {
  for (const json& v : receivedValues(box, telemetry, "AHU-1", "SupplyTemp"))
    if (v.is_number() && v.get<double>() >= atLeast) return true;
  return false;
}

SimulatedDevice airHandler() {
  SimulatedDevice ahu{1001, "ahu", "198.51.100.21", "AHU-1"};
  ahu.object(0, 1, "SupplyTemp", 21.5, {85, 111, 117, 77}, 62, {1})
      .object(4, 2, "Fan", 1, {85, 111, 87})
      .object(19, 3, "Mode", 2, {85, 36});
  ahu.changeMs = 3000;
  return ahu;
}

TEST(BACnetPollingE2e, DevicesAreDiscoveredPolledAtThePollRateAndReachTheCloud) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice ahu = airHandler();
  SimulatedDevice boiler{1002, "boiler", "198.51.100.22", "BOILER-1"};
  boiler.object(2, 7, "ReturnTemp", 60.0, {85, 117, 111}, 64);
  boiler.rpm = false;
  ahu.start(box);
  boiler.start(box);
  startGateway(box, gatewaySettings({ahu.entry(false), boiler.entry(false)}, 2));

  ASSERT_TRUE(eventually(60s, [&] {
    auto values = receivedBySerial(box, telemetry);
    return values["AHU-1"].contains("SupplyTemp") && values["AHU-1"].contains("Fan") &&
           values["AHU-1"].contains("Mode") && values["BOILER-1"].contains("ReturnTemp");
  })) << box.gatewayOutput();
  ASSERT_TRUE(eventually(30s, [&] {
    auto found = receivedBySerial(box, attributes);
    return found["AHU-1"].value("SupplyTemp_unit", "") == "°C" &&
           found["BOILER-1"].value("ReturnTemp_unit", "") == "°F";
  })) << box.gatewayOutput();
  auto found = receivedBySerial(box, attributes);
  EXPECT_EQ(found["AHU-1"]["SupplyTemp_status_flags"], "fault;");
  EXPECT_EQ(found["AHU-1"]["SupplyTemp_object_name"], "SupplyTemp");
  EXPECT_EQ(found["AHU-1"]["Mode_event_state"], "normal");
  EXPECT_EQ(found["BOILER-1"]["ReturnTemp_status_flags"], "");
  // Changes of value keep arriving.
  EXPECT_TRUE(eventually(40s, [&] { return distinctNumbers(box, "AHU-1", "SupplyTemp") >= 3; }));
  EXPECT_TRUE(eventually(20s, [&] { return distinctNumbers(box, "BOILER-1", "ReturnTemp") >= 3; }));

  // The device with ReadPropertyMultiple is read that way, every 2 cycles at
  // most; the other one property by property.
  auto multiple = peerEvents(box, "ahu", "readPropertyMultiple");
  ASSERT_GE(multiple.size(), 3u);
  for (long long gap : gaps(multiple)) EXPECT_GE(gap, 1500);
  EXPECT_TRUE(peerEvents(box, "boiler", "readPropertyMultiple").empty());
  EXPECT_FALSE(peerEvents(box, "boiler", "readProperty").empty());
  EXPECT_TRUE(box.gatewayRunning());
}

TEST(BACnetPollingE2e, ACOVDeviceNotifiesItsChangesAndIsRenewedBeforeItsLifetimeRunsOut) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice zone{1003, "zone", "198.51.100.23", "ZONE-1"};
  zone.object(0, 1, "ZoneTemp", 20.0, {85, 111, 117}, 62).object(5, 2, "Occupied", 0, {85, 111});
  zone.cov = true;
  zone.changeMs = 2000;
  zone.start(box);
  // Subscriptions of 20 s; a poll every 30 cycles, so values between come by COV.
  startGateway(box, gatewaySettings({zone.entry(true)}, 30, 20));

  ASSERT_TRUE(eventually(60s, [&] { return distinctNumbers(box, "ZONE-1", "ZoneTemp") >= 4; })) << box.gatewayOutput();
  auto subscriptionsOfZoneTemp = [&] {
    std::vector<json> out;
    for (const json& s : peerEvents(box, "zone", "subscribeCov"))
      if (s["object"] == json::array({0, 1})) out.push_back(s);
    return out;
  };
  ASSERT_TRUE(eventually(60s, [&] { return subscriptionsOfZoneTemp().size() >= 3; }));
  const std::vector<json> subscriptions = subscriptionsOfZoneTemp();
  for (const json& s : subscriptions) {
    EXPECT_EQ(s["lifetime"], 20);
    // The same identifier replaces the subscription instead of adding one.
    EXPECT_EQ(s["pid"], subscriptions[0]["pid"]);
  }
  for (long long gap : gaps(subscriptions)) {
    EXPECT_LT(gap, 20000) << "renewed before the device's copy lapses";
    EXPECT_GT(gap, 10000);
  }
  // Notifications never stopped: one at every change of the device.
  std::vector<json> notifications;
  for (const json& n : peerEvents(box, "zone", "notify"))
    if (n["object"] == json::array({0, 1})) notifications.push_back(n);
  for (long long gap : gaps(notifications)) EXPECT_LE(gap, 4500);
  // Present value and status flags come by COV only.
  for (const json& read : peerEvents(box, "zone", "readPropertyMultiple"))
    for (const json& r : read["reads"]) EXPECT_TRUE(r[2] != 85 && r[2] != 111) << read.dump();
  EXPECT_FALSE(peerEvents(box, "zone", "readPropertyMultiple").empty());
}

// An UnconfirmedCOVNotification of Present_Value as a datagram (hex).
std::string covNotificationHex(uint32_t processId, uint32_t initiatingDevice, uint32_t object, float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  const Octets npdu = cat({{0x01, 0x00, 0x10, 0x02}, contextUnsigned(0, processId),
                           contextObject(1, frObjectId(8, initiatingDevice)), contextObject(2, object),
                           contextUnsigned(3, 300), {0x4E, 0x09, 0x55, 0x2E, 0x44},
                           {static_cast<octet>(bits >> 24), static_cast<octet>(bits >> 16),
                            static_cast<octet>(bits >> 8), static_cast<octet>(bits)},
                           {0x2F, 0x4F}});
  return unicastHex(hex(npdu));
}

TEST(BACnetPollingE2e, ANotificationForAnotherDevicesSubscriptionOrAnUnknownProcessIdIsPublishedNowhere) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice zone{1003, "zone", "198.51.100.23", "ZONE-1"};
  zone.object(0, 1, "ZoneTemp", 20.0, {85, 111}, 62);
  zone.cov = true;
  SimulatedDevice other{1004, "other", "198.51.100.24", "ZONE-2"};
  other.object(0, 1, "ZoneTemp", 40.0, {85, 111}, 62);
  other.cov = true;
  zone.start(box);
  other.start(box);
  box.addLanHost("intruder", "198.51.100.20");
  startGateway(box, gatewaySettings({zone.entry(true), other.entry(true)}, 1, 120));
  ASSERT_TRUE(eventually(60s, [&] {
    auto values = receivedBySerial(box, telemetry);
    return values["ZONE-1"].contains("ZoneTemp") && values["ZONE-2"].contains("ZoneTemp");
  })) << box.gatewayOutput();
  const auto subscriptions = peerEvents(box, "zone", "subscribeCov");
  ASSERT_FALSE(subscriptions.empty());
  const uint32_t zonePid = subscriptions[0]["pid"].get<uint32_t>();

  // Zone 1's process identifier named by device 1004, and sent from an
  // address that is not zone 1's; then every identifier that invoke ids
  // also use, and one nobody holds. Repeated while reads come and go.
  const uint32_t ai1 = frObjectId(0, 1);
  std::vector<std::string> args = {"send", "198.51.100.1", "100",
                                   covNotificationHex(zonePid, 1004, ai1, 999.5f),
                                   covNotificationHex(zonePid, 1003, ai1, 998.5f),
                                   covNotificationHex(60000, 1003, ai1, 996.5f)};
  for (uint32_t pid = 0; pid < 256; ++pid) args.push_back(covNotificationHex(pid, 1003, ai1, 997.5f));
  for (int round = 0; round < 8; ++round) {
    peerRun(box, "intruder", args);
    std::this_thread::sleep_for(700ms);
  }
  // Two publications later the devices' own values still arrive, and none of those.
  const size_t before = distinctNumbers(box, "ZONE-1", "ZoneTemp");
  ASSERT_TRUE(eventually(40s, [&] { return distinctNumbers(box, "ZONE-1", "ZoneTemp") >= before + 2; }))
      << box.gatewayOutput();
  for (const std::string serial : {"ZONE-1", "ZONE-2"})
    for (const json& v : receivedValues(box, telemetry, serial, "ZoneTemp"))
      EXPECT_TRUE(v.is_number() && v.get<double>() < 100) << serial << " published " << v.dump();
  EXPECT_TRUE(box.gatewayRunning());
}

TEST(BACnetPollingE2e, ADeviceThatFallsSilentIsReportedAndItsValuesComeAgainOnceItAnswers) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice ahu = airHandler();
  ahu.start(box);
  startGateway(box, gatewaySettings({ahu.entry(false)}, 2));
  ASSERT_TRUE(eventually(60s, [&] { return receivedBySerial(box, telemetry)["AHU-1"].contains("SupplyTemp"); }))
      << box.gatewayOutput();

  box.stop("ahu");
  // One line when its requests begin to time out, naming it and what waits.
  ASSERT_TRUE(box.waitForOutput("error APDU timeout occured: device 1001 \\(198\\.51\\.100\\.21:47808\\), "
                                "ReadPropertyMultiple, invoke id [0-9]+; the device does not answer, 3 objects "
                                "wait for values",
                                60s))
      << box.gatewayOutput();
  // It comes back with other readings.
  ahu.objects[0]["value"] = 80.0;
  ahu.restart(box, "ahu2");
  EXPECT_TRUE(eventually(60s, [&] { return supplyTempReached(box, 80.0); })) << box.gatewayOutput();
  EXPECT_FALSE(peerEvents(box, "ahu2", "readPropertyMultiple").empty()) << "still read with ReadPropertyMultiple";
  // One line when it answers again, and no other error line for all the
  // requests and objects in between (standard output has the error level).
  EXPECT_TRUE(box.waitForOutput("error BACnet: device 1001 \\(198\\.51\\.100\\.21:47808\\) answers again after "
                                "[0-9]+ s",
                                10s))
      << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("error APDU timeout occured"), 1) << box.gatewayOutput();
  EXPECT_EQ(box.countOutput("BACnet APDU timeout from the BACnet Device"), 0) << box.gatewayOutput();
}

// "apdutimeout": 0 would mean requests without a timer: every request to a
// device that went silent would stay open for good, and once they fill the
// window of requests in flight nothing is read again, from any device, until
// a restart. The file's 0 is held to the shortest timeout the gateway takes.
// The device is read property by property every second (9 requests a
// second), so 30 s of silence fill the window where no request ends.
TEST(BACnetPollingE2e, WithApduTimeout0InTheFileADeviceSilentForHalfAMinuteIsReadAgainOnceItAnswers) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice ahu = airHandler();
  ahu.rpm = false;
  ahu.start(box);
  BACnetCapture capture(box);
  json settings = gatewaySettings({ahu.entry(false)}, 1);
  settings["tukoconfig"]["apdutimeout"] = 0;
  startGateway(box, settings);
  ASSERT_TRUE(eventually(60s, [&] { return receivedBySerial(box, telemetry)["AHU-1"].contains("SupplyTemp"); }))
      << box.gatewayOutput();

  box.stop("ahu");
  const double silenceFrom = nowSeconds();
  std::this_thread::sleep_for(30s);
  const double silenceTo = nowSeconds();
  ahu.objects[0]["value"] = 80.0;
  ahu.restart(box, "ahu2");
  EXPECT_TRUE(eventually(60s, [&] { return supplyTempReached(box, 80.0); })) << box.gatewayOutput();
  EXPECT_TRUE(box.waitForOutput("warning Setting \"apdutimeout\": 0 is out of range 3000 to 30000; using 3000\\.", 1s))
      << box.gatewayOutput();

  // Requests that reached the silent device, and how many of them were sent
  // again (the same octets, invoke id included, as an earlier one).
  std::set<std::string> payloads;
  int requests = 0, again = 0;
  for (const std::string& f : capture.decoded({"frame.time_epoch", "ip.dst", "bacapp.type", "udp.payload"})) {
    std::istringstream fields(f);
    std::string time, to, type, payload;
    std::getline(fields, time, '\t');
    std::getline(fields, to, '\t');
    std::getline(fields, type, '\t');
    std::getline(fields, payload, '\t');
    const double at = std::stod(time);
    if (to != "198.51.100.21" || type != "0" || at < silenceFrom || at > silenceTo) continue;
    ++requests;
    if (!payloads.insert(payload).second) ++again;
  }
  std::cout << requests << " requests reached the silent device in 30 s, " << again << " of them sent again\n";
  EXPECT_GT(again, 0) << "requests to a silent device time out and are repeated";
}

// The "whois" command on the sandbox's system bus: one Who-Is of the range
// given, and every I-Am as a "whoisresponse" signal.
class WhoIsE2e : public testing::Test {
 protected:
  CommandResult whois(Sandbox& box, const std::string& low, const std::string& high) {
    return box.busctl({"call", "org.tuko.service1", "/org/tuko/BACnet", "org.tuko.BACnet", "whois", "uu", low, high});
  }
};

TEST_F(WhoIsE2e, SendsTheRangeGivenAndSignalsEveryIAm) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  SimulatedDevice ahu = airHandler();
  ahu.start(box);
  box.addLanHost("peer", "198.51.100.20");
  BACnetCapture capture(box);
  box.writeSettings("tuko.json", gatewaySettings({}, 10));
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("BACnet/IP open on UDP port 47808")) << box.gatewayOutput();
  ASSERT_TRUE(eventually(15s, [&] {
    return box.busctl({"introspect", "org.tuko.service1", "/org/tuko/BACnet"}).output.find("whois") !=
           std::string::npos;
  }));
  monitorWhoIsResponses(box);

  CommandResult ranged = whois(box, "1000", "1001");
  ASSERT_EQ(ranged.exitCode, 0) << ranged.output;
  EXPECT_TRUE(eventually(10s, [&] {
    auto seen = whoIsResponses(box);
    return std::find(seen.begin(), seen.end(), "1001,260") != seen.end();
  })) << box.processLog("monitor");
  EXPECT_NE(whois(box, "5", "1").exitCode, 0) << "a range upside down is refused";

  // A global Who-Is answered by 1,000 devices within 100 ms.
  ASSERT_EQ(whois(box, "4294967295", "4294967295").exitCode, 0);
  std::vector<std::string> args = {"send", "198.51.100.1", "500"};
  for (uint32_t instance = 20000; instance < 21000; ++instance) {
    char npdu[64];
    std::snprintf(npdu, sizeof npdu, "01001000c4%08x2205c4910322%04x", frObjectId(8, instance), 7u);
    args.push_back(unicastHex(npdu));
  }
  peerRun(box, "peer", args);
  EXPECT_TRUE(eventually(60s, [&] {
    auto seen = whoIsResponses(box);
    return std::count_if(seen.begin(), seen.end(),
                         [](const std::string& s) { return s.rfind("2", 0) == 0 && s.size() == 7; }) >= 1000;
  })) << whoIsResponses(box).size();
  std::set<std::string> burst;
  for (const std::string& s : whoIsResponses(box))
    if (s.size() == 7 && s.rfind("2", 0) == 0) burst.insert(s);
  EXPECT_EQ(burst.size(), 1000u);
  EXPECT_TRUE(burst.count("20000,7") && burst.count("20999,7"));

  const auto frames =
      capture.decoded({"bacapp.unconfirmed_service", "bacapp.who_is.low_limit", "bacapp.who_is.high_limit"});
  EXPECT_NE(std::find(frames.begin(), frames.end(), "8\t1000\t1001"), frames.end()) << ::testing::PrintToString(frames);
  EXPECT_NE(std::find(frames.begin(), frames.end(), "8\t\t"), frames.end()) << ::testing::PrintToString(frames);
}

}  // namespace
