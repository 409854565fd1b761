// Decoded property values (frVbag, as dANY delivers them from the wire) into
// the typed values of a result: the table of datatypes by where the value
// came from, the arrays, and errors.
#include "integration/stack_value_conversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "bacnet/stack/value_fixtures.h"
#include "support/property_value_text.h"

namespace {

using namespace value_fixtures;

// Object type and property numbers the fixtures do not name.
constexpr word kBinaryOutput = 4, kMultiStateOutput = 14;
constexpr dword kOutOfService = 81, kEventEnable = 35, kObjectName = 77, kServicesSupported = 97,
                kProprietary = 600;
constexpr auto read = ValueSource::readAnswer;
constexpr auto cov = ValueSource::covNotification;

// Every slot starts as NaN, the empty slot, and then the listed ones are set. For example, {{7,
// 21.5f}} gives slot 7 = 21.5 and 15 NaN slots.
PriorityArray slots(std::initializer_list<std::pair<int, float>> set) {
  PriorityArray a;
  a.fill(std::nanf(""));
  for (auto [slot, value] : set) a[slot] = value;
  return a;
}

// Sixteen encoded elements, all Null except the one at slot. For slot 7 that is 7 Nulls, the
// element, then 8 Nulls.
Octets sixteenWith(int slot, const Octets& element) {
  Octets out;
  for (int i = 0; i < 16; ++i) out = cat({out, i == slot ? element : null()});
  return out;
}

// Tag 0x75 with one length octet counting the charset octet plus two per character, big-endian.
// For example, u"K" gives {0x75, 3, chrsUCS2, 0x00, 0x4B}.
Octets ucs2(const std::u16string& s) {
  Octets out = {0x75, static_cast<octet>(1 + 2 * s.size()), chrsUCS2};
  for (char16_t c : s) out.insert(out.end(), {static_cast<octet>(c >> 8), static_cast<octet>(c)});
  return out;
}

// readAnswer and covNotification each hold what toPropertyValue must return for that source;
// nullopt means it returns nothing.
struct Case {
  const char* name;
  word objtype;
  dword propid;
  Octets wire;
  dword aindex;
  std::optional<PropertyValue> readAnswer, covNotification;  // nothing: not kept
};

TEST(StackValueConversion, DecodedValuesByDatatypePropertyAndSource) {
  // 57 bits in 8 octets, more than a container holds inline.
  const Octets pss = {0x85, 0x09, 0x07, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80};
  // The two sources differ. Texts and State_Text are kept from read answers only.
  // Protocol_Services_Supported gives all eight octets to a read answer but only the first octet
  // to a COV. Event_Enable is kept from a COV only. Dates store the year less 1900, so 2024
  // becomes 124. Only the first 16 of 20 Priority_Array elements are kept. Index 0 gives the array
  // size. A relinquished element is not kept.
  const Case cases[] = {
      {"Real", kAnalogInput, kPresentValue, real(21.5f), frNoArrayIndex, 21.5f, 21.5f},
      {"Enumerated", kBinaryOutput, kPresentValue, enumerated(1), frNoArrayIndex, 1ul, 1ul},
      {"Unsigned", kMultiStateValue, kPresentValue, unsignedValue(3), frNoArrayIndex, 3ul, 3ul},
      {"Boolean", kAnalogInput, kOutOfService, {0x11}, frNoArrayIndex, 1ul, 1ul},
      {"another primitive than the table's", kAnalogInput, kPresentValue, {0x21, 0x05}, frNoArrayIndex, 5ul, 5ul},
      {"Signed", kAnalogInput, kProprietary, {0x31, 0xFB}, frNoArrayIndex, -5l, -5l},
      {"Double", kAnalogInput, kProprietary, {0x55, 0x08, 0x40, 0x09, 0x21, 0xFB, 0x54, 0x44, 0x2D, 0x18},
       frNoArrayIndex, 3.141592653589793, 3.141592653589793},
      {"Object Identifier", kAnalogInput, kProprietary, {0xC4, 0x02, 0x00, 0x00, 0x07}, frNoArrayIndex,
       (unsigned long)frObjectId(8, 7), (unsigned long)frObjectId(8, 7)},
      {"Character String", kAnalogInput, kObjectName, text("Boiler flow"), frNoArrayIndex,
       std::string("Boiler flow"), std::nullopt},
      {"UCS-2 text", kAnalogInput, kObjectName, ucs2(u"K\u00e4lte \u2103"), frNoArrayIndex,
       std::string("K\u00e4lte \u2103"), std::nullopt},
      {"Status_Flags", kAnalogInput, kStatusFlags, {0x82, 0x04, 0x50}, frNoArrayIndex, (unsigned char)0x50,
       (unsigned char)0x50},
      {"Protocol_Services_Supported", kDevice, kServicesSupported, pss, frNoArrayIndex,
       OctetSequence{0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80}, (unsigned char)0x00},
      {"another Bit String", kAnalogInput, kEventEnable, {0x82, 0x05, 0xE0}, frNoArrayIndex, std::nullopt,
       (unsigned char)0xE0},
      {"Date", kDateValue, kPresentValue, dateValue(2024, 3, 9, 6), frNoArrayIndex, frDate{124, 3, 9, 6},
       frDate{124, 3, 9, 6}},
      {"Time", kAnalogInput, kProprietary, timeValue(13, 5, 59, 1), frNoArrayIndex, frTime{13, 5, 59, 1},
       frTime{13, 5, 59, 1}},
      {"Null", kAnalogInput, kProprietary, null(), frNoArrayIndex, std::nullopt, std::nullopt},
      {"Octet String", kAnalogInput, kProprietary, {0x62, 0x01, 0x02}, frNoArrayIndex, std::nullopt, std::nullopt},
      // Arrays are never taken for single values.
      {"Priority_Array of Real", kAnalogOutput, kPriorityArray, sixteenWith(7, real(21.5f)), frNoArrayIndex,
       slots({{7, 21.5f}}), slots({{7, 21.5f}})},
      {"Priority_Array of Enumerated", kBinaryOutput, kPriorityArray, sixteenWith(0, enumerated(1)),
       frNoArrayIndex, slots({{0, 1.0f}}), slots({{0, 1.0f}})},
      {"Priority_Array of Unsigned", kMultiStateOutput, kPriorityArray, sixteenWith(15, unsignedValue(4)),
       frNoArrayIndex, slots({{15, 4.0f}}), slots({{15, 4.0f}})},
      {"Priority_Array of 20 elements", kAnalogOutput, kPriorityArray, times(real(2.0f), 20), frNoArrayIndex,
       PriorityArray{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
       PriorityArray{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}},
      {"empty Priority_Array", kAnalogOutput, kPriorityArray, {}, frNoArrayIndex, slots({}), slots({})},
      {"Priority_Array element 8", kAnalogOutput, kPriorityArray, real(21.5f), 8, 21.5f, 21.5f},
      {"Priority_Array element 8 relinquished", kAnalogOutput, kPriorityArray, null(), 8, std::nullopt,
       std::nullopt},
      {"Priority_Array size", kAnalogOutput, kPriorityArray, unsignedValue(16), 0, 16ul, 16ul},
      {"State_Text", kMultiStateValue, kStateText, cat({text("Off"), text("\xFFOn"), text("Auto")}),
       frNoArrayIndex, StateTexts{"Off", "\xEF\xBF\xBDOn", "Auto"}, std::nullopt},
      {"State_Text element 2", kMultiStateValue, kStateText, text("On"), 2, std::string("On"), std::nullopt},
      {"an Object Identifier list", kDevice, kObjectList, {0xC4, 0x02, 0x00, 0x00, 0x07}, frNoArrayIndex,
       std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The wire octets are decoded first; a failed or error decode would make every expectation
    // meaningless.
    Decoded d(c.objtype, c.propid, c.wire, c.aindex);
    ASSERT_EQ(d.result, 0u);
    ASSERT_NE(d.value.pdtype, adtError);
    for (auto [source, expected] : {std::pair{read, c.readAnswer}, std::pair{cov, c.covNotification}}) {
      SCOPED_TRACE(source == read ? "read answer" : "COV notification");
      std::optional<PropertyValue> got = toPropertyValue(d.value, frObjectId(c.objtype, 1), c.propid, c.aindex, source);
      // Comparing describe texts lets NaN slots match and shows both values in readable form on
      // failure.
      EXPECT_EQ(got ? describe(*got) : "not kept", expected ? describe(*expected) : "not kept");
    }
  }
}

TEST(StackValueConversion, DateTimeIsKeptFromReadAnswersOnly) {
  frVbag v{};
  v.pdtype = adtDateTime;
  v.pd.dttval = {{124, 3, 9, 6}, {13, 5, 59, 1}};
  auto got = toPropertyValue(v, frObjectId(kDateTimeValue, 1), kPresentValue, frNoArrayIndex, read);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(describe(*got), describe(frDateTime{{124, 3, 9, 6}, {13, 5, 59, 1}}));
  // The same DateTime value is dropped when it comes from a COV notification.
  EXPECT_FALSE(toPropertyValue(v, frObjectId(kDateTimeValue, 1), kPresentValue, frNoArrayIndex, cov).has_value());
}

TEST(StackValueConversion, ErrorsAndRepeatedPropertiesInAnEntry) {
  frVbag failed{};
  failed.pdtype = adtError;
  failed.pd.errval = 0x20020;
  frVbag first{}, second{};
  first.pdtype = second.pdtype = adtReal;
  first.pd.fval = 1.0f;
  second.pd.fval = 2.0f;

  objectPropertyValStruct answer;
  // In a read answer, a repeated property keeps its first value. An error sets errorCode and adds
  // no property entry.
  addStackValue(answer, frObjectId(kAnalogInput, 1), 85, frNoArrayIndex, first, read);
  addStackValue(answer, frObjectId(kAnalogInput, 1), 85, frNoArrayIndex, second, read);
  addStackValue(answer, frObjectId(kAnalogInput, 1), 117, frNoArrayIndex, failed, read);
  EXPECT_EQ(answer.errorCode, 0x20020);
  EXPECT_EQ(answer.propertyResult.size(), 1u);
  EXPECT_EQ(std::get<float>(answer.propertyResult.at(85)), 1.0f) << "the first value stays";

  objectPropertyValStruct notification;
  // In a notification, the error goes in as an int under its property, and errorCode stays 0.
  addStackValue(notification, frObjectId(kAnalogInput, 1), 85, frNoArrayIndex, failed, cov);
  EXPECT_EQ(notification.errorCode, 0);
  EXPECT_EQ(std::get<int>(notification.propertyResult.at(85)), 0x20020);
}

}  // namespace
