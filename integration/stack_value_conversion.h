#pragma once

#include <optional>

#include "bacnet/stack/value_types.h"
#include "integration/object_property_value.h"

// The values the stack decodes for the result callbacks (frVbag) as the
// typed values of a result (objectPropertyValStruct). The type follows the
// datatype the value arrived with, the property and where it came from:
//
//   datatype                      read answers               COV notifications
//   Boolean, Unsigned,            unsigned long              unsigned long
//     Enumerated, Object id
//   Integer                       long                       long
//   Real                          float                      float
//   Double                        double                     double
//   Character String              string (UTF-8)             -
//   Bit String                    Status_Flags: unsigned     unsigned char, the
//                                 char, the first octet;     first octet
//                                 Protocol_Services_
//                                 Supported: OctetSequence
//                                 of all its octets; else -
//   Date, Time                    frDate, frTime             frDate, frTime
//   Date-time                     frDateTime                 -
//   any other                     -                          -
//
// An array is never taken for a single value. Read whole, the Priority_Array
// of Real, Enumerated or Unsigned elements (binary and multi-state objects)
// becomes a PriorityArray of its first 16 elements, a Null (all ones) as NaN,
// further elements dropped; State_Text in a read answer becomes StateTexts;
// any other array is not kept. One element read by its index is kept as a
// value of its datatype would be (a Null of the Priority_Array not at all).

enum class ValueSource { readAnswer, covNotification };

// The typed value, or nothing for a value that is not kept. `value` must not
// hold an error (adtError).
std::optional<PropertyValue> toPropertyValue(const frVbag& value, dword objid, dword propid, dword aindex,
                                             ValueSource source);

// Adds one decoded value of property `propid` to `entry`. An error held in
// the container (adtError) sets the entry's errorCode in a read answer (a
// later one replaces an earlier one) and is kept as an int under the
// property in a COV notification; a value goes under the property unless
// the property already has one (the first stays); a value not kept leaves
// no key.
void addStackValue(objectPropertyValStruct& entry, dword objid, dword propid, dword aindex, const frVbag& value,
                   ValueSource source);
