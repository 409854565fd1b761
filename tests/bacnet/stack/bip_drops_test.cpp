// Datagrams the kernel drops at the BACnet/IP socket's full receive buffer:
// the port opened as the gateway opens it (bound to an ephemeral port, its
// buffer then shrunk to a few datagrams), I-Ams sent to it on loopback
// faster than the passes read them, and the warning lines read from
// standard output.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "bacnet/stack/bip.h"
#include "bacnet/stack/bip_drops.h"
#include "bacnet/stack/core.h"
#include "support/loopback_port.h"
#include "support/stack_harness.h"

namespace {

// qemu-arm (the board's unit tests, scripts/armhf.sh) does not pass the
// option on to the kernel; the board's own kernel takes it.
bool dropsCounted() {
  const int probe = socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  const bool counted = setsockopt(probe, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
  close(probe);
  return counted;
}

#define SKIP_WITHOUT_DROP_COUNTS() \
  if (!dropsCounted()) GTEST_SKIP() << "SO_RXQ_OVFL is not supported here (an emulator)"

struct FloodedPort {
  StackHarness stack;
  int sender = -1;
  sockaddr_in to{};
  int sent = 0;

  FloodedPort() {
    bipDropsReset();
    di.bipudp = 0;  // an ephemeral port: nothing else on the machine is disturbed
    if (!bipInit(&di)) return;
    int small = 4096;
    setsockopt(bipsock, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    socklen_t len = sizeof to;
    getsockname(bipsock, reinterpret_cast<sockaddr*>(&to), &len);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sender = socket(AF_INET, SOCK_DGRAM, 0);
  }
  ~FloodedPort() {
    if (sender >= 0) close(sender);
    bipDeinit();
  }
  bool open() const { return bipsock >= 0 && sender >= 0; }

  void send(int count) {
    const Octets datagram = bvlc(0x0A, iAm(7000));
    for (int i = 0; i < count; ++i, ++sent)
      sendto(sender, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
  }
  int received() const { return static_cast<int>(stack.iams.size()); }
};

struct DropLines {
  std::vector<unsigned> counts;
  unsigned total() const {
    unsigned n = 0;
    for (unsigned c : counts) n += c;
    return n;
  }
};

DropLines dropLines(const std::string& output) {
  static const std::regex line("warning BACnet/IP: the receive buffer was full, the kernel dropped ([0-9]+) datagrams");
  DropLines out;
  for (std::sregex_iterator i(output.begin(), output.end(), line), end; i != end; ++i)
    out.counts.push_back(static_cast<unsigned>(std::stoul((*i)[1])));
  return out;
}

// One burst: one line a second after it ends, with every datagram lost (the
// kernel tells the count with the first datagram read after the drops).
TEST(BipDrops, ABurstIsReportedOnceWithItsCount) {
  SKIP_WITHOUT_DROP_COUNTS();
  FloodedPort port;
  ASSERT_TRUE(port.open()) << strerror(errno);
  testing::internal::CaptureStdout();
  port.send(300);
  port.stack.advance(500);
  port.send(1);
  port.stack.advance(500);
  const std::string duringBurst = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  port.stack.advance(3000);
  const DropLines lines = dropLines(testing::internal::GetCapturedStdout());

  ASSERT_LT(port.received(), port.sent) << "the buffer did overflow";
  EXPECT_TRUE(dropLines(duringBurst).counts.empty()) << duringBurst;
  ASSERT_EQ(lines.counts.size(), 1u);
  EXPECT_EQ(lines.counts[0], static_cast<unsigned>(port.sent - port.received()));
}

// A flood that never lets up for 150 s: a line a minute, each with its
// count, and together every datagram lost; the line after the flood ends
// waits out the minute since the line before.
TEST(BipDrops, AFloodWritesALineAMinuteAndLosesNoCount) {
  SKIP_WITHOUT_DROP_COUNTS();
  FloodedPort port;
  ASSERT_TRUE(port.open()) << strerror(errno);
  std::vector<int> lineSeconds;  // the second of each line, from the flood's start
  unsigned reported = 0;
  int second = 0;
  const auto passSecond = [&](int datagrams) {
    testing::internal::CaptureStdout();
    port.send(datagrams);
    port.stack.advance(1000);
    const DropLines lines = dropLines(testing::internal::GetCapturedStdout());
    lineSeconds.insert(lineSeconds.end(), lines.counts.size(), second++);
    reported += lines.total();
  };
  for (int i = 0; i < 150; ++i) passSecond(40);
  passSecond(1);
  const std::size_t whileFlooded = lineSeconds.size();
  for (int i = 0; i < 60; ++i) passSecond(0);

  EXPECT_EQ(whileFlooded, 2u) << "at 60 and 120 s";
  EXPECT_EQ(lineSeconds.size(), whileFlooded + 1) << "one after the flood";
  for (std::size_t i = 1; i < lineSeconds.size(); ++i)
    EXPECT_GE(lineSeconds[i] - lineSeconds[i - 1], static_cast<int>(bipDropsLineSeconds)) << "line " << i + 1;
  EXPECT_EQ(reported, static_cast<unsigned>(port.sent - port.received()));
}

}  // namespace
