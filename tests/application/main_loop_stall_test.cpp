// Stalls of the whole process (stopped and continued, a VM paused) and slow
// passes under the real main loop and the real stack, on a scripted clock.
// The timers that wait on a peer see a stall as one short step, so a request
// opened at the resume gets its whole APDU timeout in real time; the timers
// kept against the outside world (the foreign-device registration, a
// DeviceCommunicationControl duration) count every second of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "application/main_loop.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/request_window.h"
#include "support/stack_harness.h"

namespace {

constexpr int64_t ms = 1'000'000;  // nanoseconds
constexpr int64_t second = 1000 * ms;
constexpr uint32_t instance = 100001;
constexpr uint32_t silentInstance = 100002;
const Peer device{"198.51.100.10", 47808};
const Peer silentDevice{"198.51.100.11", 47808};
const Peer bbmd{"198.51.100.200", 47808};
const int64_t stallsSeconds[] = {0, 2, 15, 60, 70, 600, 3600};

// The main loop over the stack with a scripted clock: each pass costs 1 us
// (a processing pass `passNs` more when set), and a peer answers every frame
// it is sent 5 ms later, waking the loop's wait as a datagram would. A stall
// stops the clock's owner, not the clock: it is added to the next wait.
class ScriptedSite {
 public:
  using Answer = std::function<std::optional<Octets>(const SentFrame&)>;

  ScriptedSite(StackHarness& stack, Peer peer, Answer answer)
      : stack_(stack), peer_(std::move(peer)), answer_(std::move(answer)) {}

  void runFor(int64_t durationNs) {
    const int64_t until = now_ + durationNs;
    loop_.runUntil([&] { return now_ >= until; });
  }
  // Runs until `done` holds after a pass, for at most `limitNs`.
  void runUntil(const std::function<bool()>& done, int64_t limitNs) {
    const int64_t until = now_ + limitNs;
    loop_.runUntil([&] { return now_ >= until || done(); });
  }
  void stallInNextWait(int64_t seconds) { stallNs_ = seconds * second; }
  void setPassCost(int64_t ns) { passNs_ = ns; }
  // Frames sent and responses given so far get their times, and the frames
  // their answers scheduled (after a request made outside the loop, as the
  // polling thread makes it).
  void noteSent() {
    for (; seen_ < stack_.sent.size(); ++seen_) {
      sentAt.push_back(now_);
      if (std::optional<Octets> reply = answer_(stack_.sent[seen_])) due_.push_back({now_ + 5 * ms, *reply});
    }
    while (respondedAt.size() < stack_.responses.size()) respondedAt.push_back(now_);
  }
  int64_t now() const { return now_; }

