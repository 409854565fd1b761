// COV notifications from subscribed devices: the reply to a confirmed one,
// what reaches the read synchronizer, and what is refused or dropped.
#include <gtest/gtest.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/dcc.h"
#include "client_fixtures.h"
#include "support/property_value_text.h"
#include "support/stack_allocations.h"

namespace {

using namespace client_fixtures;

// Instance of the object the notifications report on; an accepted notification's result carries it
// back as objectID.
constexpr dword ai1 = 1;
// Subscriber process identifier; the result of an accepted notification reports it in invokeId,
// not the APDU's invoke id.
constexpr dword subscription = 300;
// The whole reply NPDU expected when a confirmed notification is accepted; replies are compared
// byte for byte.
const Octets simpleAck = {0x01, 0x00, 0x20, 0x07, 0x01};
// The reply every malformed confirmed notification must get, whatever part of it is malformed.
const Octets rejectInvalidTag = {0x01, 0x00, 0x60, 0x07, 0x04};

// Values for properties 85 and 111; valueOf later looks them up in a result by these same numbers.
const Octets presentValue = covValue(85, real(21.5f));
const Octets statusFlags = covValue(111, bitString(4, {0x00}));

// What one notification produced: at most one reply frame and whatever the synchronizer collected.
struct Outcome {
  Octets reply;  // NPDU sent back; empty: none
  std::vector<objectPropertyValStruct> results;
};

// A fresh StackHarness per call keeps state from an earlier notification out, and one cycle
// handles it. Only the first sent frame is kept as the reply; EXPECT_LE flags a second frame
// instead of dropping it silently.
Outcome notify(const Octets& notification) {
  StackHarness stack;
  stack.receive(notification, at);
  stack.cycle();
  Outcome out;
  if (!stack.sent.empty()) out.reply = stack.sent.at(0).npdu();
  EXPECT_LE(stack.sent.size(), 1u);
  out.results = stack.results();
  return out;
}

TEST(COVNotification, ConfirmedIsAcknowledgedAndItsValuesArrive) {
  // The trailing 0x4F ends the list of values; the "no closing tag 4" case in
  // MalformedNotificationsAreRefused leaves it out.
  Outcome out = notify(covNotification(7, subscription, ai1, cat({presentValue, statusFlags, {0x4F}})));
  EXPECT_EQ(out.reply, simpleAck);
  ASSERT_EQ(out.results.size(), 1u);
  const objectPropertyValStruct& e = out.results[0];
  EXPECT_EQ(e.invokeId, subscription);
  EXPECT_EQ(e.objectID, ai1);
  // Values from a notification carry no array index.
  EXPECT_EQ(e.aindex, frNoArrayIndex);
  // Zero for the notification as a whole; a single property's failure is held in that property's
  // value instead.
  EXPECT_EQ(e.errorCode, 0);
  EXPECT_EQ(valueOf<float>(e, 85), 21.5f);
  EXPECT_EQ(valueOf<unsigned char>(e, 111), 0x00);
}

TEST(COVNotification, UnconfirmedArrivesUnanswered) {
  // std::nullopt in place of an invoke id makes the notification unconfirmed, so nothing is sent
  // back although its values still arrive.
  Outcome out = notify(covNotification(std::nullopt, subscription, ai1, cat({presentValue, {0x4F}})));
  EXPECT_TRUE(out.reply.empty());
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(valueOf<float>(out.results[0], 85), 21.5f);
}

// Values the gateway cannot decode or hold are errors of their property; the
// other values of the notification still arrive and it is acknowledged.
TEST(COVNotification, AnUndecodableValueIsOnlyThatPropertysError) {
  struct Case {
    const char* name;
    Octets value;
    dword propid;
    int error;
  };
  // Each case puts one bad value ahead of the status flags, so the checks below also show that
  // decoding goes on past it.
  const Case cases[] = {
      {"a Real of three octets", covValue(85, {0x43, 0x41, 0xAC, 0x00}), 85, (int)frErrInvalidTag},
      {"an unknown property holding a list", covValue(400, {0x21, 0x01, 0x21, 0x02}), 400,
       (int)frErrInvalidDataType},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = notify(covNotification(7, subscription, ai1, cat({c.value, statusFlags, {0x4F}})));
    EXPECT_EQ(out.reply, simpleAck);
    ASSERT_EQ(out.results.size(), 1u);
    EXPECT_EQ(out.results[0].errorCode, 0);
    // The property's stored value is its error code, read as an int.
    EXPECT_EQ(valueOf<int>(out.results[0], c.propid), c.error);
    EXPECT_EQ(valueOf<unsigned char>(out.results[0], 111), 0x00);
  }
}

// Confirmed: Reject invalid-tag; unconfirmed: dropped. Neither reaches the
// synchronizer.
TEST(COVNotification, MalformedNotificationsAreRefused) {
  // Shared leading parameters; each case appends what follows them.
  const Octets header = covHeader(subscription, ai1);
  struct Case {
    const char* name;
    Octets afterService;  // the parameters
  };
  // The "no time remaining" case builds its parameters by hand instead of using header, so the
  // field after the object can be left out.
  const Case cases[] = {
      {"a value with a priority", cat({header, presentValue, {0x39, 0x08}, {0x4F}})},
      {"no value", cat({header, {0x4F}})},
      {"no closing tag 4", cat({header, presentValue})},
      {"no time remaining", cat({contextUnsigned(0, subscription), contextObject(1, frObjectId(8, device)),
                                 contextObject(2, ai1), {0x4E}, presentValue, {0x4F}})},
      {"a value running past the end", cat({header, {0x09, 0x55, 0x2E, 0x45, 0x08}})},
      {"a property value without its opening tag", cat({header, {0x09, 0x55}, real(1), {0x2F, 0x4F}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The same parameters go out under a confirmed and then an unconfirmed header, so each
    // malformation is checked both ways.
    Outcome confirmed = notify(npdu(cat({{0x00, 0x05, 0x07, 0x01}, c.afterService})));
    EXPECT_EQ(confirmed.reply, rejectInvalidTag);
    EXPECT_TRUE(confirmed.results.empty());
    Outcome unconfirmed = notify(npdu(cat({{0x10, 0x02}, c.afterService})));
    EXPECT_TRUE(unconfirmed.reply.empty());
    EXPECT_TRUE(unconfirmed.results.empty());
  }
}

TEST(COVNotification, DroppedForProcessZeroAndWhileCommunicationIsDisabled) {
  // Process 0 is dropped even though the notification is otherwise well formed.
  EXPECT_TRUE(notify(covNotification(std::nullopt, 0, ai1, cat({presentValue, {0x4F}}))).results.empty());
  StackHarness stack;
  // commEnabled is a global that outlives the harness, so it is set back before any check runs and
  // later tests start with communication on.
  commEnabled = false;
  stack.receive(covNotification(7, subscription, ai1, cat({presentValue, {0x4F}})), at);
  stack.cycle();
  commEnabled = true;
  // Not even the confirmed notification gets a reply.
  EXPECT_TRUE(stack.sent.empty());
  EXPECT_TRUE(stack.results().empty());
}

// Every allocation failing in turn: the notification arrives (perhaps with
// one property's error) and is acknowledged, or is answered with an Error of
// class resources; nothing is left behind.
TEST(COVNotification, OutOfMemoryIsAnsweredWithAnError) {
  Octets values;
  // Twenty text-valued properties, 1000 to 1019 ("v1000" to "v1019"), make many allocations for
  // the sweep to fail one at a time.
  for (dword p = 1000; p < 1020; ++p) values = cat({values, covValue(p, text("v" + std::to_string(p)))});
  const Octets notification = covNotification(7, subscription, ai1, cat({values, presentValue, {0x4F}}));
  sweepAllocationFailures([&](unsigned failAt) {
    Outcome out = notify(notification);
    // The lambda treats failAt 0 as a run that must succeed outright; any other run that still
    // acknowledged must also have delivered the present value, which comes after all twenty text
    // values.
    if (failAt == 0 || out.reply == simpleAck) {
      EXPECT_EQ(out.reply, simpleAck);
      ASSERT_EQ(out.results.size(), 1u);
      EXPECT_EQ(valueOf<float>(out.results[0], 85), 21.5f);
      return;
    }
    // Every run that did not acknowledge must send exactly this Error reply and deliver no
    // results.
    EXPECT_EQ(out.reply, (Octets{0x01, 0x00, 0x50, 0x07, 0x01, 0x91, 0x03, 0x91, 0x85}));
    EXPECT_TRUE(out.results.empty());
  });
}

}  // namespace
