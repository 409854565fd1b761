// The gateway's BACnet/IP device end to end: each test starts the sandbox
// with a LAN host "peer" (198.51.100.20) running @bacnet-js/client or raw
// UDP, a tshark capture on the gateway's eth0, and the built vaza with
// instance 389001 on UDP port 47808 (one test: with an instance it refuses,
// polling a simulated device and publishing to the cloud broker; one: with
// the port 0 or not given).
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/bacnet_peer.h"
#include "support/cloud_payloads.h"
#include "support/eventually.h"
#include "support/octets.h"
#include "support/sandbox.h"
#include "support/simulated_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// Every test waits for this start-up line before its peer sends anything, so that no request
// reaches the gateway before its socket is bound. The port-conflict test waits for the same text
// again, with a longer timeout, once the port frees up.
const std::string portOpen = "BACnet/IP open on UDP port 47808";

// Shared helpers: start the gateway with the standard test settings, add the peer host, and run a
// Who-Is from the peer.
class BACnetE2e : public ::testing::Test {
 protected:
  // Both settings files are written before start-up so the gateway reads them as it starts. The
  // helper returns only after the port-open line, so callers may send at once.
  void startGateway(Sandbox& box) {
    box.writeSettings("tuko.json", bacnetTestConfiguration());
    // The read test expects these values back from the device object: VZ-2 as property 70 and
    // VZ-000123 as property 372.
    box.writeSettings("serial.json", std::string(R"({"serial_number": "VZ-000123", "model_number": "VZ-2"})"));
    box.startGateway();
    ASSERT_TRUE(box.waitForOutput(portOpen)) << box.gatewayOutput();
  }
  // The LAN host is added before the gateway starts, the same order every test here keeps.
  void startWithPeer(Sandbox& box) {
    box.addLanHost("peer", "198.51.100.20");
    startGateway(box);
  }
  // Passes 1500 and any low/high limits to the peer's whois command and keeps only its "iAm"
  // events, one per I-Am heard. An empty result means nothing in range answered.
  std::vector<json> whoIs(Sandbox& box, std::vector<std::string> limits = {}) {
    std::vector<std::string> args = {"whois", "1500"};
    args.insert(args.end(), limits.begin(), limits.end());
    return peerRun(box, "peer", args, "iAm");
  }
};

// Checks the I-Am contents, Who-Is range filtering, and a Reject for each unserved request,
// including one that arrived through a router and must be addressed back through it.
TEST_F(BACnetE2e, AnswersWhoIsRejectsUnknownServicesAndRepliesThroughTheRouter) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  // The capture is created before the gateway starts, so every reply the gateway sends is
  // recorded.
  BACnetCapture capture(box);
  startGateway(box);

  // With no limits the gateway answers exactly once. 1–100 excludes 389001 and must get nothing;
  // 389000–389002 includes it and gets one answer.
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
  // One reply for each of the two datagrams sent.
  ASSERT_EQ(replies.size(), 2u);
  // Each decoded frame is one tab-separated line of these fields, in this order, with empty text
  // where a field is absent. So "6\t7\t9\t\t\t\t0x0a" is type 6, invoke id 7, reject reason 9, no
  // dnet/dadr/hop count, and bvlc function 0x0a.
  const auto frames = capture.decoded({"bacapp.type", "bacapp.invoke_id", "bacapp.reject_reason", "bacnet.dnet",
                                       "bacnet.dadr_eth", "bacnet.hopc", "bvlc.function"});
  std::vector<std::string> rejects;
  int iAmBroadcasts = 0;
  // rfind(x, 0) == 0 is a prefix test. Frames of type 6 are collected as rejects; type-1 frames
  // carrying 0x0b are counted as I-Am broadcasts.
  for (const std::string& f : frames) {
    if (f.rfind("6\t", 0) == 0) rejects.push_back(f);
    if (f.rfind("1\t", 0) == 0 && f.find("\t0x0b") != std::string::npos) ++iAmBroadcasts;
  }
  // Two of the three Who-Is requests had the gateway in range (the unlimited one and
  // 389000–389002). The 1–100 one must add no I-Am.
  EXPECT_EQ(iAmBroadcasts, 2) << "one I-Am for each Who-Is in range, none for the gateway's own";
  ASSERT_EQ(rejects.size(), 2u) << ::testing::PrintToString(frames);
  EXPECT_EQ(rejects[0], "6\t7\t9\t\t\t\t0x0a");
  // The reply to the routed request carries the sender's SNET as dnet 1234, its SADR as a
  // six-octet dadr, and hop count 255.
  EXPECT_EQ(rejects[1], "6\t8\t9\t1234\t01:02:03:04:05:06\t255\t0x0a");
  // tshark must flag no datagram sent by the gateway as malformed.
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