  std::vector<int64_t> sentAt;       // of stack.sent
  std::vector<int64_t> respondedAt;  // of stack.responses
  int64_t handedMs = 0;              // to frWork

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
  int64_t passNs_ = 0;
  std::size_t seen_ = 0;
  std::deque<Due> due_;
  MainLoop loop_{MainLoopHooks{
      .yield = [] {},
      .nowNanoseconds = [this] { return now_; },
      .work =
          [this](uint8_t elapsed) {
            frWork(elapsed);
            handedMs += elapsed;
            now_ += ms / 1000;
            noteSent();
          },
      .countStallMs = [](int64_t stalled) { frCountStallMs(static_cast<uint64_t>(stalled)); },
      .process =
          [this] {
            deliverDue();
            frMain();
            now_ += ms / 1000 + passNs_;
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
  }};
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
    const int id = stack.request(instance, frServiceSubscribeCov);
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

// When the registrations were sent, in nanoseconds of the scripted clock.
std::vector<int64_t> registrationTimes(const StackHarness& stack, const ScriptedSite& site) {
  std::vector<int64_t> at;
  for (std::size_t i = 0; i < stack.sent.size(); ++i)
    if (stack.sent[i].bvlc[1] == 0x05) at.push_back(site.sentAt[i]);
  return at;
}

// How long the BBMD held no entry for the gateway between `from` and `to`:
// it keeps each registration for its time-to-live and 30 s more, and every
// registration is acknowledged 5 ms after it was sent.
int64_t unregisteredNs(const std::vector<int64_t>& registrations, uint16_t ttl, int64_t from, int64_t to) {
  int64_t gap = 0;
  for (std::size_t i = 0; i < registrations.size(); ++i) {
    const int64_t lapses = registrations[i] + 5 * ms + (ttl + 30) * second;
    const int64_t renewed = i + 1 < registrations.size() ? registrations[i + 1] + 5 * ms : to;
    const int64_t begin = std::max(lapses, from), end = std::min(renewed, to);
    if (end > begin) gap += end - begin;
  }
  return gap;
}

// The registration's time-to-live runs on through a stall: when the stall
// outlasts what was left of it, one registration goes out at the resume,
// never a burst; when it does not, the renewal comes when it is due.
TEST(MainLoopStall, TheRegistrationKeepsItsTimeToLiveThroughAStall) {
  struct Case {
    uint16_t ttl;
    int64_t stallSeconds;
  };
  const Case cases[] = {{60, 0},    {60, 2},    {60, 15},   {60, 100},   {60, 600},
                        {300, 100}, {300, 600}, {300, 3600}, {300, 86400}};
  for (const Case& c : cases) {
    SCOPED_TRACE("TTL " + std::to_string(c.ttl) + " s, " + std::to_string(c.stallSeconds) + " s stall");
    LoggedTempDir dir;
    StackHarness stack(StackHarness::Identity{.bbmd = bbmd.ip, .bbmdTtl = c.ttl});
    ScriptedSite site(stack, bbmd, registrationAck);
    site.runUntil([&] { return !registrationTimes(stack, site).empty(); }, 5 * second);
    const std::vector<int64_t> first = registrationTimes(stack, site);
    ASSERT_EQ(first.size(), 1u);
    const int64_t acknowledged = first[0] + 5 * ms;
    site.runFor(acknowledged + 4 * second - site.now());

    site.stallInNextWait(c.stallSeconds);
    site.runFor(1);
    const int64_t resume = site.now();
    site.runFor((c.ttl + 60) * second);

    std::vector<int64_t> after = registrationTimes(stack, site);
    after.erase(after.begin(), std::upper_bound(after.begin(), after.end(), resume - second));
    ASSERT_FALSE(after.empty());
    const int64_t due = acknowledged + c.ttl * second;
    if (due <= resume) {
      EXPECT_LE(after[0] - resume, 2 * second) << "registered again at the resume";
    } else {
      EXPECT_NEAR(static_cast<double>(after[0]), static_cast<double>(due), 1.0 * second) << "renewed when due";
    }
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [&](int64_t t) { return t < resume + 10 * second; }),
              due <= resume + 10 * second ? 1 : 0)
        << "no burst";
    EXPECT_LE(unregisteredNs(registrationTimes(stack, site), c.ttl, resume, site.now()), 2 * second);
    EXPECT_EQ(dir.count("unanswered"), 0) << dir.log();
    EXPECT_EQ(dir.count(" error "), 0) << dir.log();
  }
}

// A DeviceCommunicationControl disable for one minute ends at its real end,
// a stall of the process included.
TEST(MainLoopStall, ACommunicationDisableEndsAtItsRealEnd) {
  const Octets disableOneMinute = {0x01, 0x04, 0x00, 0x05, 0x01, 0x11, 0x09, 0x01, 0x19, 0x01};
  struct Case {
    int64_t stallSeconds;
    int64_t enabledAfterSeconds;  // after the disable, give or take a second
  };
  // The stall begins 10 s after the disable.
  const Case cases[] = {{0, 60}, {30, 60}, {100, 110}, {3600, 3610}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.stallSeconds) + " s stall");
    StackHarness stack;
    ScriptedSite site(stack, device, [](const SentFrame&) { return std::nullopt; });
    stack.receive(disableOneMinute);
    site.runFor(1);
    ASSERT_FALSE(commEnabled);
    const int64_t disabled = site.now();
    site.runFor(10 * second);
    site.stallInNextWait(c.stallSeconds);
    site.runUntil([] { return commEnabled; }, 2 * 3600 * second);
    EXPECT_NEAR(static_cast<double>(site.now() - disabled), static_cast<double>(c.enabledAfterSeconds * second),
                1.0 * second);
  }
}

// Passes of 300 ms to a second (a starved board): every millisecond reaches
// the stack's timers, so the registration never lapses and a request to a
// silent device (the request and 3 retries, 3 s apart) ends on time.
TEST(MainLoopSlowPasses, TheStackKeepsRealTime) {
  constexpr uint16_t ttl = 300;
  for (int64_t passMs : {300, 400, 700, 1000}) {
    SCOPED_TRACE(std::to_string(passMs) + " ms passes");
    LoggedTempDir dir;
    StackHarness stack(
        StackHarness::Identity{.apduTimeoutMs = 3000, .apduRetries = 3, .bbmd = bbmd.ip, .bbmdTtl = ttl});
    stack.bind(silentInstance, silentDevice);
    ScriptedSite site(stack, bbmd, registrationAck);
    site.setPassCost(passMs * ms);
    site.runFor(10 * second);
    const int64_t begin = site.now();
    const int64_t handedBefore = site.handedMs;
    const int id = stack.request(silentInstance, frServiceReadProperty);
    ASSERT_GE(id, 0);
    site.noteSent();
    const int64_t opened = site.now();
    site.runFor(4 * ttl * second);

    const double kept = static_cast<double>(site.handedMs - handedBefore) * ms / static_cast<double>(site.now() - begin);
    EXPECT_GE(kept, 0.99);
    ASSERT_EQ(stack.responses.size(), 1u);
    EXPECT_EQ(stack.responses[0].invokeid, id);
    // Timed out (retries + 1) x APDU timeout after it was sent, or as late as
    // the pass in which that time came.
    EXPECT_GE(site.respondedAt[0] - opened, 12 * second);
    EXPECT_LE(site.respondedAt[0] - opened, 12 * second + passMs * ms + 10 * ms);
    const std::vector<int64_t> registrations = registrationTimes(stack, site);
    EXPECT_EQ(unregisteredNs(registrations, ttl, begin, site.now()), 0);
    EXPECT_GE(registrations.size(), 4u);
  }
}

}  // namespace
