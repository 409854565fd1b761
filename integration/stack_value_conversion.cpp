/*
 * Turns the stack's decoded value containers into typed PropertyValues. toPropertyValue first asks
 * the datatype table whether the property is an array. Arrays go to arrayValue or elementValue
 * according to the index. Scalars go to the first scalarRules row that matches the datatype, whose
 * converter depends on whether the value came in a read answer or a COV notification.
 * addStackValue wraps this, routes stack errors separately and inserts results into the entry's
 * propertyResult map.
 */
#include "integration/stack_value_conversion.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/stack_text.h"

namespace {

using Converted = std::optional<PropertyValue>;
using Convert = Converted (*)(const frVbag&, dword propid);

// A Null element in a decoded array arrives as these four octets, all ones.
constexpr dword nullElement = 0xFFFFFFFFu;
// This is the bit pattern of a quiet NaN, which marks slots that have no value.
constexpr dword quietNaN = 0x7FC00000u;

// freeit selects between the pointer bp and the inline octets bval.
const octet* bitOctets(const frVbag& v) { return v.freeit ? v.pd.bp : v.pd.bval; }

Converted asUnsigned(const frVbag& v, dword) { return static_cast<unsigned long>(v.pd.uval); }
Converted asSigned(const frVbag& v, dword) { return static_cast<long>(v.pd.sval); }
Converted asReal(const frVbag& v, dword) { return v.pd.fval; }
Converted asDouble(const frVbag& v, dword) { return v.pd.dval; }
Converted asDate(const frVbag& v, dword) { return v.pd.dtval; }
Converted asTime(const frVbag& v, dword) { return v.pd.tval; }
Converted asDateTime(const frVbag& v, dword) { return v.pd.dttval; }
Converted asText(const frVbag& v, dword) { return v.pd.sp ? stackStringToUtf8(v.pd.sp) : std::string(); }

Converted firstBitOctet(const frVbag& v, dword) {
  const octet* bits = bitOctets(v);
  // An empty bit string or a missing buffer reads as 0.
  return static_cast<unsigned char>(v.len > 0 && bits ? bits[0] : 0);
}

Converted readBitString(const frVbag& v, dword propid) {
  if (propid == frPropStatusFlags) return firstBitOctet(v, propid);
  if (propid != frPropProtocolServicesSupported) return std::nullopt;
  const octet* bits = bitOctets(v);
  if (!bits) return OctetSequence{};
  // len counts bits and is rounded up to whole octets: 24 bits take 3 octets, 25 take 4.
  return OctetSequence(bits, bits + (v.len + 7) / 8);
}

struct ScalarRule {
  byte datatype;
  Convert readAnswer;       // null: not kept
  Convert covNotification;  // null: not kept
};

// A nullptr converter makes toPropertyValue return nothing for that datatype and source.
constexpr ScalarRule scalarRules[] = {
    {adtBoolean, asUnsigned, asUnsigned},  {adtUnsigned, asUnsigned, asUnsigned},
    {adtEnumerated, asUnsigned, asUnsigned}, {adtObjectID, asUnsigned, asUnsigned},
    {adtInteger, asSigned, asSigned},      {adtReal, asReal, asReal},
    {adtDouble, asDouble, asDouble},       {adtCharString, asText, nullptr},
    {adtBitString, readBitString, firstBitOctet}, {adtDate, asDate, asDate},
    {adtTime, asTime, asTime},             {adtDateTime, asDateTime, nullptr},
};

// Slot i is priority i + 1; a relinquished priority (a Null, all ones) is NaN.
PriorityArray priorityArray(const frVbag& v) {
  PriorityArray slots;
  // Slots beyond narray stay NaN, and so do Null elements.
  slots.fill(std::bit_cast<float>(quietNaN));
  const size_t n = v.pd.vp ? std::min<size_t>(v.narray, slots.size()) : 0;
  for (size_t i = 0; i < n; ++i) {
    dword element;
    // Elements are four octets each and are read with memcpy rather than through a dword pointer.
    std::memcpy(&element, static_cast<const octet*>(v.pd.vp) + i * sizeof element, sizeof element);
    if (element == nullElement) continue;
    // A Real keeps its bits, while an Enumerated or Unsigned 3 becomes 3.0f.
    slots[i] = v.pdtype == adtReal ? std::bit_cast<float>(element) : static_cast<float>(element);
  }
  return slots;
}

// The strings lie one after the other, each an 8-octet header and its text.
StateTexts stateTexts(const frVbag& v) {
  StateTexts texts;
  const octet* at = static_cast<const octet*>(v.pd.vp);
  for (word i = 0; at && i < v.narray; ++i) {
    frString header;
    std::memcpy(&header, at, sizeof header);
    texts.push_back(stackStringToUtf8(header, at + sizeof header));
    // Each step moves past the header and its len text octets to the next header.
    at += sizeof header + header.len;
  }
  return texts;
}

Converted arrayValue(const frVbag& v, dword propid, ValueSource source) {
  const bool numeric = v.pdtype == adtReal || v.pdtype == adtEnumerated || v.pdtype == adtUnsigned;
  if (propid == frPropPriorityArray && numeric) return priorityArray(v);
  if (propid == frPropStateText && v.pdtype == adtCharString && source == ValueSource::readAnswer)
    return stateTexts(v);
  return std::nullopt;
}

// One element read by its index arrives as an array of one: it is kept as
// the value of its datatype would be, a Null (relinquished) not at all.
Converted elementValue(const frVbag& v, dword propid, ValueSource source) {
  if (v.narray != 1 || !v.pd.vp) return std::nullopt;
  // With narray 1, stateTexts yields exactly one text.
  if (v.pdtype == adtCharString) return source == ValueSource::readAnswer ? Converted(stateTexts(v)[0]) : std::nullopt;
  if (v.pdtype == adtBoolean) return static_cast<unsigned long>(*v.pd.bp);
  dword element;
  std::memcpy(&element, v.pd.vp, sizeof element);
  if (element == nullElement && propid == frPropPriorityArray) return std::nullopt;
  if (v.pdtype == adtReal) return std::bit_cast<float>(element);
  if (v.pdtype == adtUnsigned || v.pdtype == adtEnumerated || v.pdtype == adtObjectID)
    return static_cast<unsigned long>(element);
  return std::nullopt;
}

// Whether the container holds an array: the table says the property is one
// and it was not read at index 0 (which answers the element count).
bool holdsArray(dword objid, dword propid, dword aindex) {
  bool isarray = false;
  // The table's return value is unused; only the isarray flag it sets matters.
  AnyDatatype(frObjectType(objid), propid, &isarray);
  return isarray && aindex != 0;
}

}  // namespace