// A file that gives the port as 0, or gives none, leaves the gateway on
// BACnet/IP's own port, where the devices of the site find it.
TEST_F(BACnetE2e, AnswersWhoIsOnPort47808WhenTheFileGivesThePortAs0OrNotAtAll) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  // One run per way of leaving the port out. `logged` is a regex, hence the escaped dot, for the
  // line the gateway must print in that case.
  struct Case {
    const char* what;
    json port;  // null: no "udpport"
    const char* logged;
  };
  const Case cases[] = {
      {"0", 0, "warning Setting \"udpport\": 0 is not a port; using 47808\\."},
      {"missing", nullptr, "emergency Invalid Device UDP Port type: "},
  };
  // Each case gets a fresh sandbox, so one case's gateway and settings cannot affect the next.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Sandbox box;
    box.addLanHost("peer", "198.51.100.20");
    json settings = bacnetTestConfiguration();
    // A null case removes the key entirely rather than storing a JSON null.
    if (c.port.is_null())
      settings["tukoconfig"].erase("udpport");
    else
      settings["tukoconfig"]["udpport"] = c.port;
    box.writeSettings("tuko.json", settings);
    box.startGateway();
    // The port-open line comes first. The case's own line then gets only 1 s more, since it must
    // already be in the output by then.
    ASSERT_TRUE(box.waitForOutput(portOpen)) << box.gatewayOutput();
    EXPECT_TRUE(box.waitForOutput(c.logged, 1s)) << box.gatewayOutput();
    const auto iams = whoIs(box);
    ASSERT_EQ(iams.size(), 1u) << box.gatewayOutput();
    EXPECT_EQ(iams[0]["deviceId"], 389001);
  }
}

TEST_F(BACnetE2e, DeviceCommunicationControlSilencesTheGatewayUntilEnabled) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  startGateway(box);

  // A request carrying the password "secret" must be refused, and the following Who-Is shows the
  // gateway still answers.
  auto refused = peerRun(box, "peer", {"dcc", "198.51.100.1", "1", "1", "secret"}, "dcc");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0]["ok"].get<bool>());
  EXPECT_EQ(whoIs(box).size(), 1u) << "a refused password changes nothing";

  // The same request without a password is accepted. From then on Who-Is gets no answer, and the
  // log shows the decoded mode.
  auto disabled = peerRun(box, "peer", {"dcc", "198.51.100.1", "1", "1"}, "dcc");
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_TRUE(disabled[0]["ok"].get<bool>()) << disabled[0].dump();
  EXPECT_TRUE(whoIs(box).empty());
  EXPECT_TRUE(box.waitForOutput("Rcv'd DCC mode = 1, Enable = FALSE, Disable = TRUE, Disable-Initiation = TRUE"));

  // Mode 0 re-enables the device, so the next Who-Is is answered again.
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
  // The process must have survived the whole burst before any recovery is attempted.
  ASSERT_TRUE(box.gatewayRunning()) << box.gatewayOutput();
  // The stream holds mutated DeviceCommunicationControl requests, some of
  // which disable the gateway for good: enable it, once the backlog has
  // drained far enough for the request to be read.
  EXPECT_TRUE(eventually(60s, [&] {
    // Retried inside eventually because early attempts may sit behind the backlog. Success needs
    // both an accepted DCC reply and a Who-Is answer.
    auto enabled = peerRun(box, "peer", {"dcc", "198.51.100.1", "0", "0"}, "dcc");
    return enabled.size() == 1 && enabled[0]["ok"].get<bool>() && whoIs(box).size() == 1;
  }));
  EXPECT_TRUE(box.gatewayRunning());
  // A non-empty capture shows tshark was recording, so an empty malformed list below means
  // something.
  EXPECT_FALSE(capture.decoded({"frame.number"}).empty());
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST_F(BACnetE2e, GatewayRunsOnWhileAnotherProcessHoldsThePortAndOpensItOnceFree) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  // The squatter binds 47808 on the gateway's host and prints "bound" once it holds the port. It
  // sleeps for 600 s, outlasting the test until it is stopped.
  box.spawn(Sandbox::gateway, "squatter",
            {"python3", "-c",
             "import socket, time\ns = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
             "s.bind(('0.0.0.0', 47808))\nprint('bound', flush=True)\ntime.sleep(600)"});
  // The gateway starts only after "bound" appears, so its own bind is certain to fail.
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/squatter.log", "^bound$", 10s));
  box.writeSettings("tuko.json", bacnetTestConfiguration());
  box.startGateway();
  // The bind failure is logged, but start-up continues, as the next checks show.
  ASSERT_TRUE(box.waitForOutput("error binding UDP port 47808")) << box.gatewayOutput();
  // The rest of start-up goes on: the D-Bus service and the main loop.
  EXPECT_TRUE(box.waitForOutput("frStartup\\(\\)1 executed"));
  // The D-Bus service appearing on the bus shows start-up went past the failed bind.
  EXPECT_TRUE(eventually(10s, [&] {
    return box.busctl({"list", "--no-pager"}).output.find("org.tuko.service1") != std::string::npos;
  }));
  // Without the port, a Who-Is gets no I-Am.
  EXPECT_TRUE(whoIs(box).empty());

  // Stopping the squatter frees the port. The gateway must open it by itself within 75 s and stay
  // running, with no restart.
  box.stop("squatter");
  ASSERT_TRUE(box.waitForOutput(portOpen, 75s)) << box.gatewayOutput();
  EXPECT_TRUE(box.gatewayRunning());
  EXPECT_EQ(whoIs(box).size(), 1u);
}

