// The value store of a remote BACnet object: which received values are
// stored and marked, by type, against the COV increment and with force push,
// driven by a table of results at scripted moments of the steady clock.
#include "application/device/bacnet/bacnet_object_ref.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "support/property_value_text.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A quiet NaN, used both for an empty priority slot and as a reading with no number; the table
// expects a NaN after a NaN not to be stored, though NaN never equals itself.
constexpr float nan = std::numeric_limits<float>::quiet_NaN();

// Every slot is empty (NaN) unless `slot` is at least 0, which sets that zero-based slot:
// priorities(7, 21.5f) holds 21.5 in the eighth priority only.
PriorityArray priorities(int slot = -1, float value = 0) {
  PriorityArray array;
  array.fill(nan);
  if (slot >= 0) array[slot] = value;
  return array;
}

// One result at a moment, and whether the store keeps it.
struct Step {
  // Seconds after the scenario's start; the same number times 1000 is passed as the receipt time
  // in milliseconds.
  double second;
  // The property number the result carries, matched against the polled list.
  uint32_t property;
  PropertyValue value;
  // Whether the store keeps and marks this value; if false, every property must keep what it held
  // before.
  bool stored;
};

// One table run. `cov` is the increment text given to the object. With the default force push of
// 255 the rows show no forced store, even 997 s after the last one in the signed scenario, while
// 60 forces one after more than 60 s. The lifetime forces a store only together with
// `covSubscription`.
struct Scenario {
  const char* name;
  const char* cov;
  std::vector<Step> steps;
  bool covSubscription = false;
  uint32_t forcePush = 255;
  uint64_t covLifetime = 28799;
};

// Polled: Present_Value twice (only the first receives), Priority_Array,
// Units, Description, Protocol_Services_Supported and a date.
const std::vector<uint32_t> polled = {85, 85, 87, 117, 28, 97, 155};

// Each test gets a fresh object built with its scenario's increment, force push and lifetime.
class PropertyValueStore : public testing::TestWithParam<Scenario> {
 protected:
  // One PropertyRef per entry of `polled`, in its order, so Present_Value has two refs and the
  // test's lookup always reaches the first.
  std::unique_ptr<BACnetObjRef> object() const {
    std::vector<std::unique_ptr<PropertyRef>> properties;
    for (uint32_t property : polled) properties.push_back(std::make_unique<PropertyRef>(property, 3));
    return std::make_unique<BACnetObjRef>("Temp", "analog-input", 3, std::move(properties), 8, GetParam().cov,
                                          GetParam().forcePush, GetParam().covLifetime);
  }

  LoggedTempDir dir;
};

TEST_P(PropertyValueStore, StoresWhatTheRulesSay) {
  auto temp = object();
  temp->covSubscription = GetParam().covSubscription;
  // Moments are built from this base rather than read from the clock, so intervals are the table's
  // and not elapsed time, and the test never waits.
  const Clock::time_point start = Clock::now() + 1h;
  // The expected text of each ref's value; only a stored step changes it, so a dropped step leaves
  // the text that came before it.
  std::map<const PropertyRef*, std::string> held;
  for (const Step& step : GetParam().steps) {
    SCOPED_TRACE("at " + std::to_string(step.second) + " s: " + std::to_string(step.property) + " = " +
                 describe(step.value));
    // Converts fractional seconds to the clock's own duration: 121.5 becomes start plus 121.5 s.
    const Clock::time_point at = start + std::chrono::duration_cast<Clock::duration>(
                                             std::chrono::duration<double>(step.second));
    objectPropertyValStruct result;
    result.propertyResult[step.property] = step.value;
    // Clears earlier marks so the checks below see only what this step marks.
    for (const auto& ref : temp->propertyRef) ref->valueChanged = false;
    temp->SetPropertyValueMap(result, static_cast<int64_t>(step.second * 1000), at);

    const PropertyRef* target = nullptr;
    for (const auto& ref : temp->propertyRef) {
      // Takes only the first ref with the property, so the second Present_Value ref is expected
      // never to receive.
      if (ref->propertyID == step.property && target == nullptr) target = ref.get();
    }
    if (step.stored) {
      ASSERT_NE(target, nullptr);
      held[target] = describe(step.value);
    }
    // Every ref is checked, not just the target: a result must not mark, date or change any other
    // property.
    for (const auto& ref : temp->propertyRef) {
      const bool storedHere = step.stored && ref.get() == target;
      EXPECT_EQ(ref->valueChanged, storedHere) << ref->propertyID;
      EXPECT_EQ(ref->valueChangedAt == at, storedHere) << ref->propertyID;
      EXPECT_EQ(describe(ref->value), held.count(ref.get()) ? held[ref.get()] : "none") << ref->propertyID;
    }
  }
}