std::optional<PropertyValue> toPropertyValue(const frVbag& value, dword objid, dword propid, dword aindex,
                                             ValueSource source) {
  if (holdsArray(objid, propid, aindex))
    return aindex == frNoArrayIndex ? arrayValue(value, propid, source) : elementValue(value, propid, source);
  for (const ScalarRule& rule : scalarRules) {
    if (rule.datatype != value.pdtype) continue;
    const Convert convert = source == ValueSource::readAnswer ? rule.readAnswer : rule.covNotification;
    // The first row with a matching datatype decides.
    return convert ? convert(value, propid) : std::nullopt;
  }
  return std::nullopt;
}

void addStackValue(objectPropertyValStruct& entry, dword objid, dword propid, dword aindex, const frVbag& value,
                   ValueSource source) {
  if (value.pdtype == adtError) {
    // errorCode is overwritten, so the last error of a read answer wins.
    if (source == ValueSource::readAnswer)
      entry.errorCode = static_cast<int32_t>(value.pd.errval);
    else
      entry.propertyResult.emplace(propid, static_cast<int>(value.pd.errval));
    return;
  }
  // emplace leaves an existing key untouched, so the first value for a property stays.
  if (std::optional<PropertyValue> typed = toPropertyValue(value, objid, propid, aindex, source))
    entry.propertyResult.emplace(propid, std::move(*typed));
}