// The values of the properties a client reads one by one, by property.
std::map<int, json> readEach(Sandbox& box, const std::vector<int>& properties) {
  // Reads object type 8, instance 389001, matching property 75's expected value below. A property
  // missing from the peer's output is missing from the map, which is why callers compare sizes.
  std::vector<std::string> args = {"read", "198.51.100.1", "8", "389001"};
  for (int p : properties) args.push_back(std::to_string(p));
  std::map<int, json> answers;
  for (const json& r : peerRun(box, "peer", args, "read")) answers[r["property"].get<int>()] = r;
  return answers;
}

TEST_F(BACnetE2e, ServesItsDeviceObjectWholeInSegmentsOrAsTheAbortTheClientNeeds) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  BACnetCapture capture(box);
  startGateway(box);

  // 31 properties, each read separately. The size check after the reads shows each one got an
  // answer.
  const std::vector<int> all = {75, 77, 79, 112, 121, 120, 70, 44, 12, 58, 28, 98, 139, 480, 107, 119,
                                24, 11, 10, 73, 97, 96, 76, 57, 56, 30, 167, 155, 168, 372, 371};
  std::map<int, json> read = readEach(box, all);
  ASSERT_EQ(read.size(), all.size()) << box.gatewayOutput();
  for (int p : all) EXPECT_TRUE(read[p]["ok"].get<bool>()) << p << " " << read[p].dump();
  const std::map<int, json> expected = {
      {75, json{{"type", 8}, {"instance", 389001}}}, {77, "Plant room gateway"}, {79, 8}, {112, 0},
      {121, "Varlo Systems, Inc."}, {120, 999}, {70, "VZ-2"}, {44, "0.1.00"}, {12, "01.00.00"}, {58, "Basement"},
      {28, "Boiler house"}, {98, 1}, {139, 14}, {480, 1476}, {107, 1}, {11, 3000}, {10, 10000}, {73, 3},
      {167, 1}, {155, 4}, {168, "999-Vaza-Gateway"}, {372, "VZ-000123"}};
  // Only the first value of each property is compared.
  for (const auto& [p, value] : expected) EXPECT_EQ(read[p]["values"][0]["value"], value) << p;
  // List properties are checked by length instead: 27 entries for 371, one for 76, and none for
  // 30.
  EXPECT_EQ(read[371]["values"].size(), 27u);
  EXPECT_EQ(read[76]["values"].size(), 1u);
  EXPECT_TRUE(read[30]["values"].empty()) << "no device bound";
  // Reading property 62 must fail, with an error text containing Class:2 - Code:32.
  const json missing = readEach(box, {62})[62];
  EXPECT_FALSE(missing["ok"].get<bool>());
  EXPECT_NE(missing["error"].get<std::string>().find("Class:2 - Code:32"), std::string::npos) << missing.dump();

  // Everything at once to a client that takes 206 octets: in segments.
  auto rpm = peerRun(box, "peer", {"rpm", "198.51.100.1", "2", "8", "389001", "8"}, "rpm");
  ASSERT_EQ(rpm.size(), 1u);
  ASSERT_TRUE(rpm[0]["ok"].get<bool>()) << rpm[0].dump();
  EXPECT_EQ(rpm[0]["results"].size(), 30u);

  // The same from a client that takes no segments, a ReadProperty with an
  // octet too many, and the property list for a client of 50 octets.
  auto replies = peerRun(box, "peer",
                         {"send", "198.51.100.1", "1500", unicastHex("0104000233" "0e0c0205ef891e09081f"),
                          unicastHex("0104020534" "0c0c0205ef89194d00"),
                          unicastHex("0104020035" "0c0c0205ef891a0173")},
                         "rx");
  // Only datagrams from the gateway's port are kept, in the order of the three requests.
  std::vector<std::string> fromGateway;
  for (const json& r : replies)
    if (r["from"] == "198.51.100.1:47808") fromGateway.push_back(r["hex"]);
  ASSERT_EQ(fromGateway.size(), 3u) << ::testing::PrintToString(replies);
  // The first two replies are compared whole. The third is compared only on its first 22 hex
  // digits (11 octets), its start.
  EXPECT_EQ(fromGateway[0], "810a000901007133" "04");
  EXPECT_EQ(fromGateway[1], "810a000901006034" "04");
  EXPECT_EQ(fromGateway[2].substr(0, 22), "810a0038" "0100" "3c35" "0001" "0c") << "a first segment of 50 octets";

  const auto frames = capture.decoded({"bacapp.type", "bacapp.invoke_id", "bacapp.sequence_number",
                                       "bacapp.abort_reason", "bacapp.reject_reason"});
  // A type-3 frame with an empty sequence number reads "3\t51\t\t\t", whose three tabs in a row
  // exclude it; "3\t51\t0\t\t" counts as a segment.
  int segments = 0;
  for (const std::string& f : frames) {
    if (f.rfind("3\t", 0) == 0 && f.find("\t\t\t") == std::string::npos) ++segments;
  }
  EXPECT_GE(segments, 2) << ::testing::PrintToString(frames);
  // Frame lines are type, invoke id, sequence, abort reason, reject reason. Here: an Abort (type
  // 7) for invoke 51 and a Reject (type 6) for invoke 52, both with reason 4.
  EXPECT_NE(std::find(frames.begin(), frames.end(), "7\t51\t\t4\t"), frames.end()) << "Abort, reason 4";
  EXPECT_NE(std::find(frames.begin(), frames.end(), "6\t52\t\t\t4"), frames.end()) << "Reject, reason 4";
  EXPECT_EQ(capture.malformedFromGateway(), std::vector<std::string>{});
}

