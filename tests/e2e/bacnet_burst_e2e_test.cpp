// A burst of datagrams end to end: the gateway takes every datagram that
// waits in its socket, so a burst is signalled in full within seconds and a
// request sent behind it is not stuck in the backlog.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <sstream>

#include "support/bacnet_peer.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// The instances of the "whoisresponse" signals the monitor has seen.
std::set<std::string> signalled(const Sandbox& box) {
  std::set<std::string> out;
  static const std::regex text("^\\s*string \"([0-9]+),[0-9]+\"");
  std::istringstream lines(box.processLog("monitor"));
  std::smatch match;
  for (std::string line; std::getline(lines, line);)
    if (std::regex_search(line, match, text)) out.insert(match[1]);
  return out;
}

TEST(BACnetBurstE2e, ThreeThousandIAmsAreSignalledInFullAndAReadBehindThemIsAnswered) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  box.addLanHost("peer", "198.51.100.20");
  box.writeSettings("tuko.json", bacnetTestConfiguration());
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("BACnet/IP open on UDP port 47808")) << box.gatewayOutput();
  ASSERT_TRUE(eventually(15s, [&] {
    return box.busctl({"introspect", "org.tuko.service1", "/org/tuko/BACnet"}).output.find("whois") !=
           std::string::npos;
  }));
  box.spawn(Sandbox::gateway, "monitor",
            {"stdbuf", "-oL", "dbus-monitor", "--address", box.dbusAddress(),
             "type='signal',interface='org.tuko.BACnet',member='whoisresponse'"});
  ASSERT_TRUE(Sandbox::waitForLines(box.stateDir() + "/monitor.log", "NameAcquired|member=", 10s));

  constexpr uint32_t first = 30000, count = 3000;
  std::vector<std::string> args = {"send", "198.51.100.1", "50"};
  for (uint32_t instance = first; instance < first + count; ++instance) {
    char npdu[64];
    std::snprintf(npdu, sizeof npdu, "01001000c4%08x2205c4910322%04x", (8u << 22) | instance, 7u);
    args.push_back(unicastHex(npdu));
  }
  peerRun(box, "peer", args);
  // At one datagram a pass the read would wait 15 s behind the burst, long
  // past the client's time-out.
  auto read = peerRun(box, "peer", {"read", "198.51.100.1", "8", "389001", "77"}, "read");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]["ok"].get<bool>()) << read[0].dump();

  std::set<std::string> seen;
  EXPECT_TRUE(eventually(10s, [&] {
    seen = signalled(box);
    return seen.size() >= count;
  })) << seen.size() << " signalled";
  EXPECT_EQ(seen.size(), count);
  EXPECT_TRUE(seen.count(std::to_string(first)) && seen.count(std::to_string(first + count - 1)));
}

}  // namespace
