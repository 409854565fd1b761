// The constructed values the encoder writes, decoded by @bacnet-js/client
// (tests/bacnet_peer/decode.js, offline: no socket) where the library knows
// the property: each value is decoded by dANY, encoded again, wrapped as the
// service data of a ReadProperty-ACK (or, for a notification, of an event
// notification) and handed to the library, which must find the same values.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "event_rows.h"
#include "support/bacnet_peer_decoder.h"

namespace {

using namespace constructed_rows;
using nlohmann::json;

// One constructed value, with the object type and property identifier the library needs to choose
// how to decode it.
struct PeerCase {
  const char* name;
  word objtype;
  dword pid;
  // The property value alone; the ACK service data around it is built in the loop below.
  Octets value;
  // Runs against the library's "values" array for this case, after the stack has decoded and
  // re-encoded the value.
  std::function<void(const json& values)> holds;  // the library's "values"
};

// The library's date objects keep the wire fields under "raw", so the year reads 124 for 2024,
// counted from 1900.
json raw(const json& dateValue) { return dateValue["raw"]; }

// Every case is first decoded and re-encoded by the stack, which must give back the same octets.
// Each result is wrapped as ReadProperty-ACK data, and all of them go to one peerDecode call,
// whose results come back in case order.
TEST(ConstructedPeer, TheLibraryDecodesWhatTheEncoderWrites) {
  // The test skips rather than fails when the Node.js side is not installed.
  if (!peerDecoderAvailable()) GTEST_SKIP() << "node or tests/bacnet_peer/node_modules is missing";
  // Six address octets; the address in the COV case gives network 5 with this octet string.
  Octets mac = {192, 168, 1, 10, 0xBA, 0xC0};
  // One schedule day with two time-value pairs, 08:00 and 17:30; the weekly case uses it for the
  // first five days and adds two empty days.
  Octets day = wrapped(0, cat({timeValue(8, 0, 0, 0), enumerated(1), timeValue(17, 30, 0, 0), enumerated(0)}));
  const PeerCase cases[] = {
      {"weekly schedule", 17, 123, cat({times(day, 5), times(wrapped(0, {}), 2)}),
       [](const json& v) {
         // The library returns the schedule as a seven-element array, one entry per day.
         const json& week = v[0]["value"];
         ASSERT_EQ(week.size(), 7u);
         ASSERT_EQ(week[4].size(), 2u);
         // The library renders a time of day as a timestamp on 1900-01-01.
         EXPECT_EQ(week[4][1]["time"]["value"], "1900-01-01T17:30:00.000Z");
         EXPECT_EQ(week[4][1]["value"]["value"], 0);
         // An empty day decodes to an empty array, not to a missing entry.
         EXPECT_EQ(week[5].size(), 0u);
       }},
      {"exception schedule", 17, 38,
       cat({wrapped(0, asContext(0, dateValue(2024, 12, 25, 255))),
            wrapped(2, cat({timeValue(8, 0, 0, 0), real(20.0f), timeValue(18, 0, 0, 0), null()})), ctxUnsigned(3, 5)}),
       [](const json& v) {
         const json& event = v[0]["value"][0];
         // 255 stays raw here, as on the wire, for the unspecified weekday.
         EXPECT_EQ(raw(event["date"]), (json{{"year", 124}, {"month", 12}, {"day", 25}, {"wday", 255}}));
         ASSERT_EQ(event["events"].size(), 2u);
         EXPECT_EQ(event["events"][0]["value"]["value"], 20);
         EXPECT_EQ(event["events"][1]["time"]["value"], "1900-01-01T18:00:00.000Z");
         EXPECT_EQ(event["priority"]["value"], 5);
       }},
      {"date list", 6, 23,
       cat({asContext(0, dateValue(2024, 3, 1, 5)),
            wrapped(1, cat({dateValue(2024, 12, 24, 255), dateValue(2024, 12, 26, 255)}))}),
       [](const json& v) {
         const json& entries = v[0]["value"];
         ASSERT_EQ(entries.size(), 2u);
         EXPECT_EQ(raw(entries[0]), (json{{"year", 124}, {"month", 3}, {"day", 1}, {"wday", 5}}));
         // The second entry is the date range, and index 1 of its value is the end date.
         EXPECT_EQ(raw(entries[1]["value"][1])["day"], 26);
       }},
      {"effective period", 17, 32, cat({dateValue(2024, 1, 1, 255), dateValue(2024, 12, 31, 255)}),
       [](const json& v) {
         EXPECT_EQ(raw(v[0]["value"][0])["month"], 1);
         EXPECT_EQ(raw(v[0]["value"][1])["day"], 31);
       }},
      {"read-access list", 11, 53,
       cat({ctxObject(0, kAnalogInput, 1),
            wrapped(1, cat({ctxUnsigned(0, kPresentValue), ctxUnsigned(0, kStatusFlags), ctxUnsigned(1, 2)}))}),
       [](const json& v) {
         const json& spec = v[0]["value"];
         EXPECT_EQ(spec["objectId"], (json{{"type", 0}, {"instance", 1}}));
         // The second property reference carries the array index 2 from its tag 1.
         EXPECT_EQ(spec["properties"][1], (json{{"id", 111}, {"index", 2}}));
       }},
      {"read access result", 11, kPresentValue,
       cat({ctxObject(0, kAnalogInput, 1),
            wrapped(1, cat({ctxUnsigned(2, 85), wrapped(4, real(20.0f)), ctxUnsigned(2, 111),
                            wrapped(5, errorPair(2, 32))}))}),
       [](const json& v) {
         const json& results = v[0]["value"]["values"];
         EXPECT_EQ(results[0]["value"][0]["value"], 20);
         // The error pair from errorPair(2, 32), read back as class and code.
         EXPECT_EQ(results[1]["value"][0]["value"], (json{{"errorClass", 2}, {"errorCode", 32}}));
       }},
      {"COV subscription", kDevice, 152,
       cat({opening(0), wrapped(0, wrapped(1, cat({unsignedValue(5), octetString(mac)}))), ctxUnsigned(1, 300),
            closing(0), wrapped(1, cat({ctxObject(0, kAnalogInput, 3), ctxUnsigned(1, 85)})), ctxBoolean(2, true),
            ctxUnsigned(3, 120), ctxReal(4, 0.5f)}),
       [](const json& v) {
         const json& s = v[0]["value"];
         EXPECT_EQ(s["recipient"]["network"], 5);
         EXPECT_EQ(s["subscriptionProcessId"], 300);
         EXPECT_EQ(s["monitoredObjectId"], (json{{"type", 0}, {"instance", 3}}));
         EXPECT_EQ(s["issueConfirmedNotifications"], true);
         EXPECT_EQ(s["timeRemaining"], 120);
         EXPECT_EQ(s["covIncrement"], 0.5);
       }},
      {"event time stamps", kAnalogInput, 130, cat({asContext(0, timeValue(12, 0, 0, 0)), ctxUnsigned(1, 5), ctxUnsigned(1, 6)}),
       [](const json& v) {
         EXPECT_EQ(v[0]["value"], "1900-01-01T12:00:00.000Z");
         EXPECT_EQ(v[1]["value"], 5);
         EXPECT_EQ(v[2]["value"], 6);
       }},
      {"device object property reference", 9, 78, cat({ctxObject(0, kAnalogInput, 1), ctxUnsigned(1, 85)}),
       [](const json& v) {
         EXPECT_EQ(v[0]["value"]["objectId"]["instance"], 1);
         EXPECT_EQ(v[0]["value"]["id"]["value"], 85);
       }},
      {"shed level", 18, 212, ctxUnsigned(0, 50), [](const json& v) { EXPECT_EQ(v[0]["value"]["value"], 50); }},
  };
  // Collected across all cases so the library is started once, not once per case.
  std::vector<Octets> acks;
  for (const PeerCase& c : cases) {
    // The stack's own decode of the value; result 0 means it succeeded.
    Decoded d(c.objtype, c.pid, c.value);
    ASSERT_EQ(d.result, 0u) << c.name;
    // A nullopt here fails the comparison, just as differing octets do.
    std::optional<Octets> wire = encoded(c.objtype, c.pid, &d.value);
    ASSERT_EQ(wire, c.value) << c.name;
    // The object instance is always 1; only the type and property steer the library.
    acks.push_back(readPropertyAckData(frObjectId(c.objtype, 1), c.pid, *wire));
  }
  std::vector<json> decoded = peerDecode("rp", acks);
  // Checked with ASSERT because the loop below indexes cases by the position of each result.
  ASSERT_EQ(decoded.size(), std::size(cases));
  for (size_t i = 0; i < decoded.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    // On failure the library's whole output is printed, which shows what it made of the ACK.
    ASSERT_TRUE(decoded[i].contains("values")) << decoded[i].dump();
    cases[i].holds(decoded[i]["values"]);
  }
}

// The library reads the fixed parameters of a notification (not its event
// values): those of every notification of the table (which the encoder
// writes back octet for octet) must be the ones the stack decoded.
TEST(ConstructedPeer, TheLibraryReadsTheNotifications) {
  // Same skip as above.
  if (!peerDecoderAvailable()) GTEST_SKIP() << "node or tests/bacnet_peer/node_modules is missing";
  std::vector<Row> rows;
  // Only rows that carry a notification are used, and they are moved out because the table is a
  // temporary.
  for (Row& row : eventRows())
    if (!row.notification.empty()) rows.push_back(std::move(row));
  // The lambda is called in place and hands peerDecode the notifications in row order.
  std::vector<json> decoded = peerDecode("event", [&] {
    std::vector<Octets> data;
    for (const Row& row : rows) data.push_back(row.notification);
    return data;
  }());
  // One decoded notification per row, in order, or the indexing below goes wrong.
  ASSERT_EQ(decoded.size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    // The stack decodes the row's value, and the notification inside it supplies the expected
    // fields.
    Decoded d(rows[i].objtype, rows[i].pid, rows[i].value);
    const frEventLogNotificationDatum& n = notificationOf(d.value);
    const json& js = decoded[i];
    EXPECT_EQ(js["processId"], n.en.processid);
    // The initiating object, event object and time stamp are the same in every row.
    EXPECT_EQ(js["initiatingObjectId"], (json{{"type", kDevice}, {"instance", 5}}));
    EXPECT_EQ(js["eventObjectId"], (json{{"type", kAnalogInput}, {"instance", 1}}));
    EXPECT_EQ(js["timeStamp"]["value"], "2024-03-01T12:30:00.000Z");
    EXPECT_EQ(js["notificationClass"], n.en.notificationclass);
    EXPECT_EQ(js["priority"], n.en.priority);
    // The stack's entypeCFX is expected as entypeCF, the event type the library reports for it.
    EXPECT_EQ(js["eventType"], n.en.eventtype == entypeCFX ? (word)entypeCF : n.en.eventtype);
    EXPECT_EQ(js["notifyType"], n.en.notifytype);
    EXPECT_EQ(js["toState"], n.en.tostate);
    // Ack notifications carry no ackRequired or fromState, so these fields are compared only for
    // the other notify types.
    if (n.en.notifytype != ntAck_notification) {
      EXPECT_EQ(js["ackRequired"], n.en.alarmackrequired != 0);
      EXPECT_EQ(js["fromState"], n.en.fromstate);
    }
    // The message text is checked only when the stack decoded one.
    if (n.em) {
      EXPECT_EQ(js["messageText"], textOf(n.em));
    }
  }
}

}  // namespace