TEST_F(BACnetE2e, WritesToTheDeviceObjectAreStoredAndItsNewNameIsFoundByWhoHas) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  startWithPeer(box);

  auto renamed = peerRun(box, "peer", {"write", "198.51.100.1", "8", "389001", "77", "string", "Boiler house gateway"},
                         "write");
  ASSERT_EQ(renamed.size(), 1u);
  EXPECT_TRUE(renamed[0]["ok"].get<bool>()) << renamed[0].dump();
  // The stored file must equal the test configuration with only the name and database_revision
  // changed. dump(4) plus a newline makes this an exact text comparison.
  json expected = bacnetTestConfiguration();
  expected["tukoconfig"]["name"] = "Boiler house gateway";
  expected["tukoconfig"]["database_revision"] = 5;
  const std::string stored = box.readSettings("tuko.json");
  EXPECT_EQ(stored, expected.dump(4) + "\n") << "sorted keys, an indent of 4, every other key kept";

  // Property 11 given 30001 is refused with Class:2 - Code:37, and the file's text stays
  // unchanged.
  auto refused = peerRun(box, "peer", {"write", "198.51.100.1", "8", "389001", "11", "unsigned", "30001"}, "write");
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_FALSE(refused[0]["ok"].get<bool>());
  EXPECT_NE(refused[0]["error"].get<std::string>().find("Class:2 - Code:37"), std::string::npos);
  EXPECT_EQ(box.readSettings("tuko.json"), stored) << "a refused write changes nothing";

  // Reads confirm the new name, the revision 5 written to the file, and property 11 still at 3000.
  std::map<int, json> read = readEach(box, {77, 155, 11});
  EXPECT_EQ(read[77]["values"][0]["value"], "Boiler house gateway");
  EXPECT_EQ(read[155]["values"][0]["value"], 5);
  EXPECT_EQ(read[11]["values"][0]["value"], 3000);

  // Who-Has by the new name in capitals, broadcast: one I-Have, with the name as asked.
  const std::string name = "BOILER HOUSE GATEWAY";
  const std::string nameHex = hex(Octets(name.begin(), name.end()));
  // A hand-built broadcast with the name's hex appended. Its length field is not recomputed, so
  // the name must stay this length.
  const std::string whoHas = "810b001f" "0100" "1007" "3d1500" + nameHex;
  auto heard = peerRun(box, "peer", {"send", "198.51.100.255", "1500", whoHas}, "rx");
  std::vector<std::string> iHaves;
  for (const json& r : heard)
    if (r["from"] == "198.51.100.1:47808") iHaves.push_back(r["hex"]);
  ASSERT_EQ(iHaves.size(), 1u) << ::testing::PrintToString(heard);
  // The I-Have repeats nameHex, the capitalised name as asked, not the stored spelling.
  EXPECT_EQ(iHaves[0], "810b0029" "0100" "1001" "c40205ef89" "c40205ef89" "751500" + nameHex);
}

