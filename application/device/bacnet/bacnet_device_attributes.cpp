// Attributes of a remote BACnet device: every marked property of the table
// below as a text, under the object's name followed by the property's suffix.
#include <cmath>
#include <mutex>
#include <set>
#include <sstream>
#include <type_traits>

#include "application/device/bacnet/bacnet_device.h"
#include "application/logging.h"
#include "application/text/fixed_text.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/unit_type_options.h"

namespace {

// What one property value gives: a text, no member (a number without a
// name), or nothing because the value has a type the property cannot have.
struct AttributeText {
  enum Kind { text, none, wrongType } kind;
  std::string value;
};

AttributeText textOf(std::string value) { return {AttributeText::text, std::move(value)}; }
const AttributeText noMember{AttributeText::none, {}};
const AttributeText wrongType{AttributeText::wrongType, {}};

template <typename T>
const T* as(const PropertyValue& value) {
  return std::get_if<T>(&value);
}

AttributeText plainText(const PropertyValue& value) {
  const auto* text = as<std::string>(value);
  return text ? textOf(*text) : wrongType;
}

template <std::size_t N>
AttributeText named(const PropertyValue& value, const char* const (&names)[N]) {
  const auto* number = as<unsigned long>(value);
  if (!number) return wrongType;
  return *number < N ? textOf(names[*number]) : noMember;
}

AttributeText eventState(const PropertyValue& value) {
  static const char* const names[] = {"normal", "fault", "offnormal", "high-limit", "low-limit",
                                      "life-safety-alarm"};
  return named(value, names);
}

AttributeText reliability(const PropertyValue& value) {
  static const char* const names[] = {"no-fault-detected", "no-sensor",        "over-range",
                                      "under-range",       "open-loop",        "shorted-loop",
                                      "no-output",         "unreliable-other", "process-error",
                                      "multi-state-fault", "configuration-error"};
  return named(value, names);
}

// High_Limit, Low_Limit: a value of another type gives the empty text.
AttributeText limit(const PropertyValue& value) {
  if (const auto* v = as<float>(value)) return textOf(formatFixed(*v));
  if (const auto* v = as<double>(value)) return textOf(formatFixed(*v));
  return textOf("");
}

// Relinquish_Default of an analog (float, or double for a large analog
// value) or a binary or multi-state object; another type gives the empty text.
AttributeText relinquishDefault(const PropertyValue& value) {
  if (const auto* v = as<float>(value)) return textOf(formatFixed(*v));
  if (const auto* v = as<double>(value)) return textOf(formatFixed(*v));
  if (const auto* v = as<unsigned long>(value)) return textOf(std::to_string(*v));
  return textOf("");
}

AttributeText outOfService(const PropertyValue& value) {
  const auto* v = as<unsigned long>(value);
  if (!v) return wrongType;
  return textOf(*v != 0 ? "true" : "false");
}

// The 16 slots in the stream's default number format, "nan" for an empty one.
AttributeText priorityArray(const PropertyValue& value) {
  const auto* slots = as<PriorityArray>(value);
  if (!slots) return textOf("");
  std::ostringstream text;
  for (std::size_t i = 0; i < slots->size(); ++i) {
    if (i > 0) text << "; ";
    if (std::isnan((*slots)[i]))
      text << "nan";
    else
      text << (*slots)[i];
  }
  return textOf(text.str());
}

AttributeText statusFlags(const PropertyValue& value) {
  const auto* flags = as<unsigned char>(value);
  if (!flags) return wrongType;
  static const std::pair<unsigned char, const char*> names[] = {
      {0x80, "in-alarm;"}, {0x40, "fault;"}, {0x20, "overridden;"}, {0x10, "out-of-service;"}};
  std::string text;
  for (const auto& [bit, name] : names)
    if (*flags & bit) text += name;
  return textOf(text);
}

// Once per unit number: the unit comes again with every publication of the
// object's attributes, and the board's storage is small.
void logUnknownUnit(unsigned long unit) {
  static std::mutex loggedLock;
  static std::set<unsigned long> logged;
  {
    std::lock_guard<std::mutex> guard(loggedLock);
    if (!logged.insert(unit).second) return;
  }
  makeLog(emergency, "Unknown unit: " + std::to_string(unit));
}

AttributeText units(const PropertyValue& value) {
  const auto* unit = as<unsigned long>(value);
  if (!unit) return wrongType;
  if (*unit <= UINT32_MAX) {
    if (std::optional<std::string> text = unitTypeText(static_cast<uint32_t>(*unit))) return textOf(*text);
  }
  logUnknownUnit(*unit);
  return textOf(std::to_string(*unit));
}

AttributeText real(const PropertyValue& value) {
  const auto* v = as<float>(value);
  return v ? textOf(formatFixed(*v)) : wrongType;
}

AttributeText count(const PropertyValue& value) {
  const auto* v = as<unsigned long>(value);
  return v ? textOf(std::to_string(*v)) : wrongType;
}

struct AttributeRule {
  uint32_t property;
  const char* suffix;
  AttributeText (*format)(const PropertyValue&);
};

// Event_State and Reliability share their suffix.
constexpr AttributeRule attributeRules[] = {
    {frPropActiveText, "_active_text", plainText},
    {frPropDescription, "_description", plainText},
    {frPropEventState, "_event_state", eventState},
    {frPropHighLimit, "_high_limit", limit},
    {frPropInactiveText, "_inactive_text", plainText},
    {frPropLowLimit, "_low_limit", limit},
    {frPropObjectName, "_object_name", plainText},
    {frPropOutOfService, "_out_of_service", outOfService},
    {frPropPriorityArray, "_priority_array", priorityArray},
    {frPropReliability, "_event_state", reliability},
    {frPropRelinquishDefault, "_relinquish_default", relinquishDefault},
    {frPropStatusFlags, "_status_flags", statusFlags},
    {frPropUnits, "_unit", units},
    {frPropAdjustValue, "_adjust_value", real},
    {frPropCount, "_count", count},
    {frPropCountBeforeChange, "_count_before_change", count},
    {frPropScaleFactor, "_scale_factor", real},
};

const AttributeRule* ruleFor(uint32_t property) {
  for (const AttributeRule& rule : attributeRules)
    if (rule.property == property) return &rule;
  return nullptr;
}

}  // namespace

