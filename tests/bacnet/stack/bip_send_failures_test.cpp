// Datagrams the BACnet/IP socket cannot send: the port opened as the gateway
// opens it (on a port the kernel picks), Who-Is sent through it to UDP port
// 0 on loopback, which the kernel refuses, and the warning lines the stack's
// one-second tick writes, read from the log.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/bip.h"
#include "support/stack_harness.h"

namespace {

struct RefusedSends {
  LoggedTempDir dir;
  StackHarness stack;
  int sent = 0;

  RefusedSends() {
    bipTransmitHook = nullptr;  // the socket's own sendto, not the harness's record
    di.bipudp = 0;              // an ephemeral port: nothing else on the machine is disturbed
    bipInit(&di);
  }
  ~RefusedSends() { bipDeinit(); }

  void send(int count) {
    octet whoIs[] = {0x01, 0x00, 0x10, 0x08};
    octet portZero[6] = {127, 0, 0, 1, 0, 0};
    for (int i = 0; i < count; ++i, ++sent) bipTransmit(portZero, sizeof whoIs, whoIs);
  }
  // The count of each line so far.
  std::vector<unsigned> lines() const {
    static const std::regex line(
        "warning BACnet/IP: ([0-9]+) datagrams could not be sent \\([0-9]+ since the port opened\\), the last to "
        "127\\.0\\.0\\.1:0: Invalid argument\n");
    const std::string log = dir.log();
    std::vector<unsigned> counts;
    for (std::sregex_iterator i(log.begin(), log.end(), line), end; i != end; ++i)
      counts.push_back(static_cast<unsigned>(std::stoul((*i)[1])));
    return counts;
  }
};

// One line for the burst, a second after it ends, with every datagram lost
// and why; the next burst within the minute waits for the minute's end.
TEST(BipSendFailures, ABurstIsOneLineWithItsCountAndTheReason) {
  RefusedSends port;
  ASSERT_GE(bipsock, 0) << strerror(errno);
  port.send(300);
  port.stack.advance(500);
  port.send(200);
  port.stack.advance(3000);
  EXPECT_EQ(port.lines(), std::vector<unsigned>{500}) << port.dir.log();

  port.send(100);
  port.stack.advance(50000);
  EXPECT_EQ(port.lines(), std::vector<unsigned>{500}) << "not within the minute since the line";
  port.stack.advance(10000);
  EXPECT_EQ(port.lines(), (std::vector<unsigned>{500, 100}));
}

// Sends that fail every second for 150 s: a line a minute, each with its
// count, and together every datagram lost.
TEST(BipSendFailures, FailuresThatGoOnWriteALineAMinuteAndLoseNoCount) {
  RefusedSends port;
  ASSERT_GE(bipsock, 0) << strerror(errno);
  for (int second = 0; second < 150; ++second) {
    port.send(40);
    port.stack.advance(1000);
  }
  EXPECT_EQ(port.lines().size(), 2u) << "at 60 and 120 s";
  port.stack.advance(60000);
  const std::vector<unsigned> lines = port.lines();
  ASSERT_EQ(lines.size(), 3u) << "one after the failures end";
  EXPECT_EQ(lines[0] + lines[1] + lines[2], static_cast<unsigned>(port.sent));
}

// A port opened again is a new socket: its first burst is reported a second
// after it ends, not held back by the old port's minute, and counts from 0.
TEST(BipSendFailures, APortOpenedAgainCountsAfresh) {
  RefusedSends port;
  ASSERT_GE(bipsock, 0) << strerror(errno);
  port.send(30);
  port.stack.advance(3000);
  ASSERT_EQ(port.lines(), std::vector<unsigned>{30}) << port.dir.log();

  bipDeinit();
  ASSERT_TRUE(bipInit(&di)) << strerror(errno);
  port.send(20);
  port.stack.advance(3000);
  EXPECT_EQ(port.lines(), (std::vector<unsigned>{30, 20})) << port.dir.log();
  EXPECT_EQ(port.dir.count("datagrams could not be sent (20 since the port opened)"), 1) << port.dir.log();
}

}  // namespace
