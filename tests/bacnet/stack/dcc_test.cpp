// Device Communication Control: the request's answers, what each mode
// silences, and the duration running out on a scripted clock.
#include <gtest/gtest.h>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "support/bacnet_encoding.h"
#include "support/stack_harness.h"

namespace {

// Requests used to probe what each communication mode still answers.
const Octets whoIs = {0x01, 0x00, 0x10, 0x08};
const Octets readProperty = {0x01, 0x04, 0x00, 0x05, 0x09, 0x0C, 0x0C, 0x02, 0x05, 0xEF, 0x89, 0x19, 0x4D};
const Octets reinitialize = {0x01, 0x04, 0x00, 0x05, 0x0A, 0x14, 0x09, 0x00};

// A DeviceCommunicationControl request, invoke id 1, with these parameters.
Octets dcc(const Octets& parameters) {
  return cat({{0x01, 0x04, 0x00, 0x05, 0x01, 0x11}, parameters});
}

// The reply expected when a DeviceCommunicationControl request is accepted.
const Octets sack = {0x01, 0x00, 0x20, 0x01, 0x11};

// The NPDUs the gateway sends for one request.
std::vector<Octets> answer(StackHarness& stack, const Octets& npdu) {
  // Clearing sent first means only this request's frames count, while the harness itself, and with
  // it the DCC state, carries over between calls.
  stack.sent.clear();
  stack.receive(npdu);
  stack.cycle();
  std::vector<Octets> out;
  for (const SentFrame& f : stack.sent) out.push_back(f.npdu());
  return out;
}

TEST(DeviceCommunicationControl, RequestsAndTheirAnswers) {
  struct Case {
    const char* name;
    Octets parameters;
    Octets reply;
    bool commEnabled, initiationDisabled;
    int64_t timer;  // milliseconds until enabled again; 0: no time limit
  };
  // A duration in minutes becomes a timer of minutes × 60000 ms, so 40000 gives 2400000000 and
  // 65535 gives 3932100000, beyond 32 bits. The 65536-minute and password cases are refused and
  // leave communication enabled.
  const Case cases[] = {
      {"disable one minute", {0x09, 0x01, 0x19, 0x01}, sack, false, true, 60000},
      {"disable 40000 minutes", {0x0A, 0x9C, 0x40, 0x19, 0x01}, sack, false, true, 2400000000LL},
      {"disable 65535 minutes", {0x0A, 0xFF, 0xFF, 0x19, 0x01}, sack, false, true, 3932100000LL},
      {"disable without a duration", {0x19, 0x01}, sack, false, true, 0},
      {"disable initiation", {0x09, 0x05, 0x19, 0x02}, sack, true, true, 300000},
      {"enable", {0x09, 0x05, 0x19, 0x00}, sack, true, false, 0},
      {"65536 minutes", {0x0B, 0x01, 0x00, 0x00, 0x19, 0x01}, {0x01, 0x00, 0x60, 0x01, 0x06}, true, false, 0},
      {"password", {0x19, 0x01, 0x2D, 0x04, 0x00, 'a', 'b', 'c'},
       {0x01, 0x00, 0x50, 0x01, 0x11, 0x91, 0x04, 0x91, 0x1A}, true, false, 0},
      {"empty password", {0x19, 0x01, 0x29, 0x00}, {0x01, 0x00, 0x50, 0x01, 0x11, 0x91, 0x04, 0x91, 0x1A}, true,
       false, 0},
      {"mode 3", {0x19, 0x03}, {0x01, 0x00, 0x60, 0x01, 0x08}, true, false, 0},
      {"no mode", {0x09, 0x01}, {0x01, 0x00, 0x60, 0x01, 0x04}, true, false, 0},
      {"mode application-tagged", {0x91, 0x01}, {0x01, 0x00, 0x60, 0x01, 0x04}, true, false, 0},
      {"another tag after the mode", {0x19, 0x01, 0x39, 0x00}, {0x01, 0x00, 0x60, 0x01, 0x04}, true, false, 0},
      {"truncated", {0x19}, {0x01, 0x00, 0x60, 0x01, 0x04}, true, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new harness; the rows expecting communication enabled after a disabling row
    // depend on that.
    StackHarness stack;
    EXPECT_EQ(answer(stack, dcc(c.parameters)), std::vector<Octets>{c.reply});
    EXPECT_EQ(commEnabled, c.commEnabled);
    EXPECT_EQ(initiationDisabled, c.initiationDisabled);
    // frWorldNotRunning in dccEndsAt means no time limit. Otherwise the remaining milliseconds
    // equal the full duration, because the clock has not moved since the request.
    EXPECT_EQ(dccEndsAt.atMs == frWorldNotRunning.atMs ? 0 : static_cast<int64_t>(dccEndsAt.atMs - frWorldNowMs()),
              c.timer);
  }
}

TEST(DeviceCommunicationControl, DisableSilencesTheGatewayUntilTheMinuteRunsOut) {
  StackHarness stack;
  ASSERT_EQ(answer(stack, dcc({0x09, 0x01, 0x19, 0x01})), std::vector<Octets>{sack});
  EXPECT_TRUE(answer(stack, whoIs).empty());
  EXPECT_TRUE(answer(stack, readProperty).empty());
  // Reinitialize still gets a reply while everything else is silenced.
  EXPECT_EQ(answer(stack, reinitialize), (std::vector<Octets>{{0x01, 0x00, 0x60, 0x0A, 0x09}}));
  // The gateway's own requests are refused while communication is disabled.
  EXPECT_EQ(stack.request(1000, 12), frRcInitiationDisabled);
  stack.advance(59000);
  EXPECT_TRUE(answer(stack, whoIs).empty());
  // 59000 + 1500 = 60500 ms, past the one-minute limit, so Who-Is and ReadProperty are answered
  // again.
  stack.advance(1500);
  EXPECT_EQ(answer(stack, whoIs).size(), 1u);
  EXPECT_EQ(answer(stack, readProperty).size(), 1u);
}

TEST(DeviceCommunicationControl, DisableWithoutDurationLastsUntilEnabled) {
  StackHarness stack;
  answer(stack, dcc({0x19, 0x01}));
  // Ten minutes later the device is still silent; only the enabling request below ends it.
  stack.advance(600000);
  EXPECT_TRUE(answer(stack, whoIs).empty());
  EXPECT_EQ(answer(stack, dcc({0x19, 0x00})), std::vector<Octets>{sack});
  EXPECT_EQ(answer(stack, whoIs).size(), 1u);
}

TEST(DeviceCommunicationControl, DisableInitiationStillAnswersWhoIsButStartsNothing) {
  StackHarness stack;
  answer(stack, dcc({0x09, 0x01, 0x19, 0x02}));
  EXPECT_EQ(answer(stack, whoIs).size(), 1u);
  EXPECT_EQ(stack.request(1000, 12), frRcInitiationDisabled);
  // Only frames sent while the clock advances are counted, so none may go out on their own.
  stack.sent.clear();
  stack.advance(1000);
  EXPECT_TRUE(stack.sent.empty()) << "no Who-Is for a device either";
  // After 61000 ms in all the limit has run out, and the request fails only because device 1000 is
  // not bound.
  stack.advance(60000);
  EXPECT_EQ(stack.request(1000, 12), frRcNotBound);
}

}  // namespace
