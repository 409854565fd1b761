// The event coders other parts of the stack call by name: an event
// parameter from its opening tag, an event-log record, and an event
// notification into the caller's records and text buffer. Their values in
// the shared table are tested through dANY (constructed_values_test.cpp).

#include <gtest/gtest.h>

#include "bacnet/stack/event_coders.h"
#include "event_rows.h"

namespace {

using namespace constructed_rows;

TEST(EventCoders, AnEventParameterFromItsOpeningTag) {
  Octets wire = wrapped(entypeCOCS, cat({ctxUnsigned(0, 5), wrapped(1, text("fire"))}));
  ASSERT_EQ(wire[0], 0xFE) << "the extended form of tag 17";
  ASSERT_EQ(wire[1], 0x11);
  StackAllocations memory;
  Input in(wire);
  octet* cursor = in.begin();
  frEventParameter ep;
  ASSERT_EQ(DecodeEventParameter(&cursor, in.end(), &ep), 0u);
  EXPECT_EQ(cursor, in.end());
  EXPECT_EQ(ep.etype, entypeCOCS);
  EXPECT_EQ(textOf(ep.epu.COCS.sp), "fire");
  frVbag v{};
  v.pdtype = adtEventParameter;
  v.freeit = 1;
  v.pd.vp = block(&ep, sizeof ep);
  dFreeANY(&v);
  EXPECT_EQ(memory.live(), 0);
}

// The message text is kept whole, in a block of its own length.
TEST(EventCoders, EventLogRecordsKeepTheWholeMessageText) {
  for (size_t length : {0, 1, 1000, 1200}) {
    StackAllocations memory;
    std::string message(length, 'm');
    Octets textField = length ? asContext(7, text(message)) : Octets{};
    Octets wire = logged(wrapped(1, notification(entypeOOR, {}, ntAck_notification, textField)));
    Input in(wire);
    octet* cursor = in.begin();
    frEventLogRecord er;
    ASSERT_EQ(DecodeEventLogRecord(&cursor, in.end(), &er), 0u) << length;
    EXPECT_EQ(cursor, in.end());
    const frEventLogNotificationDatum& n = *er.datum.notification;
    if (length == 0) {
      EXPECT_EQ(n.em, nullptr);
    } else {
      ASSERT_NE(n.em, nullptr);
      EXPECT_EQ(n.em->len, length);
      EXPECT_EQ(textOf(n.em), message);
    }
    frVbag v{};
    v.pdtype = adtEventLogRecord;
    v.freeit = 1;
    v.narray = 1;
    v.pd.vp = block(&er, sizeof er);
    dFreeANY(&v);
    EXPECT_EQ(memory.live(), 0) << "the record, its notification and its text";
  }
}

// The fixed parameters and the event values go to the caller's records, the
// text to its buffer when it fits; the blocks of the event values become
// the caller's.
TEST(EventCoders, NotificationsIntoTheCallersRecordsAndBuffer) {
  Octets values = cat({asContext(0, text("fire")), statusFlags(0x80), asContext(2, text("smoke"))});
  Octets wire = notification(entypeCOCS, values, ntEvent, asContext(7, text("zone 4")));
  struct Case {
    dword capacity;
    dword result;
  };
  for (const Case& c : {Case{1000, 0}, Case{6, 0}, Case{5, frErrNoMemory}}) {
    StackAllocations memory;
    Input in(wire);
    octet* cursor = in.begin();
    frEventNotification en;
    frNotificationParameters np;
    std::vector<octet> buffer(sizeof(frString) + c.capacity);
    frString* mp = reinterpret_cast<frString*>(buffer.data());
    mp->len = c.capacity;
    ASSERT_EQ(dEventNotification(&cursor, in.end(), &en, &np, mp), c.result) << c.capacity;
    if (c.result) {
      EXPECT_EQ(cursor, in.begin());
      EXPECT_EQ(memory.live(), 0);
      continue;
    }
    EXPECT_EQ(cursor, in.end());
    EXPECT_EQ(en.notifytype, ntEvent);
    EXPECT_EQ(en.eventtype, entypeCOCS);
    EXPECT_EQ(textOf(mp), "zone 4");
    EXPECT_EQ(textOf(np.COCS.av), "smoke");
    frReleaseNotificationParameters(&en, &np);
    EXPECT_EQ(memory.live(), 0);
  }
  Octets untitled = notification(entypeCOCS, values);
  Input in(untitled);
  octet* cursor = in.begin();
  frEventNotification en;
  frNotificationParameters np;
  frString mp{100, 0, 0, 0};
  ASSERT_EQ(dEventNotification(&cursor, in.end(), &en, &np, &mp), 0u);
  EXPECT_EQ(mp.len, 0u) << "no text";
  frReleaseNotificationParameters(&en, &np);
}

}  // namespace
