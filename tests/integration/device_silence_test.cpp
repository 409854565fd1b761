// What the log tells of a remote device that stops answering, through the
// stack's own timers and answers (test harness, scripted clock) and the
// gateway's result callbacks: one error line when it falls silent, one when
// it answers again, debug lines for every other time-out.
#include "integration/device_silence.h"

#include <gtest/gtest.h>

#include <string>

#include "application/logged_temp_dir.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "support/stack_harness.h"

namespace {

const Peer ahu{"198.51.100.10", 47808};
constexpr uint32_t instance = 100001;

// The application's count of waiting objects, as startBACnetClient gives it.
class WaitingObjects {
 public:
  explicit WaitingObjects(std::size_t n) {
    objectsWaitingForValues = [n](uint32_t device) { return device == instance ? n : 0; };
  }
  ~WaitingObjects() { objectsWaitingForValues = nullptr; }
};

// The polling loop's pace: `perSecond` ReadPropertyMultiple a second, each
// answered at once while the device answers.
class Site {
 public:
  explicit Site(StackHarness& stack) : stack_(stack) {}

  // Runs to `untilMs`; returns the time of the first request sent.
  uint32_t run(uint32_t untilMs, bool answering, int perSecond = 3) {
    uint32_t first = 0;
    bool sent = false;
    for (; now_ < untilMs; now_ += 1000) {
      for (int i = 0; i < perSecond; ++i) {
        const int id = stack_.request(instance, frServiceReadPropertyMultiple);
        if (id < 0) continue;
        if (!sent) first = now_;
        sent = true;
        if (answering) stack_.receive({0x01, 0x00, 0x20, static_cast<octet>(id), frServiceReadPropertyMultiple}, ahu);
      }
      stack_.advance(1000, 100);
    }
    return first;
  }
  uint32_t now() const { return now_; }

 private:
  StackHarness& stack_;
  uint32_t now_ = 0;
};

int timeouts(const StackHarness& stack) {
  int n = 0;
  for (const auto& r : stack.responses) n += r.error == frErrTimeout;
  return n;
}

TEST(DeviceSilence, ASilentDeviceIsToldOnceWhenItFallsSilentAndOnceWhenItAnswersAgain) {
  LoggedTempDir dir;
  WaitingObjects twenty(20);
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(instance, ahu);
  Site site(stack);
  site.run(10000, true);
  ASSERT_EQ(timeouts(stack), 0);

  // Two minutes without an answer, asked three times a second where the
  // back-off lets a request through; then it answers the next probe.
  const uint32_t silentFrom = site.now();
  site.run(130000, false);
  const int silentTimeouts = timeouts(stack);
  EXPECT_GT(silentTimeouts, 12) << "the first wave, then the probes";
  const uint32_t answeredAt = site.run(300000, true, 1);
  ASSERT_GT(answeredAt, 130000u);
  const int allTimeouts = timeouts(stack);

  const std::string timeout = "APDU timeout occured: device 100001 (198.51.100.10:47808), ReadPropertyMultiple, "
                              "invoke id ";
  const std::string begins = " error " + timeout;
  EXPECT_EQ(dir.count(" error "), 2) << dir.log();
  EXPECT_EQ(dir.count(begins), 1) << dir.log();
  EXPECT_EQ(dir.count("; the device does not answer, 20 objects wait for values\n"), 1) << dir.log();
  EXPECT_EQ(dir.count(" debug " + timeout), allTimeouts - 1) << dir.log();
  // Silent since a request of the first second it left unanswered; the
  // answer is handled in the cycle after it arrived.
  const std::string again = " error BACnet: device 100001 (198.51.100.10:47808) answers again after ";
  ASSERT_EQ(dir.count(again), 1) << dir.log();
  const std::string log = dir.log();
  const long seconds = std::stol(log.substr(log.find(again) + again.size()));
  EXPECT_NEAR(seconds, (answeredAt + 100 - silentFrom) / 1000, 1) << dir.log();

  // A second silence is told again.
  site.run(site.now() + 30000, false);
  EXPECT_EQ(dir.count(begins), 2) << dir.log();
}

// Time-outs of a device that answers other requests sent after them are no
// silence: debug lines only.
TEST(DeviceSilence, ALostRequestOfADeviceThatAnswersIsADebugLine) {
  LoggedTempDir dir;
  StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
  stack.bind(instance, ahu);
  ASSERT_GE(stack.request(instance, frServiceReadPropertyMultiple), 0);  // lost
  stack.advance(1000);
  const int later = stack.request(instance, 12);
  ASSERT_GE(later, 0);
  stack.receive({0x01, 0x00, 0x20, static_cast<octet>(later), 12}, ahu);
  stack.advance(12000);
  ASSERT_EQ(timeouts(stack), 1);
  EXPECT_EQ(dir.count(" error "), 0) << dir.log();
  EXPECT_EQ(dir.count(" debug APDU timeout occured: device 100001 (198.51.100.10:47808), ReadPropertyMultiple, "
                      "invoke id 0\n"),
            1)
      << dir.log();
}

}  // namespace
