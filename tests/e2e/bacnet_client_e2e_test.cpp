// The gateway's BACnet client end to end: the test driver of the client
// calls (tests/bacnet_client_driver: the real stack and result callbacks, no
// polling loop yet) runs in the gateway's namespace on eth0 198.51.100.1, and
// remote devices run in LAN hosts of their own: @bacnet-js/client playing a
// device with analog, binary and multi-state objects (one of them announcing
// 128-octet APDUs, so the gateway segments its request), and raw scripted
// devices for Error, Reject, Abort, a segmented ComplexACK and silence. A
// tshark capture on eth0 decodes what the gateway sends.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bacnet/stack/protocol_numbers.h"
#include "support/bacnet_peer.h"
#include "support/eventually.h"
#include "support/octets.h"
#include "support/sandbox.h"
#include "support/stack_harness.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr uint32_t ai1 = frObjectId(0, 1), ao1 = frObjectId(1, 1), bi1 = frObjectId(3, 1), msv1 = frObjectId(19, 1);

// What the driver printed, by request in command order.
struct DriverRun {
  std::vector<json> lines;

  // The invoke id of the n-th request (from 0).
  int invokeId(size_t n) const {
    size_t seen = 0;
    for (const json& l : lines)
      if (l["event"] == "request" && seen++ == n) return l.value("invokeId", -1);
    return -1;
  }
  std::vector<json> events(const std::string& event, uint32_t invokeId) const {
    std::vector<json> out;
    for (const json& l : lines)
      if (l["event"] == event && l["invokeId"] == invokeId) out.push_back(l);
    return out;
  }
  std::vector<json> results(uint32_t invokeId) const { return events("result", invokeId); }
  // The only result of the n-th request.
  json result(size_t n) const {
    auto r = results(static_cast<uint32_t>(invokeId(n)));
    return r.size() == 1 ? r[0] : json();
  }
};

json typed(const std::string& type, const json& value) { return {{"type", type}, {"value", value}}; }

json priorities(std::map<int, float> set) {
  json slots = json::array();
  for (int i = 0; i < 16; ++i) slots.push_back(set.count(i) ? json(set[i]) : json(nullptr));
  return typed("priorities", slots);
}

// A peer in the background, once it listens.
void startPeer(Sandbox& box, const std::string& host, const std::string& name, const std::vector<std::string>& args) {
  peerStart(box, host, name, args);
  ASSERT_TRUE(eventually(15s, [&] { return !peerEvents(box, name, "listening").empty(); })) << box.processLog(name);
}

