#pragma once

// BACnet peers for end-to-end tests: the node scripts of tests/bacnet_peer
// (over @bacnet-js/client and raw UDP) run in a sandbox host, and tshark,
// capturing in the gateway's namespace, as the independent decoder of what
// the gateway sent.
//
//   box.addLanHost("peer", "198.51.100.20");
//   BACnetCapture capture(box);              // before the gateway starts
//   auto iams = peerRun(box, "peer", {"whois", "1500"}, "iAm");
//   peerStart(box, "bbmd", "bbmd", {"bbmd", "ack"});  // in the background
//   auto registrations = peerEvents(box, "bbmd", "register");
//   auto frames = capture.decoded("bacapp.type");   // one field per frame the gateway sent

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/command.h"
#include "support/sandbox.h"

// BACnet end-to-end tests need the sandbox, node and tshark.
#define SKIP_WITHOUT_BACNET_SANDBOX()                                                 \
  SKIP_WITHOUT_SANDBOX()                                                              \
  if (runCommand({"sh", "-c", "command -v node && command -v tshark"}).exitCode != 0) \
    GTEST_SKIP() << "needs node and tshark";

// The main configuration of the BACnet end-to-end tests: instance 389001 on
// UDP port 47808, APDU timeout 3000 ms, no BBMD; tests change what they need.
nlohmann::json bacnetTestConfiguration();

// The same polling the devices of a simulated site (`site`: the site.js
// command line; its "bacnetDevices" entries), publishing telemetry on
// `telemetry` under access token `token`, subscriptions for 60 s.
nlohmann::json siteTestConfiguration(const std::vector<std::string>& site, int pollRate, const std::string& token,
                                     const std::string& telemetry);

// Runs peer.js with these arguments on the host and returns its output
// lines (JSON) whose "event" is `event` (all lines when empty).
std::vector<nlohmann::json> peerRun(const Sandbox& box, const std::string& host, const std::vector<std::string>& args,
                                    const std::string& event = "");

// Starts peer.js with these arguments on the host in the background, as
// process `name` (ended by box.stop(name) or the sandbox's end).
void peerStart(Sandbox& box, const std::string& host, const std::string& name, const std::vector<std::string>& args);
// The output lines so far of a peer started with peerStart, as peerRun gives them.
std::vector<nlohmann::json> peerEvents(const Sandbox& box, const std::string& name, const std::string& event = "");

// A dbus-monitor in the gateway's namespace, as process "monitor", taking the
// gateway's "whoisresponse" signals; says whether it connected within 10 s.
bool monitorWhoIsResponses(Sandbox& box);
// The texts ("<instance>,<vendor>") of the "whoisresponse" signals it has
// taken so far, in order.
std::vector<std::string> whoIsResponses(const Sandbox& box);

// A BACnet/IP datagram as hex: BVLC Original-Unicast around the NPDU (hex).
std::string unicastHex(const std::string& npduHex);

// Runs the test driver of the gateway's client calls
// (tests/bacnet_client_driver) in the gateway's namespace with these
// arguments and returns its output lines (JSON) whose "event" is `event`
// (all when empty). A driver that fails or reports a sanitizer finding fails
// the test.
std::vector<nlohmann::json> clientDriverRun(const Sandbox& box, const std::vector<std::string>& args,
                                            const std::string& event = "");

// A tshark capture of UDP port 47808 on the gateway's eth0, from
// construction until stop() (or the sandbox's end).
class BACnetCapture {
 public:
  explicit BACnetCapture(Sandbox& box);
  // Ends the capture so the file is complete.
  void stop();
  // For every BACnet frame the gateway (198.51.100.1) sent, the given fields
  // (comma-separated, "|"-joined when a field repeats) separated by tabs.
  std::vector<std::string> decoded(const std::vector<std::string>& fields);
  // Frames the gateway sent that tshark finds malformed or in error, each as
  // its number and summary line.
  std::vector<std::string> malformedFromGateway();

 private:
  Sandbox& box_;
  std::string file_;
  bool stopped_ = false;
};