// An instance no Device may take leaves the gateway without a BACnet device
// of its own rather than with another device's identity: it announces
// nothing and answers nothing addressed to a device, while its client side
// polls the field devices as before.
TEST_F(BACnetE2e, WithARefusedInstanceTheGatewayServesNoDeviceAndStillPollsItsFieldDevices) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  // The field device, 1001 at .21, has one object for the gateway to poll.
  SimulatedDevice ahu{1001, "ahu", "198.51.100.21", "AHU-1"};
  ahu.object(0, 1, "SupplyTemp", 21.5, {85, 111});
  ahu.start(box);
  BACnetCapture capture(box);
  const std::string telemetry = "v1/devices/me/telemetry";
  json settings = bacnetTestConfiguration();
  // 4194303 is the instance the gateway refuses. The log line checked further down names its range
  // as 0 to 4194302.
  settings["tukoconfig"]["deviceinstance"] = 4194303;
  settings["tukoconfig"]["pollrate"] = 2;
  settings["tukoconfig"]["bacnetDevices"] = json::array({ahu.entry(false)});
  settings["tukoconfig"]["gatewayDevice"] = {
      {"token", "t"}, {"telemetrytopic", telemetry}, {"attributetopic", "v1/devices/me/attributes"}};
  box.writeSettings("tuko.json", settings);
  box.startBroker();
  box.subscribe(telemetry);
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput(portOpen)) << box.gatewayOutput();
  // Telemetry from AHU-1 reaching the broker shows polling works while the gateway serves no
  // device.
  EXPECT_TRUE(eventually(60s, [&] { return receivedBySerial(box, telemetry)["AHU-1"].contains("SupplyTemp"); }))
      << box.gatewayOutput();

  // The field device answers the Who-Is; the gateway does not.
  const auto iams = whoIs(box);
  EXPECT_FALSE(iams.empty());
  // Every I-Am heard must come from device 1001.
  for (const json& i : iams) EXPECT_EQ(i["deviceId"], 1001) << i.dump();
  // ReadProperty of the Device that receives it (the wildcard instance), and
  // Who-Has of the gateway's name ("Plant room gateway"), broadcast.
  auto replies = peerRun(box, "peer", {"send", "198.51.100.1", "1500", unicastHex("01040005010c0c023fffff194b")}, "rx");
  const std::string whoHas = "810b001d" "0100" "1007" "3d1300" "506c616e7420726f6f6d2067617465776179";
  const auto heard = peerRun(box, "peer", {"send", "198.51.100.255", "1500", whoHas}, "rx");
  replies.insert(replies.end(), heard.begin(), heard.end());
  // The gateway's own Who-Is broadcasts aside.
  for (const json& r : replies)
    EXPECT_TRUE(r["from"] != "198.51.100.1:47808" || r["hex"].get<std::string>().find("1008") != std::string::npos)
        << r.dump();
  // The emergency line must already be logged, so 1 s is enough.
  EXPECT_TRUE(box.waitForOutput("emergency Setting \"deviceinstance\": 4194303 is out of range 0 to 4194302; the "
                                "gateway's BACnet device is off",
                                1s))
      << box.gatewayOutput();

  // Fields are unconfirmed service, then destination. A leading "0\t" marks an I-Am, and no frame
  // may be sent to the peer's address.
  for (const std::string& f : capture.decoded({"bacapp.unconfirmed_service", "ip.dst"})) {
    EXPECT_NE(f.rfind("0\t", 0), 0u) << "an I-Am: " << f;
    EXPECT_EQ(f.find("198.51.100.20"), std::string::npos) << "an answer to the peer: " << f;
  }
}

}  // namespace
