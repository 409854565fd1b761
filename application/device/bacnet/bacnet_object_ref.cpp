/*
 * Maps the configuration's object-type texts to BACnet type numbers and back, reads a COV
 * increment text as a float, and constructs property and object references. The BACnetObjRef
 * constructor checks the type through SetObjectType and then the cov text through covIncrement, so
 * a bad type is reported before a bad increment; both failures throw std::logic_error subtypes.
 */
#include "application/device/bacnet/bacnet_object_ref.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <utility>

#include "bacnet/stack/protocol_numbers.h"

namespace {

struct ObjectType {
  const char* text;
  uint16_t number;
};

// The object types a remote device's objects may have.
constexpr ObjectType objectTypes[] = {
    {"analog-input", frObjAnalogInput},
    {"analog-output", frObjAnalogOutput},
    {"analog-value", frObjAnalogValue},
    {"binary-input", frObjBinaryInput},
    {"binary-output", frObjBinaryOutput},
    {"binary-value", frObjBinaryValue},
    {"multi-state-input", frObjMultiStateInput},
    {"multi-state-output", frObjMultiStateOutput},
    {"multi-state-value", frObjMultiStateValue},
    {"pulse-converter", frObjPulseConverter},
    {"large-analog-value", frObjLargeAnalogValue},
};

}  // namespace

// Linear search of the eleven-entry table with an exact, case-sensitive comparison.
std::optional<uint16_t> objectTypeNumber(const std::string& text) {
  for (const ObjectType& type : objectTypes)
    if (text == type.text) return type.number;
  return std::nullopt;
}

std::string objectTypeName(uint16_t type) {
  for (const ObjectType& known : objectTypes)
    if (known.number == type) return known.text;
  return {};
}

std::optional<float> covIncrement(const std::string& text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  while (first != last && std::isspace(static_cast<unsigned char>(*first))) ++first;
  // from_chars takes a minus sign only.
  if (first != last && *first == '+' && !(last - first > 1 && first[1] == '-')) ++first;
  float value = 0;
  // Example: " +0.5 kW" skips the blank and the plus, reads 0.5 and stops at the space; "+-5"
  // keeps the plus, so from_chars fails.
  const auto [end, error] = std::from_chars(first, last, value, std::chars_format::general);
  // A float that is too large gives result_out_of_range; "inf" and "nan" parse but are refused as
  // not finite.
  if (error != std::errc() || end == first || !std::isfinite(value)) return std::nullopt;
  return value;
}

PropertyRef::PropertyRef(uint32_t devicePropertyID, uint32_t deviceObjectInstance)
    : propertyID(devicePropertyID),
      valueChangedAt(std::chrono::steady_clock::now()),
      objectInstance(deviceObjectInstance) {}

BACnetObjRef::BACnetObjRef(std::string objectName, const std::string& objectType, uint32_t objectInstance,
                           std::vector<std::unique_ptr<PropertyRef>> objectProperty, uint32_t objectPriority,
                           const std::string& objectCOV, uint32_t forcePushTimeOut, uint64_t covLifeTime)
    : instance(objectInstance),
      propertyRef(std::move(objectProperty)),
      priority(objectPriority),
      name(std::move(objectName)),
      ForcePushTimeout(forcePushTimeOut),
      covlifetime(covLifeTime) {
  SetObjectType(objectType);
  const std::optional<float> increment = covIncrement(objectCOV);
  if (!increment) throw std::invalid_argument("\"cov\" \"" + objectCOV + "\" is not a number");
  cov = *increment;
}

void BACnetObjRef::SetObjectType(const std::string& objectType) {
  const std::optional<uint16_t> number = objectTypeNumber(objectType);
  // On failure `type` keeps its previous value, since the throw comes before the assignment.
  if (!number) throw std::out_of_range("unknown \"object-type\" \"" + objectType + "\"");
  type = *number;
}
