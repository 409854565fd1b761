// A stall of the whole process (stopped and continued, a VM paused) under
// the real main loop and the real stack, on a scripted clock: the stack's
// timers see it as one short step, so a request opened at the resume gets
// its whole APDU timeout in real time and the foreign-device registration is
// renewed once, on time.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "application/main_loop.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/request_window.h"
#include "support/stack_harness.h"

namespace {

constexpr int64_t ms = 1'000'000;  // nanoseconds
constexpr uint8_t subscribeCOV = 5;
constexpr uint32_t instance = 100001;
const Peer device{"198.51.100.10", 47808};
const Peer bbmd{"198.51.100.200", 47808};
const int64_t stallsSeconds[] = {0, 2, 15, 60, 70, 600};

// The main loop over the stack with a scripted clock: each pass costs 1 us,
// and a peer answers every frame it is sent 5 ms later, waking the
// loop's wait as a datagram would. A stall stops the clock's owner, not the
// clock: it is added to the next wait.
class ScriptedSite {
 public:
  using Answer = std::function<std::optional<Octets>(const SentFrame&)>;

  ScriptedSite(StackHarness& stack, Peer peer, Answer answer)
      : stack_(stack), peer_(std::move(peer)), answer_(std::move(answer)) {}

  void runFor(int64_t durationNs) {
    const int64_t until = now_ + durationNs;
    while (now_ < until) previous_ = runMainLoopCycle(previous_, hooks_, &carry_);
  }
  void stallInNextWait(int64_t seconds) { stallNs_ = seconds * 1000 * ms; }
  // Frames sent so far get their answers scheduled (after a request made
  // outside the loop, as the polling thread makes it).
  void noteSent() {
    for (; seen_ < stack_.sent.size(); ++seen_)
      if (std::optional<Octets> reply = answer_(stack_.sent[seen_])) due_.push_back({now_ + 5 * ms, *reply});
  }
  int64_t now() const { return now_; }

 private:
  struct Due {
    int64_t at;
    Octets datagram;
  };

  void deliverDue() {
    while (!due_.empty() && due_.front().at <= now_) {
      stack_.receiveDatagram(due_.front().datagram, peer_);
      due_.pop_front();
    }
  }

  StackHarness& stack_;
  Peer peer_;
  Answer answer_;
  int64_t now_ = 1'000'000 * ms;
  int64_t stallNs_ = 0;
  int64_t carry_ = 0;
  uint8_t previous_ = 5;
  std::size_t seen_ = 0;
  std::deque<Due> due_;
  MainLoopHooks hooks_{
      .yield = [] {},
      .nowNanoseconds = [this] { return now_; },
      .work =
          [this](uint8_t elapsed) {
            frWork(elapsed);
            now_ += ms / 1000;
            noteSent();
          },
      .process =
          [this] {
            deliverDue();
            frMain();
            now_ += ms / 1000;
            noteSent();
          },
      .pending = [] { return frPending(); },
      .waitMs =
          [this](int64_t wait) {
            now_ += stallNs_;
            stallNs_ = 0;
            const int64_t until = now_ + wait * ms;
            now_ = !due_.empty() && due_.front().at < until ? std::max(now_, due_.front().at) : until;
          },
  };
};

int transmissionsOf(const StackHarness& stack, int invokeId) {
  int n = 0;
  for (const SentFrame& f : stack.sent) {
    const Octets apdu = f.apdu();
    n += apdu.size() > 3 && (apdu[0] & 0xF0) == 0x00 && apdu[2] == invokeId;
  }
  return n;
}

// A SimpleACK from the device for each confirmed request it is sent.
std::optional<Octets> simpleAck(const SentFrame& frame) {
  const Octets apdu = frame.apdu();
  if (frame.ip != device.ip || apdu.size() < 4 || (apdu[0] & 0xF0) != 0x00) return std::nullopt;
  return bvlc(0x0A, {0x01, 0x00, 0x20, apdu[2], apdu[3]});
}

TEST(MainLoopStall, ARequestOpenedAtTheResumeIsAnsweredAfterOneTransmission) {
  for (int64_t stall : stallsSeconds) {
    SCOPED_TRACE(std::to_string(stall) + " s stall");
    LoggedTempDir dir;
    StackHarness stack(StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3});
    stack.bind(instance, device);
    ScriptedSite site(stack, device, simpleAck);
    site.runFor(2000 * ms);
    const word cuts = frWindowCuts;

    site.stallInNextWait(stall);
    site.runFor(1);
    // The polling cycle is overdue at the resume: its request goes out at once.
    const int id = stack.request(instance, subscribeCOV);
    ASSERT_GE(id, 0);
    site.noteSent();
    site.runFor(20'000 * ms);

    EXPECT_EQ(transmissionsOf(stack, id), 1);
    ASSERT_EQ(stack.responses.size(), 1u);
    EXPECT_EQ(stack.responses[0].invokeid, id);
    EXPECT_EQ(stack.responses[0].error, 0u) << "answered, not timed out";
    EXPECT_EQ(frWindowCuts, cuts) << "the window is not cut";
    EXPECT_EQ(dir.count(" error "), 0) << dir.log();
  }
}

// The BBMD acknowledges every registration 5 ms after it is sent.
std::optional<Octets> registrationAck(const SentFrame& frame) {
  if (frame.ip != bbmd.ip || frame.bvlc.size() < 2 || frame.bvlc[1] != 0x05) return std::nullopt;
  return Octets{0x81, 0x00, 0x00, 0x06, 0x00, 0x00};
}

int registrations(const StackHarness& stack, std::size_t from) {
  int n = 0;
  for (std::size_t i = from; i < stack.sent.size(); ++i) n += stack.sent[i].bvlc[1] == 0x05;
  return n;
}

TEST(MainLoopStall, TheRegistrationIsRenewedOnceHoweverLongTheStall) {
  constexpr uint16_t ttl = 60;
  for (int64_t stall : stallsSeconds) {
    SCOPED_TRACE(std::to_string(stall) + " s stall");
    LoggedTempDir dir;
    StackHarness stack(StackHarness::Identity{.bbmd = bbmd.ip, .bbmdTtl = ttl});
    ScriptedSite site(stack, bbmd, registrationAck);
    site.runFor(20'000 * ms);
    ASSERT_EQ(registrations(stack, 0), 1) << "registered at start";

    const std::size_t before = stack.sent.size();
    site.stallInNextWait(stall);
    site.runFor(1);
    site.runFor(ttl * 1000 * ms);

    EXPECT_EQ(registrations(stack, before), 1) << "the one renewal due";
    EXPECT_EQ(dir.count("unanswered"), 0) << dir.log();
    EXPECT_EQ(dir.count(" error "), 0) << dir.log();
  }
}

}  // namespace
