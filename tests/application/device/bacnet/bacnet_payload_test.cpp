// Telemetry and attributes of a remote BACnet device as the cloud broker
// receives them: values put into the store of a loaded device, then the cloud
// publisher's payload texts pass by pass, until nothing is left to send.
#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "support/bacnet_device_entry.h"
#include "support/recording_publisher.h"
#include "support/remote_bacnet_device.h"

namespace {

using nlohmann::json;
using Values = std::map<uint32_t, PropertyValue>;

// A quiet NaN: it fills empty priority slots and stands for a reading that goes out as "Offline".
constexpr float nan = std::numeric_limits<float>::quiet_NaN();
// The device's serial, the key every payload is sent under.
const std::string serial = "BAC-1";
// The receipt time of every stored result, and so the "ts" each expected telemetry payload
// carries.
const std::string timeStamp = "1622505600000";  // 2021-06-01T00:00:00Z

// Four objects of different types, each with its polled property numbers and a COV increment of
// 0.5.
json fixture() {
  return deviceEntry(
      "1234", serial, false,
      {objectRef("Temp", "analog-input", 1, {85, 103, 36, 117, 111, 45, 59, 104, 87, 28, 77, 81, 176, 188}, "0.5"),
       objectRef("Fan", "binary-output", 2, {85, 111, 4, 46, 81, 104}, "0.5"),
       objectRef("Mode", "multi-state-value", 3, {85, 117, 177, 178, 36}, "0.5"),
       objectRef("Big", "large-analog-value", 4, {85, 104, 45, 59}, "0.5")});
}

// What the C library's "%f" writes, given all the room it needs.
std::string percentF(double value) {
  // A first call with no buffer returns the length "%f" needs; one more octet holds the
  // terminator.
  std::string text(static_cast<std::size_t>(std::snprintf(nullptr, 0, "%f", value)) + 1, '\0');
  // The second call writes the text and the resize drops the terminator, so -1e100 keeps all of
  // its hundred-plus digits and six decimals.
  text.resize(static_cast<std::size_t>(std::snprintf(text.data(), text.size(), "%f", value)));
  return text;
}

// Index 7 is the eighth priority; every other slot is NaN.
PriorityArray slot8(float value) {
  PriorityArray array;
  array.fill(nan);
  array[7] = value;
  return array;
}

// What one publishing pass sends; "" for no payload of that kind.
struct Pass {
  // The text of the object-to-value JSON inside the telemetry payload.
  std::string values;      // the device's telemetry values
  // The text of the whole attribute object sent under the serial.
  std::string attributes;  // the device's attributes
};

struct PayloadCase {
  const char* name;
  // Each pair is stored as one result at timeStamp, in this order.
  std::vector<std::pair<std::string, Values>> results;  // object name, one result's values
  std::vector<Pass> passes;                             // after them nothing is sent
  // Empty when the case checks no log line.
  std::string logged = "";                              // a line the passes log
};

// Frames a Pass the way the publisher does: telemetry goes in a one-entry array with "ts" and is
// flagged false, and attributes go directly under the serial and are flagged true. The pair is
// sorted before it is compared.
RecordingPublisher::Payloads expectedPayloads(const Pass& pass) {
  RecordingPublisher::Payloads payloads;
  if (!pass.values.empty())
    payloads.emplace_back("{\"" + serial + "\": [{\"ts\":" + timeStamp + ",\"values\":" + pass.values + "}]}", false);
  if (!pass.attributes.empty()) payloads.emplace_back("{\"" + serial + "\": " + pass.attributes + "}", true);
  std::sort(payloads.begin(), payloads.end());
  return payloads;
}

class BACnetPayload : public testing::TestWithParam<PayloadCase> {};

// Stores every result first, then runs one publisher pass per expected Pass; each pass sends only
// what earlier passes left.
TEST_P(BACnetPayload, AsTheBrokerReceivesThem) {
  LoggedTempDir dir;
  auto device = loadRemoteDevice(fixture());
  for (const auto& [object, values] : GetParam().results)
    storeValues(*device, object, values, std::stoll(timeStamp));

  std::vector<Pass> passes = GetParam().passes;
  // A trailing empty pass means nothing may go out after the listed passes; for example, both
  // event states of ReliabilityAndEventStateEachGoOut must be gone by the third pass.
  passes.push_back({});
  for (size_t i = 0; i < passes.size(); ++i) {
    // A new publisher each pass, so only the device holds what is left to send.
    RecordingPublisher publisher;
    EXPECT_EQ(publisher.publishOnce({device.get()}), expectedPayloads(passes[i])) << "pass " << i + 1;
  }
  // Checked only when the case names a line, which may appear anywhere in the log.
  if (!GetParam().logged.empty()) {
    EXPECT_NE(dir.log().find(GetParam().logged), std::string::npos) << dir.log();
  }
}

// Worked rows: 21.3f goes out as its double 21.299999237060547. -1e8f, NaN and infinity go out as
// "Offline", while -99999000.0 stays a number. Attributes are "%f" text, so 30.0f becomes
// "30.000000". Status flags 0x50 give "fault;out-of-service;", and 0xF0 gives all four flags. An
// event state with no name (7) sends nothing. Values of unexpected types are left out and one of
// them is logged, while the unit of the same object still goes out.
INSTANTIATE_TEST_SUITE_P(
    Cases, BACnetPayload,
    testing::Values(
        PayloadCase{"AnalogObject",
                    {{"Temp",
                      {{85, 21.5f}, {117, 62ul}, {111, static_cast<unsigned char>(0x50)}, {45, 30.0f},
                       {59, -5.25f}, {104, 21.5f}, {28, std::string("Room 1 air")}, {77, std::string("AI-1")},
                       {81, 0ul}, {176, 0.5f}, {188, 1.0f}}}},
                    {{R"({"Temp":21.5})",
                      R"({"Temp_adjust_value":"0.500000","Temp_description":"Room 1 air",)"
                      R"("Temp_high_limit":"30.000000","Temp_low_limit":"-5.250000","Temp_object_name":"AI-1",)"
                      R"("Temp_out_of_service":"false","Temp_relinquish_default":"21.500000",)"
                      R"("Temp_scale_factor":"1.000000","Temp_status_flags":"fault;out-of-service;",)"
                      R"("Temp_unit":"°C"})"}}},
        PayloadCase{"BinaryObject",
                    {{"Fan",
                      {{85, 1ul}, {111, static_cast<unsigned char>(0x00)}, {4, std::string("On")},
                       {46, std::string("Off")}, {81, 1ul}, {104, 0ul}}}},
                    {{R"({"Fan":1})", R"({"Fan_active_text":"On","Fan_inactive_text":"Off",)"
                                      R"("Fan_out_of_service":"true","Fan_relinquish_default":"0",)"
                                      R"("Fan_status_flags":""})"}}},
        PayloadCase{"MultiStateObject",
                    {{"Mode", {{85, 3ul}, {117, 95ul}, {177, 12ul}, {178, 11ul}, {36, 2ul}}}},
                    {{R"({"Mode":3})", R"({"Mode_count":"12","Mode_count_before_change":"11",)"
                                       R"("Mode_event_state":"offnormal","Mode_unit":"no-units"})"}}},
        PayloadCase{"AllFlagsAndAnyOtherReliability",
                    {{"Temp", {{111, static_cast<unsigned char>(0xF0)}, {103, 10ul}}}},
                    {{"", R"({"Temp_event_state":"configuration-error",)"
                          R"("Temp_status_flags":"in-alarm;fault;overridden;out-of-service;"})"}}},
        PayloadCase{"ObjectsInNameOrder",
                    {{"Temp", {{85, 20.0f}}}, {"Fan", {{85, 0ul}}}, {"Mode", {{85, 1ul}}}},
                    {{R"({"Fan":0,"Mode":1,"Temp":20.0})", ""}}},
        PayloadCase{"FloatGoesOutAsItsDouble", {{"Temp", {{85, 21.3f}}}}, {{R"({"Temp":21.299999237060547})", ""}}},
        PayloadCase{"ReadingsWithoutANumberAreOffline",
                    {{"Temp", {{85, -1e8f}}},
                     {"Fan", {{85, nan}}},
                     {"Mode", {{85, std::numeric_limits<float>::infinity()}}},
                     {"Big", {{85, -99999000.0f}}}},
                    {{R"({"Big":-99999000.0,"Fan":"Offline","Mode":"Offline","Temp":"Offline"})", ""}}},
        PayloadCase{"DoubleWithoutANumberIsOffline",
                    {{"Big", {{85, std::numeric_limits<double>::quiet_NaN()}}}},
                    {{R"({"Big":"Offline"})", ""}}},
        PayloadCase{"SignedAndDoubleReadings",
                    {{"Temp", {{85, -5L}}}, {"Big", {{85, 1e10}, {104, 1.25}}}},
                    {{R"({"Big":10000000000.0,"Temp":-5})", R"({"Big_relinquish_default":"1.250000"})"}}},
        // Every digit of a double of any size: not cut after 63 octets.
        PayloadCase{"HugeDoublesGoOutWhole",
                    {{"Big", {{104, -1e300}, {45, 1e200}, {59, -1e100}}}},
                    {{"", R"({"Big_high_limit":")" + percentF(1e200) + R"(","Big_low_limit":")" + percentF(-1e100) +
                              R"(","Big_relinquish_default":")" + percentF(-1e300) + R"("})"}}},
        PayloadCase{"PriorityArray",
                    {{"Temp", {{87, slot8(21.5f)}}}},
                    {{"", R"({"Temp_priority_array":"nan; nan; nan; nan; nan; nan; nan; 21.5; nan; nan; nan; )"
                          R"(nan; nan; nan; nan; nan"})"}}},
        PayloadCase{"UnknownUnitIsItsNumber",
                    {{"Mode", {{117, 238ul}}}},
                    {{"", R"({"Mode_unit":"238"})"}}},
        PayloadCase{"EventStateWithoutANameSendsNothing", {{"Mode", {{36, 7ul}}}}, {}},
        PayloadCase{"ReliabilityAndEventStateEachGoOut",
                    {{"Temp", {{103, 3ul}, {36, 0ul}}}},
                    {{"", R"({"Temp_event_state":"under-range"})"}, {"", R"({"Temp_event_state":"normal"})"}}},
        PayloadCase{"AValueOfAnUnexpectedTypeHoldsUpNothing",
                    {{"Temp", {{28, 5ul}, {81, std::string("no")}, {117, 62ul}}}},
                    {{"", R"({"Temp_unit":"°C"})"}},
                    "emergency GetAttributeData() BACnet dev: 1234 -> property 28 of object Temp holds a value of an "
                    "unexpected type"},
        PayloadCase{"LimitsOfAnotherTypeAreEmpty",
                    {{"Temp", {{45, std::string("high")}, {104, -5L}}}},
                    {{"", R"({"Temp_high_limit":"","Temp_relinquish_default":""})"}}},
        PayloadCase{"TextPresentValueIsNeverSent", {{"Temp", {{85, std::string("21.5")}}}}, {}},
        PayloadCase{"NothingStoredNothingSent", {}, {}}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

}  // namespace

namespace {

// Readings of one object that came between two passes of the publisher:
// each goes out under the time it was received, in order and never two
// under one "ts": one received in the millisecond of the one before it goes
// out a millisecond after that one.
TEST(BACnetReplacedReadings, EachGoesOutUnderTheTimeItWasReceived) {
  // One run: when each of Temp's readings was received, and the "ts" each must go out under, both
  // relative to timeStamp.
  struct Case {
    const char* name;
    std::vector<int64_t> received;  // Temp's readings 20, 21, ...: ms after a moment
    std::vector<int64_t> ts;        // their "ts" in the payload, ms after it
  };
  // replacedKept + 1 readings, all received in the same millisecond.
  std::vector<int64_t> mostKept(PropertyRef::replacedKept + 1, 0);
  std::vector<int64_t> mostKeptTs;
  // Their expected times are 0, 1, ..., replacedKept ms: each one millisecond after the one
  // before, with none lost.
  for (int64_t i = 0; i <= static_cast<int64_t>(PropertyRef::replacedKept); ++i) mostKeptTs.push_back(i);
  // For example, in {-2, -2, 0} the second reading shares -2 with the first, so it goes out at -1;
  // the third, already at 0, keeps its own time.
  const Case cases[] = {
      {"received apart", {-90, -50, -5}, {-90, -50, -5}},
      {"three within one millisecond", {0, 0, 0}, {0, 1, 2}},
      {"the last two within one millisecond", {-70, 0, 0}, {-70, 0, 1}},
      {"the first two within one millisecond", {-2, -2, 0}, {-2, -1, 0}},
      {"as many as are kept, within one millisecond", mostKept, mostKeptTs},
  };
  const int64_t moment = std::stoll(timeStamp);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log and device per case, so no reading of one case is left over for the next.
    LoggedTempDir dir;
    auto device = loadRemoteDevice(fixture());
    for (std::size_t i = 0; i < c.received.size(); ++i)
      storeValues(*device, "Temp", {{85, 20.0f + static_cast<float>(i)}}, moment + c.received[i]);

    std::vector<int64_t> ts;
    std::vector<double> values;
    // One pass must send every reading; attribute payloads carry no readings and are skipped.
    for (const auto& [payload, attribute] : RecordingPublisher().publishOnce({device.get()})) {
      if (attribute) continue;
      const json parsed = json::parse(payload);
      for (const json& entry : parsed[serial]) {
        if (!entry["values"].contains("Temp")) continue;
        ts.push_back(entry["ts"].get<int64_t>() - moment);
        values.push_back(entry["values"]["Temp"].get<double>());
      }
    }
    EXPECT_EQ(ts, c.ts);
    // There must be as many values as readings stored: none may be dropped when several share a
    // millisecond.
    ASSERT_EQ(values.size(), c.received.size()) << "no reading is lost";
    for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i], 20.0 + static_cast<double>(i));
  }
}

