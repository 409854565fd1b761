// The warning lines of the stack's running fault counts (burst_line.h),
// through their two users, counted as the stack counts them and turned into
// lines by its one-second tick, on passes of 255 ms (what the main loop
// hands while it catches up), which do not divide a second: the lines keep
// the tick's time, not the passes'.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <regex>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/bip_drops.h"
#include "bacnet/stack/bip_send_failures.h"
#include "support/stack_harness.h"

namespace {

constexpr uint8_t passMs = 255;

struct CountedFaults {
  LoggedTempDir dir;
  StackHarness stack;
  uint64_t elapsedMs = 0;
  std::size_t linesRead = 0;

  CountedFaults() {
    bipDropsReset();
    bipSendFailuresReset();
  }
  ~CountedFaults() {
    bipDropsReset();
    bipSendFailuresReset();
  }

  // The counts of the lines matching `pattern` (its group 1) written so far.
  std::vector<unsigned> lines(const std::regex& pattern) const {
    const std::string log = dir.log();
    std::vector<unsigned> counts;
    for (std::sregex_iterator i(log.begin(), log.end(), pattern), end; i != end; ++i)
      counts.push_back(static_cast<unsigned>(std::stoul((*i)[1])));
    return counts;
  }
  void pass() {
    stack.cycle(passMs);
    elapsedMs += passMs;
  }
  void passSeconds(int seconds) {
    for (uint64_t until = elapsedMs + seconds * 1000ull; elapsedMs < until;) pass();
  }
};

const std::regex sendFailureLine("warning BACnet/IP: ([0-9]+) datagrams could not be sent");
const std::regex dropLine("warning BACnet/IP: the receive buffer was full, the kernel dropped ([0-9]+) datagrams");

// Sends that fail at every pass for 200 s: a line when the burst has gone
// on a minute, then one a minute, 60 s apart (to the pass), each with its
// count; together every failure.
TEST(BurstLine, ABurstThatGoesOnIsReportedEverySixtySeconds) {
  CountedFaults faults;
  std::vector<uint64_t> lineAtMs;
  unsigned failed = 0;
  while (faults.elapsedMs < 200000) {
    bipSendFailed(EINVAL, 0x0100007F, 0);
    ++failed;
    faults.pass();
    if (faults.lines(sendFailureLine).size() > lineAtMs.size()) lineAtMs.push_back(faults.elapsedMs);
  }
  ASSERT_EQ(lineAtMs.size(), 3u) << faults.dir.log();
  EXPECT_NEAR(static_cast<double>(lineAtMs[0]), 60000, passMs) << "the burst began at 0";
  for (std::size_t i = 1; i < lineAtMs.size(); ++i)
    EXPECT_NEAR(static_cast<double>(lineAtMs[i] - lineAtMs[i - 1]), 60000, passMs) << "line " << i + 1;
  faults.passSeconds(62);
  unsigned reported = 0;
  for (unsigned count : faults.lines(sendFailureLine)) reported += count;
  EXPECT_EQ(reported, failed);
}

// The kernel's drop count is a running count of 32 bits: past 2^32 it
// starts again from 0 and goes on growing, and goes on being reported, with
// what it grew by across the wrap. (It grows by less than 2^31 between two
// datagrams read: a smaller count is an older one.)
TEST(BurstLine, ACountThatWrapsAtTwoToTheThirtyTwoIsStillReported) {
  CountedFaults faults;
  bipDropsSeen(0x70000000u);
  bipDropsSeen(0xE0000000u);
  faults.passSeconds(3);
  bipDropsSeen(0xFFFFFFF0u);
  faults.passSeconds(61);
  bipDropsSeen(0x10u);
  faults.passSeconds(61);
  bipDropsSeen(0x30u);
  faults.passSeconds(61);
  EXPECT_EQ(faults.lines(dropLine), (std::vector<unsigned>{0xE0000000u, 0x1FFFFFF0u, 0x20u, 0x20u}));
}

}  // namespace
