// A burst of datagrams end to end: the gateway takes every datagram that
// waits in its socket, so a burst is signalled in full within seconds and a
// request sent behind it is not stuck in the backlog; what its socket's
// receive buffer cannot hold is reported with the count the kernel keeps.
#include <gtest/gtest.h>
#include <signal.h>

#include <set>
#include <sstream>
#include <thread>

#include "bacnet/stack/protocol_numbers.h"
#include "support/bacnet_peer.h"
#include "support/eventually.h"
#include "support/sandbox.h"

namespace {

using namespace std::chrono_literals;

// The instances of the "whoisresponse" signals the monitor has seen.
std::set<std::string> signalled(const Sandbox& box) {
  std::set<std::string> out;
  for (const std::string& text : whoIsResponses(box)) out.insert(text.substr(0, text.find(',')));
  return out;
}

// The gateway with its BACnet port open and one LAN host, "peer", beside it.
void startWithPeer(Sandbox& box) {
  box.addLanHost("peer", "198.51.100.20");
  box.writeSettings("tuko.json", bacnetTestConfiguration());
  box.startGateway();
  ASSERT_TRUE(box.waitForOutput("BACnet/IP open on UDP port 47808")) << box.gatewayOutput();
}

TEST(BACnetBurstE2e, ThreeThousandIAmsAreSignalledInFullAndAReadBehindThemIsAnswered) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  ASSERT_NO_FATAL_FAILURE(startWithPeer(box));
  ASSERT_TRUE(eventually(15s, [&] {
    return box.busctl({"introspect", "org.tuko.service1", "/org/tuko/BACnet"}).output.find("whois") !=
           std::string::npos;
  }));
  ASSERT_TRUE(monitorWhoIsResponses(box));

  constexpr uint32_t first = 30000, count = 3000;
  std::vector<std::string> args = {"send", "198.51.100.1", "50"};
  for (uint32_t instance = first; instance < first + count; ++instance) {
    char npdu[64];
    std::snprintf(npdu, sizeof npdu, "01001000c4%08x2205c4910322%04x", frObjectId(8, instance), 7u);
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

// The kernel's drop count of the gateway's BACnet/IP socket (UDP port
// 47808), from the last column of /proc/net/udp in its namespace.
long kernelDrops(const Sandbox& box) {
  std::istringstream lines(box.exec(Sandbox::gateway, {"cat", "/proc/net/udp"}).output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string slot, local, word;
    fields >> slot >> local;
    if (local.size() < 5 || local.substr(local.size() - 5) != ":BAC0") continue;
    while (fields >> word) {
    }
    return std::stol(word);
  }
  return -1;
}

// 20,000 I-Ams while the gateway is stopped overflow its receive buffer (a
// burst of 1,000 fits); once it runs again and a datagram comes behind the
// burst, one warning gives the count the kernel reports.
TEST(BACnetBurstE2e, DatagramsTheKernelDropsAreReportedOnceWithTheirCount) {
  SKIP_WITHOUT_BACNET_SANDBOX();
  Sandbox box;
  ASSERT_NO_FATAL_FAILURE(startWithPeer(box));

  std::vector<std::string> args = {"send", "198.51.100.1", "200"};
  for (uint32_t instance = 40000; instance < 60000; ++instance) {
    char npdu[64];
    std::snprintf(npdu, sizeof npdu, "01001000c4%08x2205c4910322%04x", frObjectId(8, instance), 7u);
    args.push_back(unicastHex(npdu));
  }
  ASSERT_EQ(kill(box.gatewayPid(), SIGSTOP), 0);
  peerRun(box, "peer", args);
  ASSERT_EQ(kill(box.gatewayPid(), SIGCONT), 0);
  const long dropped = kernelDrops(box);
  ASSERT_GT(dropped, 0) << "the burst did not overflow the buffer";
  auto read = peerRun(box, "peer", {"read", "198.51.100.1", "8", "389001", "77"}, "read");
  ASSERT_EQ(read.size(), 1u);
  EXPECT_TRUE(read[0]["ok"].get<bool>()) << read[0].dump();

  const std::string line = "warning BACnet/IP: the receive buffer was full, the kernel dropped " +
                           std::to_string(dropped) + " datagrams";
  EXPECT_TRUE(box.waitForOutput(line, 20s)) << box.gatewayOutput().substr(0, 4000);
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(box.countOutput("the kernel dropped"), 1);
}

}  // namespace