const frDate june1{121, 6, 1, 2};
const frDate june2{121, 6, 2, 3};

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyValueStore,
    testing::Values(
        Scenario{"FirstFloatIsStoredWhateverTheIncrement", "100", {{0, 85, 20.0f, true}}},
        Scenario{"FloatDriftIsMeasuredFromTheStoredValue",
                 "0.5",
                 {{0, 85, 20.0f, true}, {1, 85, 20.4f, false}, {2, 85, 20.8f, true}, {3, 85, 20.5f, false},
                  {4, 85, 21.4f, true}}},
        Scenario{"FloatChangeEqualToTheIncrementIsNone",
                 "0.5",
                 {{0, 85, 20.0f, true}, {1, 85, 20.5f, false}, {2, 85, 19.5f, false}}},
        Scenario{"FloatAcrossZeroIsTheDifference",
                 "0.5",
                 {{0, 85, -5.0f, true}, {1, 85, 5.0f, true}, {2, 85, -0.2f, true}, {3, 85, 0.2f, false},
                  {4, 85, 0.4f, true}}},
        Scenario{"NegativeIncrementCountsByItsSize",
                 "-1",
                 {{0, 85, 10.0f, true}, {1, 85, 10.5f, false}, {2, 85, 11.5f, true}}},
        Scenario{"DoubleAtTheIncrementIsAChange",
                 "0.5",
                 {{0, 85, 20.0, true}, {1, 85, 20.5, true}, {2, 85, 20.75, false}, {3, 85, -20.0, true}}},
        Scenario{"IncrementZeroStoresEveryEqualDouble", "0",
                 {{0, 85, 1.5, true}, {1, 85, 1.5, true}, {2, 85, 1.5, true}}},
        Scenario{"IncrementZeroStoresOnlyChangedFloats", "0",
                 {{0, 85, 1.5f, true}, {1, 85, 1.5f, false}, {2, 85, 1.6f, true}}},
        Scenario{"SignedAcrossZeroIsTheDifference",
                 "1",
                 {{0, 85, -5L, true}, {1, 85, 5L, true}, {2, 85, 5L, false}, {3, 85, 6L, true},
                  {1000, 85, 6L, false}}},
        Scenario{"UnsignedAndOctetsOnAnyDifferenceNeverForced",
                 "0.5",
                 {{0, 85, 1ul, true}, {1000, 85, 1ul, false}, {1001, 85, 0ul, true}, {1002, 117, 62ul, true},
                  {1003, 117, 62ul, false}}},
        Scenario{"ForcePushAfterTheIntervalFromTheLastStoredValue",
                 "0.5",
                 {{0, 85, 20.0f, true}, {59, 85, 20.1f, false}, {61, 85, 20.1f, true}, {100, 85, 20.1f, false},
                  {121.5, 85, 20.1f, true}, {181.5, 85, 20.1f, false}, {181.501, 85, 20.1f, true}},
                 false, 60},
        Scenario{"ForcePushOfDoublesToo",
                 "5",
                 {{0, 85, 20.0, true}, {30, 85, 20.0, false}, {61, 85, 20.0, true}},
                 false, 60},
        Scenario{"WithASubscriptionTheLifetimeForcesToo",
                 "0.5",
                 {{0, 85, 20.0f, true}, {30, 85, 20.0f, false}, {31, 85, 20.0f, true}, {50, 85, 20.0f, false}},
                 true, 255, 30},
        Scenario{"WithoutASubscriptionTheLifetimeDoesNot",
                 "0.5",
                 {{0, 85, 20.0f, true}, {31, 85, 20.0f, false}},
                 false, 255, 30},
        Scenario{"NaNAgainstANumberIsAChange",
                 "0.5",
                 {{0, 85, 20.0f, true}, {1, 85, nan, true}, {2, 85, nan, false}, {3, 85, 20.0f, true},
                  {4, 85, std::numeric_limits<float>::infinity(), true}}},
        Scenario{"PriorityArrayBySlot",
                 "0.5",
                 {{0, 87, priorities(), true}, {1, 87, priorities(), false}, {2, 87, priorities(7, 21.5f), true},
                  {3, 87, priorities(7, 21.5f), false}, {4, 87, priorities(7, 21.75f), true},
                  {5, 87, priorities(), true}, {6, 117, priorities(), false}}},
        Scenario{"TextsOnAnyDifference",
                 "0.5",
                 {{0, 28, std::string("Hall"), true}, {1, 28, std::string("Hall"), false},
                  {2, 28, std::string("Hall B"), true}, {3, 28, std::string(""), true}}},
        Scenario{"DatesOnAnyOctet",
                 "0.5",
                 {{0, 155, june1, true}, {1, 155, june1, false}, {2, 155, june2, true}}},
        Scenario{"AChangeOfTypeStoresTheNewValue",
                 "0.5",
                 {{0, 85, 20.0f, true}, {1, 85, 1ul, true}, {2, 85, 1ul, false}, {3, 85, 20.0f, true}}},
        Scenario{"TypesNotKeptAndPropertiesNotPolledAreDropped",
                 "0.5",
                 {{0, 85, frDateTime{june1, {12, 0, 0, 0}}, false}, {1, 85, 7, false},
                  {2, 85, StateTexts{"off", "on"}, false}, {3, 97, OctetSequence{0x0B, 0x90}, false},
                  {4, 97, 5ul, false}, {5, 77, std::string("AI-3"), false}, {6, 85, 21.0f, true}}}),
    [](const testing::TestParamInfo<Scenario>& info) { return std::string(info.param.name); });