// A member already taken in this pass (Event_State and Reliability of one
// object) leaves the later property marked for the next pass, so neither
// text is lost. A value of a type its property cannot have is logged and
// its mark taken; it never holds up the other attributes.
nlohmann::json bacnetDevice::GetAttributeData() const {
  nlohmann::json attributes;
  try {
    for (const auto& [name, object] : mObjRef) {
      std::lock_guard<std::mutex> guard(object->mutexLock);
      for (const auto& property : object->propertyRef) {
        if (!property->valueChanged || std::holds_alternative<std::monostate>(property->value)) continue;
        const AttributeRule* rule = ruleFor(property->propertyID);
        if (rule == nullptr) continue;
        const std::string member = name + rule->suffix;
        if (attributes.is_object() && attributes.contains(member)) continue;
        const AttributeText text = rule->format(property->value);
        if (text.kind == AttributeText::text) attributes[member] = text.value;
        if (text.kind == AttributeText::wrongType)
          makeLog(emergency, "GetAttributeData() BACnet dev: " + std::to_string(instance) + " -> property " +
                                 std::to_string(property->propertyID) + " of object " + name +
                                 " holds a value of an unexpected type; it is not published");
        property->valueChanged = false;
      }
    }
  } catch (const std::exception& e) {
    makeLog(emergency, "GetAttributeData() BACnet dev: " + std::to_string(instance) + " -> " + e.what());
    return nullptr;
  }
  return attributes;
}
