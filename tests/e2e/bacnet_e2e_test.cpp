// The gateway's BACnet/IP device end to end: each test starts the sandbox
// with a LAN host "peer" (198.51.100.20) running @bacnet-js/client or raw
// UDP, a tshark capture on the gateway's eth0, and the built vaza with
// instance 389001 on UDP port 47808.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bacnet_peer.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string portOpen = "BACnet/IP open on UDP port 47808";

class BACnetE2e : public ::testing::Test {
 protected:
  void startGateway(Sandbox& box) {
    box.writeSettings("tuko.json", bacnetTestConfiguration());
    box.startGateway();
    ASSERT_TRUE(box.waitForOutput(portOpen)) << box.gatewayOutput();
  }
  std::vector<json> whoIs(Sandbox& box, std::vector<std::string> limits = {}) {
    std::vector<std::string> args = {"whois", "1500"};
    args.insert(args.end(), limits.begin(), limits.end());
    return peerRun(box, "peer", args, "iAm");
  }
};

TEST_F(BACnetE2e, AnswersWhoIsRejectsUnknownServicesAndRepliesThroughTheRouter) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  BACnetCapture capture(box);
  startGateway(box);

  auto iams = whoIs(box);
  ASSERT_EQ(iams.size(), 1u) << box.gatewayOutput();
  EXPECT_EQ(iams[0]["deviceId"], 389001);
  EXPECT_EQ(iams[0]["maxApdu"], 1476);
  EXPECT_EQ(iams[0]["segmentation"], 1);
  EXPECT_EQ(iams[0]["vendorId"], 999);
  EXPECT_TRUE(whoIs(box, {"1", "100"}).empty());
  EXPECT_EQ(whoIs(box, {"389000", "389002"}).size(), 1u);

  // ReinitializeDevice (not served), and an unknown service from SNET 1234 / SADR 0x0102030405 06.
  auto replies = peerRun(box, "peer",
                         {"send", "198.51.100.1", "1500", unicastHex("0104000507140900"),
                          unicastHex("010c04d2060102030405060005081c")},
                         "rx");
  ASSERT_EQ(replies.size(), 2u);
  const auto frames = capture.decoded({"bacapp.type", "bacapp.invoke_id", "bacapp.reject_reason", "bacnet.dnet",
                                       "bacnet.dadr_eth", "bacnet.hopc", "bvlc.function"});
  std::vector<std::string> rejects;
  int iAmBroadcasts = 0;
  for (const std::string& f : frames) {
    if (f.rfind("6\t", 0) == 0) rejects.push_back(f);
    if (f.rfind("1\t", 0) == 0 && f.find("\t0x0b") != std::string::npos) ++iAmBroadcasts;
  }
  EXPECT_EQ(iAmBroadcasts, 2) << "one I-Am for each Who-Is in range, none for the gateway's own";
  ASSERT_EQ(rejects.size(), 2u) << ::testing::PrintToString(frames);
  EXPECT_EQ(rejects[0], "6\t7\t9\t\t\t\t0x0a");
  EXPECT_EQ(rejects[1], "6\t8\t9\t1234\t01:02:03:04:05:06\t255\t0x0a");
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST_F(BACnetE2e, DeviceCommunicationControlSilencesTheGatewayUntilEnabled) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  startGateway(box);

  auto refused = peerRun(box, "peer", {"dcc", "198.51.100.1", "1", "1", "secret"}, "dcc");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0]["ok"].get<bool>());
  EXPECT_EQ(whoIs(box).size(), 1u) << "a refused password changes nothing";

  auto disabled = peerRun(box, "peer", {"dcc", "198.51.100.1", "1", "1"}, "dcc");
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_TRUE(disabled[0]["ok"].get<bool>()) << disabled[0].dump();
  EXPECT_TRUE(whoIs(box).empty());
  EXPECT_TRUE(box.waitForOutput("Rcv'd DCC mode = 1, Enable = FALSE, Disable = TRUE, Disable-Initiation = TRUE"));

  auto enabled = peerRun(box, "peer", {"dcc", "198.51.100.1", "0", "0"}, "dcc");
  ASSERT_EQ(enabled.size(), 1u);
  EXPECT_TRUE(enabled[0]["ok"].get<bool>());
  EXPECT_EQ(whoIs(box).size(), 1u);
}

TEST_F(BACnetE2e, SurvivesTwentyThousandRandomAndMutatedDatagramsAndStillAnswers) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  BACnetCapture capture(box);
  startGateway(box);

  auto done = peerRun(box, "peer", {"fuzz", "198.51.100.1", "20000", "4242"}, "fuzz");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["sent"], 20000);
  ASSERT_TRUE(box.gatewayRunning()) << box.gatewayOutput();
  // The stream holds mutated DeviceCommunicationControl requests, some of
  // which disable the gateway for good: enable it, once the backlog (one
  // datagram per cycle) has drained far enough for the request to be read.
  EXPECT_TRUE(eventually(60s, [&] {
    auto enabled = peerRun(box, "peer", {"dcc", "198.51.100.1", "0", "0"}, "dcc");
    return enabled.size() == 1 && enabled[0]["ok"].get<bool>() && whoIs(box).size() == 1;
  }));
  EXPECT_TRUE(box.gatewayRunning());
  EXPECT_FALSE(capture.decoded({"frame.number"}).empty());
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST_F(BACnetE2e, GatewayRunsOnWhileAnotherProcessHoldsThePortAndOpensItOnceFree) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  box.spawn(Sandbox::gateway, "squatter",
            {"python3", "-c",
             "import socket, time\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
             "s.bind(('0.0.0.0', 47808))\nprint('bound', flush=True)\ntime.sleep(600)"});
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/squatter.log", "^bound$", 10s));
  box.writeSettings("tuko.json", bacnetTestConfiguration());
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("error binding UDP port 47808")) << box.gatewayOutput();
  // The rest of start-up goes on: the D-Bus service and the main loop.
  EXPECT_TRUE(box.waitForOutput("frStartup\\(\\)1 executed"));
  EXPECT_TRUE(eventually(10s, [&] {
    return box.busctl({"list", "--no-pager"}).output.find("org.tuko.service1") != std::string::npos;
  }));
  EXPECT_TRUE(whoIs(box).empty());

  box.stop("squatter");
  ASSERT_TRUE(box.waitForOutput(portOpen, 75s)) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
  EXPECT_EQ(whoIs(box).size(), 1u);
}

}  // namespace