TEST(BACnetClientE2e, ReadsValuesWithTheirTypesAndTakesCOVNotifications) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("dev1", "198.51.100.21");
  BACnetCapture capture(box);
  startPeer(box, "dev1", "device", {"device", "1001", "60000"});

  const DriverRun run{clientDriverRun(box, {"rp", "1001", "0:1:85",                                         // 0
                                      "rp", "1001", "3:1:85",                                         // 1
                                      "rp", "1001", "19:1:85",                                        // 2
                                      "rp", "1001", "4:1:87",                                         // 3
                                      "rp", "1001", "19:1:110",                                       // 4
                                      "rp", "1001", "8:1001:97",                                      // 5
                                      "rpm", "1001", "3:1:85,0:1:85,0:1:117,0:1:111,0:1:28,1:1:87,19:1:85",  // 6
                                      "sub", "1001", "0:1", "300", "60", "1",                         // 7
                                      "wait", "2000",                                                 //
                                      "sub", "1001", "3:1", "301", "60", "0",                         // 8
                                      "wait", "2000"})};
  ASSERT_FALSE(run.lines.empty());
  ASSERT_EQ(run.lines.back()["event"], "end");

  EXPECT_EQ(run.result(0)["objectId"], ai1);
  EXPECT_EQ(run.result(0)["values"]["85"], typed("float", 21.5));
  EXPECT_EQ(run.result(1)["values"]["85"], typed("unsigned long", 1));
  EXPECT_EQ(run.result(2)["values"]["85"], typed("unsigned long", 3));
  EXPECT_EQ(run.result(3)["values"]["87"], priorities({{0, 1.0f}})) << "a binary priority array from its elements";
  EXPECT_EQ(run.result(4)["values"]["110"], typed("texts", {"Off", "On", "Auto"}));
  EXPECT_EQ(run.result(5)["values"]["97"], typed("octets", {0x04, 0x02, 0, 0, 0}));
  for (size_t n = 0; n <= 5; ++n) EXPECT_EQ(run.result(n)["errorCode"], 0) << n;

  // One entry per object, in order of object identifier; the description
  // (28) the device does not have is the analog input's error.
  auto rpm = run.results(static_cast<uint32_t>(run.invokeId(6)));
  ASSERT_EQ(rpm.size(), 4u) << json(run.lines).dump();
  EXPECT_EQ(rpm[0]["objectId"], ai1);
  EXPECT_EQ(rpm[0]["errorCode"], 0x20020);
  EXPECT_EQ(rpm[0]["values"], (json{{"85", typed("float", 21.5)},
                                    {"117", typed("unsigned long", 62)},
                                    {"111", typed("unsigned char", 0x50)}}));
  EXPECT_EQ(rpm[1]["objectId"], ao1);
  EXPECT_EQ(rpm[1]["values"]["87"], priorities({{7, 50.0f}}));
  EXPECT_EQ(rpm[2]["objectId"], bi1);
  EXPECT_EQ(rpm[2]["values"]["85"], typed("unsigned long", 1));
  EXPECT_EQ(rpm[3]["objectId"], msv1);
  EXPECT_EQ(rpm[3]["values"]["85"], typed("unsigned long", 3));
  for (size_t i = 1; i < 4; ++i) EXPECT_EQ(rpm[i]["errorCode"], 0) << i;

  // Subscriptions: the SimpleACK, then the notification's values under the
  // subscriber process identifier.
  for (size_t n : {7u, 8u}) {
    auto acks = run.events("response", static_cast<uint32_t>(run.invokeId(n)));
    ASSERT_EQ(acks.size(), 1u) << n;
    EXPECT_EQ(acks[0]["service"], 5);
    EXPECT_EQ(acks[0]["error"], 0);
  }
  auto confirmed = run.results(300), unconfirmed = run.results(301);
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0]["objectId"], ai1);
  EXPECT_EQ(confirmed[0]["values"],
            (json{{"85", typed("float", 21.5)}, {"111", typed("unsigned char", 0x50)}}));
  ASSERT_EQ(unconfirmed.size(), 1u);
  EXPECT_EQ(unconfirmed[0]["objectId"], bi1);
  EXPECT_EQ(unconfirmed[0]["values"], (json{{"85", typed("unsigned long", 1)}, {"111", typed("unsigned char", 0)}}));
  EXPECT_EQ(peerEvents(box, "device", "covNotification"),
            std::vector<json>{json({{"event", "covNotification"}, {"acknowledged", true}})});
  const auto subscriptions = peerEvents(box, "device", "subscribeCov");
  ASSERT_EQ(subscriptions.size(), 2u);
  EXPECT_EQ(subscriptions[0]["processId"], 300);
  EXPECT_EQ(subscriptions[0]["confirmed"], true);
  EXPECT_EQ(subscriptions[0]["lifetime"], 60);

  // The gateway's SimpleACK of the confirmed notification, as Wireshark reads it.
  std::vector<std::string> simpleAcks;
  for (const std::string& f : capture.decoded({"bacapp.type", "bacapp.confirmed_service", "ip.dst"}))
    if (f.rfind("2\t", 0) == 0) simpleAcks.push_back(f);
  EXPECT_EQ(simpleAcks, std::vector<std::string>{"2\t1\t198.51.100.21"});
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST(BACnetClientE2e, ErrorRejectAbortSegmentsAndSilenceEndRequestsWithTheirWords) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("dev2", "198.51.100.22");
  box.addLanHost("dev3", "198.51.100.23");
  BACnetCapture capture(box);
  // Device 1002 answers ReadProperty with Error (property, unknown-property),
  // ReadPropertyMultiple with Reject (unrecognized-service) and SubscribeCOV
  // with Abort (segmentation-not-supported). Device 1003 answers ReadProperty
  // with the first segment of a ComplexACK and ReadPropertyMultiple not at all.
  startPeer(box, "dev2", "errors",
            {"script", "60000", hex(iAm(1002)), "12=50ii0c91029120", "14=60ii09", "5=71ii04"});
  startPeer(box, "dev3", "segments",
            {"script", "60000", hex(iAm(1003)), "12=3cii00010c0c0000000119553e4441ac0000"});

  const DriverRun run{clientDriverRun(box, {"--apdu-timeout", "1000", "--apdu-retries", "1",
                                      "bind", "1002,1003",
                                      "rp", "1002", "0:1:85",
                                      "rpm", "1002", "0:1:85",
                                      "sub", "1002", "0:1", "300", "60", "0",
                                      "rp", "1003", "0:1:85",
                                      "rpm", "1003", "0:1:85"})};
  ASSERT_FALSE(run.lines.empty());
  const struct {
    int service;
    uint32_t error;
  } expected[] = {{12, 0x20020}, {14, 0x7FFE0009}, {5, 0x7FFF0004}, {12, 0x7FFF0004}, {14, 0x7001E}};
  for (size_t n = 0; n < std::size(expected); ++n) {
    SCOPED_TRACE(n);
    const json result = run.result(n);
    ASSERT_TRUE(result.is_object()) << json(run.lines).dump();
    EXPECT_EQ(result["errorCode"], expected[n].error);
    EXPECT_EQ(result["serviceUsed"], expected[n].service);
    EXPECT_TRUE(result["values"].empty());
  }
  // The silent device got the request and one retry.
  int toSilent = 0;
  bool abortedSegments = false;
  for (const std::string& f : capture.decoded({"bacapp.type", "bacapp.confirmed_service", "ip.dst",
                                               "bacapp.abort_reason"})) {
    if (f == "0\t14\t198.51.100.23\t") ++toSilent;
    if (f.rfind("7\t", 0) == 0 && f.find("198.51.100.23\t4") != std::string::npos) abortedSegments = true;
  }
  EXPECT_EQ(toSilent, 2);
  EXPECT_TRUE(abortedSegments) << "the segmented answer is aborted: this gateway takes one segment";
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

