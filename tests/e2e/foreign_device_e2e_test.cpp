// Foreign-device registration end to end: each test starts the sandbox with a
// BBMD at 192.0.2.10 behind the router (the bbmd peer of tests/bacnet_peer,
// over @bacnet-js/client), a LAN host "peer" (198.51.100.20) for raw
// datagrams, and the built vaza (198.51.100.1, instance 389001) configured to
// register with that BBMD.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bacnet_peer.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string registeredLine = "registered as a foreign device with BBMD 192\\.0\\.2\\.10:47808";
const std::string readBDT = "81020004";
const std::string whoIs = unicastHex("01001008");

// The BBMD answering every registration with `reply`, then the gateway
// registering with it at time-to-live `ttl`.
void startWithBBMD(Sandbox& box, const std::string& reply, int ttl) {
  box.addRemoteHost("bbmd", "192.0.2.10");
  box.addLanHost("peer", "198.51.100.20");
  peerStart(box, "bbmd", "bbmd", {"bbmd", reply});
  ASSERT_TRUE(eventually(15s, [&] { return !peerEvents(box, "bbmd", "listening").empty(); }))
      << box.processLog("bbmd");
  json configuration = bacnetTestConfiguration();
  configuration["tukoconfig"]["bbmdaddress"] = "192.0.2.10";
  configuration["tukoconfig"]["bbmdttl"] = ttl;
  box.writeSettings("tuko.json", configuration);
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("registering as a foreign device with BBMD 192\\.0\\.2\\.10:47808, time-to-live " +
                                std::to_string(ttl) + " s"))
      << box.gatewayOutput();
}

// Milliseconds between consecutive registrations the BBMD saw; all from the
// gateway's address and port with time-to-live `ttl`.
std::vector<long long> registrationIntervals(const Sandbox& box, int ttl) {
  const std::vector<json> registrations = peerEvents(box, "bbmd", "register");
  std::vector<long long> intervals;
  for (size_t i = 0; i < registrations.size(); ++i) {
    EXPECT_EQ(registrations[i]["from"], "198.51.100.1") << "the gateway's own port, 47808";
    EXPECT_EQ(registrations[i]["ttl"], ttl);
    if (i == 0) continue;
    intervals.push_back(registrations[i]["ms"].get<long long>() - registrations[i - 1]["ms"].get<long long>());
  }
  return intervals;
}

TEST(ForeignDeviceE2e, AcknowledgedRegistrationCarriesTheBroadcastsAndIsRenewedInTime) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  BACnetCapture capture(box);
  ASSERT_NO_FATAL_FAILURE(startWithBBMD(box, "ack", 30));
  ASSERT_TRUE(box.waitForOutput(registeredLine)) << box.gatewayOutput() << box.processLog("bbmd");

  // Once acknowledged, the BBMD forwards a Who-Is; the I-Am comes back through it.
  ASSERT_TRUE(eventually(10s, [&] { return !peerEvents(box, "bbmd", "distribute").empty(); }))
      << box.processLog("bbmd");
  json iAm = peerEvents(box, "bbmd", "distribute")[0];
  EXPECT_EQ(iAm["service"], "iAm");
  EXPECT_EQ(iAm["deviceId"], 389001);
  EXPECT_EQ(iAm["from"], "198.51.100.1");

  // From the LAN, well before the renewal is due: a forged NAK, a BBMD-only
  // function and a Who-Is. Only the NAK of the BBMD-only function comes back
  // on the LAN; the I-Am still goes through the BBMD.
  auto received = peerRun(box, "peer", {"send", "198.51.100.1", "1500", "810000060030", readBDT, whoIs}, "rx");
  ASSERT_EQ(received.size(), 1u) << ::testing::PrintToString(received);
  EXPECT_EQ(received[0]["from"], "198.51.100.1:47808");
  EXPECT_EQ(received[0]["hex"], "810000060020");
  EXPECT_TRUE(eventually(10s, [&] { return peerEvents(box, "bbmd", "distribute").size() >= 2; }));

  // Renewed after the time-to-live: never early, well inside the BBMD's 30 s of grace.
  ASSERT_TRUE(eventually(45s, [&] { return peerEvents(box, "bbmd", "register").size() >= 2; }));
  for (long long ms : registrationIntervals(box, 30)) {
    EXPECT_GE(ms, 29000);
    EXPECT_LE(ms, 40000);
  }

  // On the wire: registrations and the I-Ams to the BBMD, the NAK to the
  // peer, nothing broadcast on the subnet.
  int registrations = 0, distributed = 0, naks = 0;
  for (const std::string& frame : capture.decoded({"ip.dst", "bvlc.function"})) {
    EXPECT_EQ(frame.find("0x0b"), std::string::npos) << frame;
    registrations += frame == "192.0.2.10\t0x05";
    distributed += frame == "192.0.2.10\t0x09";
    naks += frame == "198.51.100.20\t0x00";
  }
  EXPECT_GE(registrations, 2);
  EXPECT_EQ(distributed, 2);
  EXPECT_EQ(naks, 1);
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST(ForeignDeviceE2e, SilentBBMDIsAskedAgainAndAForgedAckLeavesBroadcastsOnTheSubnet) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  ASSERT_NO_FATAL_FAILURE(startWithBBMD(box, "none", 60));
  ASSERT_TRUE(eventually(20s, [&] { return peerEvents(box, "bbmd", "register").size() >= 2; }))
      << box.processLog("bbmd");
  for (long long ms : registrationIntervals(box, 60)) EXPECT_GE(ms, 2500) << "every APDU timeout, 3 s";

  // The gateway waits for an answer all the time: an ACK from a LAN host
  // would register it, were it taken. Its I-Am stays a subnet broadcast.
  auto received = peerRun(box, "peer", {"send", "198.51.100.1", "1500", "810000060000", whoIs}, "rx");
  ASSERT_EQ(received.size(), 1u) << ::testing::PrintToString(received);
  EXPECT_EQ(received[0]["from"], "198.51.100.1:47808");
  EXPECT_EQ(received[0]["hex"].get<std::string>().substr(0, 4), "810b");
  EXPECT_TRUE(peerEvents(box, "bbmd", "distribute").empty());
  EXPECT_EQ(box.countOutput(registeredLine), 0);
}

}  // namespace