// The unit is published again with every change of it: its line once per
// number is enough. The process remembers the numbers it logged, so each run
// of the test takes numbers that no run before it used.
TEST(BACnetPayloadLog, AnUnknownUnitIsLoggedOncePerNumber) {
  // A static counter, so a repeat of the test in the same process takes fresh numbers: the first
  // run uses 1000000 and 1000001.
  static unsigned long unknownUnit = 1'000'000;
  const unsigned long first = unknownUnit++, second = unknownUnit++;
  LoggedTempDir dir;
  auto device = loadRemoteDevice(fixture());
  // The sequence is first, then 62, then first again: the return to first is a change and is
  // published again, but it must not log a second line, while second logs its own. Mode and Temp
  // both hold each unit.
  for (unsigned long unit : {first, 62ul, first, second}) {
    storeValues(*device, "Mode", {{117, unit}});
    storeValues(*device, "Temp", {{117, unit}});
    RecordingPublisher().publishOnce({device.get()});
  }
  // Exactly once, even though two objects held the number across two passes.
  EXPECT_EQ(dir.count("emergency Unknown unit: " + std::to_string(first)), 1) << dir.log();
  EXPECT_EQ(dir.count("emergency Unknown unit: " + std::to_string(second)), 1) << dir.log();
}

}  // namespace