// A device that announces 128-octet APDUs: a ReadPropertyMultiple of 30
// present values goes to it in segments, each acknowledged, and its answer
// arrives.
TEST(BACnetClientE2e, ReadPropertyMultipleLongerThanTheDeviceTakesGoesInSegments) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("dev4", "198.51.100.24");
  BACnetCapture capture(box);
  startPeer(box, "dev4", "small", {"device", "1004", "60000", "128"});

  const DriverRun run{clientDriverRun(box, {"rpmmany", "1004", "30"})};
  const auto results = run.results(static_cast<uint32_t>(run.invokeId(0)));
  ASSERT_EQ(results.size(), 30u) << json(run.lines).dump();
  EXPECT_EQ(results[0]["values"]["85"], typed("float", 21.5));
  EXPECT_EQ(results[0]["errorCode"], 0);
  for (size_t i = 1; i < results.size(); ++i) {
    EXPECT_EQ(results[i]["objectId"], i + 1);
    EXPECT_EQ(results[i]["errorCode"], 0x20020) << "the device has analog input 1 only";
  }
  EXPECT_EQ(peerEvents(box, "small", "readPropertyMultiple").size(), 1u);

  // Confirmed requests to the device: segmented, numbered from 0, none
  // longer than its 128 octets (48 octets of Ethernet, IP, UDP, BVLC and NPCI).
  std::vector<std::string> segments;
  for (const std::string& f : capture.decoded({"bacapp.type", "bacapp.segmented_request", "bacapp.sequence_number",
                                               "ip.dst", "frame.len"}))
    if (f.rfind("0\t", 0) == 0) segments.push_back(f);
  ASSERT_GE(segments.size(), 3u) << ::testing::PrintToString(segments);
  for (size_t n = 0; n < segments.size(); ++n) {
    const std::string prefix = "0\t1\t" + std::to_string(n) + "\t198.51.100.24\t";
    ASSERT_EQ(segments[n].rfind(prefix, 0), 0u) << segments[n];
    EXPECT_LE(std::stoi(segments[n].substr(prefix.size())), 48 + 128) << segments[n];
  }
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

}  // namespace