// One result holds four values, one of them for property 97, which nothing polls; each of the
// three polled refs must still end up marked.
TEST(PropertyValueStoreResult, EveryValueOfAResultIsLookedAt) {
  std::vector<std::unique_ptr<PropertyRef>> properties;
  for (uint32_t property : {85u, 111u, 117u}) properties.push_back(std::make_unique<PropertyRef>(property, 3));
  // Increment 0.5, force push 60 and lifetime 300, in the order object() above passes them.
  BACnetObjRef temp("Temp", "analog-input", 3, std::move(properties), 8, "0.5", 60, 300);
  objectPropertyValStruct result;
  result.propertyResult = {{85, 20.0f}, {97, OctetSequence{0xFF}}, {111, static_cast<unsigned char>(0x50)},
                           {117, 62ul}};
  temp.SetPropertyValueMap(result);
  for (const auto& ref : temp.propertyRef) EXPECT_TRUE(ref->valueChanged) << ref->propertyID;
  // Refs keep their construction order, so index 1 is property 111, whose status flags are kept as
  // an unsigned char.
  EXPECT_EQ(std::get<unsigned char>(temp.propertyRef[1]->value), 0x50);
}

// The same text applied three times must give exactly two debug lines of this kind and no
// emergency line.
TEST(PropertyValueStoreLog, TextsAreLoggedAtTheDebugLevelOnly) {
  LoggedTempDir dir;
  std::vector<std::unique_ptr<PropertyRef>> properties;
  properties.push_back(std::make_unique<PropertyRef>(28, 3));
  BACnetObjRef temp("Temp", "analog-input", 3, std::move(properties), 8, "0.5", 60, 300);
  objectPropertyValStruct result;
  result.propertyResult[28] = std::string("Hall");
  for (int i = 0; i < 3; ++i) temp.SetPropertyValueMap(result);
  const std::string log = dir.log();
  size_t lines = 0;
  // Searching again from one past each hit counts every occurrence once.
  for (size_t at = log.find("debug SetPropertyValueMap character string"); at != std::string::npos;
       at = log.find("debug SetPropertyValueMap character string", at + 1))
    ++lines;
  EXPECT_EQ(lines, 2u);
  EXPECT_EQ(log.find("emergency"), std::string::npos);
}

}  // namespace
