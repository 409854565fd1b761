/*
 * Looks up the application datatype and array flag of a BACnet property, which for some properties
 * depends on the object type, and tells whether a property is a BACnetLIST in a given object type.
 * Constexpr lambdas expand the flat word tables at compile time: kByProperty gets one entry per
 * identifier, and kByObject gets one row per object-dependent property, with 64 object-type slots
 * and a fallback. AnyDatatype reads the property entry and switches to that row when the entry
 * names one. IsBACnetList scans kLists at run time and takes the datatype from AnyDatatype.
 */
#include "bacnet/stack/datatype_table.h"

#include <array>

// The tables are flat lists of words in which a marker (a value with a high
// bit set; identifiers are far below) opens a group and the plain numbers
// that follow belong to it. They are read at compile time into direct-index
// arrays.

namespace {

constexpr bool S = false;  // scalar
constexpr bool A = true;   // BACnetARRAY

// A word with this bit opens a group, whether it is a datatype group from G or an object-type
// group from O; property identifiers and object types stay far below it.
constexpr word kGroupMark = 0x8000;
// Counts as a property opener only when kGroupMark is clear (see isProperty), so a G or O word is
// never mistaken for one.
constexpr word kPropertyMark = 0x4000;
// Sits just above the octet datatype in a group word, so a datatype code must fit in 8 bits for
// the flag to survive.
constexpr word kArrayBit = 0x0100;

// Opens a group of identifiers that share the datatype `type` and array flag.
constexpr word G(octet type, bool array) { return kGroupMark | (array ? kArrayBit : 0) | type; }
// Opens an object-dependent property; its first group is the default.
constexpr word P(word property) { return kPropertyMark | property; }
// Opens a group of object types; the property identifiers after it are lists.
constexpr word O(word objtype) { return kGroupMark | objtype; }

constexpr bool isGroup(word w) { return w & kGroupMark; }
constexpr bool isProperty(word w) { return (w & kPropertyMark) && !isGroup(w); }

// No default member initializers here or below: GCC 12 at -O1 and above
// emits some of them as zero in the constant tables.
struct Datatype {
  octet type;
  bool array;
};

// What every identifier gets when no table lists it, and what unlisted object types get unless a
// row's default says otherwise.
constexpr Datatype kUnknown{adtNoValue, false};

// Splits a group word back into its datatype (low 8 bits) and array flag (bit 8); for example
// G(adtBoolean, A) gives adtBoolean with array true.
constexpr Datatype datatypeOf(word group) {
  return {(octet)(group & 0xFF), (group & kArrayBit) != 0};
}

// Properties whose datatype is the same for every object type.
constexpr word kFixed[] = {
    G(adtBoolean, S),
        9, 13, 24, 47, 51, 81, 99, 133, 144, 193, 205, 271, 282, 287, 291, 292, 295, 298, 308, 329,
        344, 353, 354, 357, 360, 365, 373, 386,
    G(adtBoolean, A), 169, 172,
    G(adtUnsigned, S),
        10, 11, 15, 17, 33, 42, 63, 64, 66, 67, 73, 74, 88, 89, 98, 113, 118, 120, 124, 126, 128,
        134, 137, 139, 140, 141, 145, 146, 147, 148, 153, 155, 162, 167, 173, 177, 178, 180, 182,
        186, 190, 191, 195, 204, 213, 219, 227, 229, 230, 232, 244, 253, 255, 273, 274, 283, 285,
        289, 290, 294, 297, 301, 309, 322, 323, 326, 328, 333, 334, 335, 337, 339, 340, 341, 348,
        349, 356, 366, 369, 374, 377, 381, 480,
    G(adtUnsigned, A), 221, 305, 336, 367, 368,
    G(adtInteger, S), 119, 267, 319,
    G(adtReal, S),
        14, 21, 26, 34, 49, 61, 68, 93, 108, 125, 127, 135, 136, 151, 156, 188, 215, 375, 376, 379,
        382, 383, 384,
    G(adtCharString, S),
        4, 12, 28, 29, 31, 43, 44, 46, 48, 58, 70, 77, 91, 121, 168, 207, 222, 310, 311, 317, 372,
    G(adtCharString, A), 3, 110, 210, 220, 259, 343, 346, 351, 352,
    G(adtBitString, S), 0, 1, 35, 52, 96, 97, 111, 342, 347,
    G(adtEnumerated, S),
        6, 20, 27, 36, 37, 41, 50, 72, 79, 82, 84, 90, 92, 94, 100, 103, 107, 112, 117, 158, 160,
        161, 163, 164, 196, 197, 208, 226, 231, 233, 235, 247, 260, 261, 263, 264, 275, 296, 300,
        306, 307, 318, 327, 338, 359, 370, 378, 385,
    G(adtEnumerated, A), 122, 166, 175, 234, 245, 251, 272, 303, 364, 371,
    G(adtDate, S), 56,
    G(adtTime, S), 57,
    G(adtObjectID, S), 75, 183,
    G(adtAnyPrimitive, S), 174,
    G(adtObjectList, A), 76, 154, 209,
    G(adtAddressBinding, S), 331,
    G(adtAddressBinding, A), 30, 170, 171,
    G(adtRecipientAddr, S), 101,
    G(adtRecipientAddr, A), 116, 202, 206, 350,
    G(adtCalendarEntry, A), 23,
    G(adtObjPropRef, S), 19, 60, 181, 355,
    G(adtVTSession, A), 5,
    G(adtDestination, A), 102,
    G(adtSessionKey, A), 55,
    G(adtReadAccessSpec, A), 53,
    G(adtDailySchedule, A), 123,
    G(adtSpecialEvent, A), 38,
    G(adtDeviceObjectReference, S), 249, 252, 262, 276, 277, 279, 320, 321,
    G(adtDeviceObjectReference, A), 159, 165, 211, 228, 246, 265, 266, 268, 269, 286,
    G(adtDeviceObjectPropertyReference, A), 54, 345,
    G(adtDateRange, S), 32,
    G(adtDateTime, S),
        16, 71, 114, 115, 129, 138, 142, 143, 149, 150, 179, 192, 254, 270, 278, 280, 281,
    G(adtTimeStamp, S), 157, 203, 250,
    G(adtTimeStamp, A), 130,
    G(adtSetpointReference, A), 109,
    G(adtEventParameter, S), 83,
    G(adtCOVSubscription, A), 152,
    G(adtAccumulatorRecord, S), 184,
    G(adtScale, S), 187,
    G(adtPreScale, S), 185,
    G(adtShedLevel, S), 212, 214, 218,
    G(adtAuthenticationPolicy, A), 258,
    G(adtAccessRule, A), 288, 302,
    G(adtAssignedAccessRights, A), 256,
    G(adtAuthenticationFactor, S), 248,
    G(adtAuthenticationFactorFormat, A), 304,
    G(adtCredentialAuthenticationFactor, A), 257,
    G(adtNetworkSecurityPolicy, A), 332,
    G(adtSecurityKeySet, A), 330,
    G(adtFaultParam, S), 358,
    G(adtProcessIdSelection, S), 361,
    G(adtEventNotificationSubscription, A), 362,
    G(adtPortPermission, A), 363,
    G(adtLightingCommand, S), 380,
};

// Properties whose datatype depends on the object type: the default, then the
// object types that differ from it (object types above 63 take the default).
constexpr word kDependent[] = {
    P(2), G(adtNoValue, S),
      G(adtAction, A), 7,
      G(adtEnumerated, S), 12,
    P(7), G(adtNoValue, S),
      G(adtUnsigned, A), 13, 19,
      G(adtEnumerated, A), 21, 22, 30, 36,
      G(adtBitString, A), 39,
      G(adtCharString, A), 40,
    P(22), G(adtReal, S),
      G(adtUnsigned, S), 45, 48,
      G(adtDouble, S), 46,
    P(25), G(adtReal, S),
      G(adtUnsigned, S), 45, 48,
      G(adtDouble, S), 46,
    P(39), G(adtNoValue, S),
      G(adtUnsigned, A), 13, 19,
      G(adtEnumerated, A), 21, 22, 30, 36,
      G(adtCharString, A), 40,
    P(40), G(adtNoValue, S),
      G(adtEnumerated, S), 4,
      G(adtUnsigned, S), 14,
    P(45), G(adtReal, S),
      G(adtUnsigned, S), 23, 48,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
    P(59), G(adtReal, S),
      G(adtUnsigned, S), 23, 48,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
    P(65), G(adtReal, S),
      G(adtUnsigned, S), 23, 48,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
    P(69), G(adtReal, S),
      G(adtUnsigned, S), 48,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
    P(78), G(adtDeviceObjectPropertyReference, S),
      G(adtDeviceObjectPropertyReference, A), 27,
    P(85), G(adtNoValue, S),
      G(adtReal, S), 0, 1, 2, 12, 24, 54,
      G(adtEnumerated, S), 3, 4, 5, 21, 22, 28, 30,
      G(adtUnsigned, S), 7, 13, 14, 19, 23, 48,
      G(adtBoolean, S), 6,
      G(adtReadAccessResult, A), 11,
      G(adtAnyPrimitive, S), 17,
      G(adtPropertyAccessResult, A), 26,
      G(adtAuthenticationFactor, S), 37,
      G(adtBitString, S), 39,
      G(adtCharString, S), 40,
      G(adtDate, S), 41, 42,
      G(adtDateTime, S), 43, 44,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
      G(adtOctetString, S), 47,
      G(adtTime, S), 49, 50,
      G(adtObjectID, S), 52,
      G(adtChannelValue, S), 53,
    P(86), G(adtUnsigned, S),
      G(adtUnsigned, A), 15,
    P(87), G(adtNoValue, A),
      G(adtReal, A), 1, 2, 54,
      G(adtEnumerated, A), 4, 5, 30,
      G(adtUnsigned, A), 14, 19,
      G(adtAnyPrimitive, A), 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
    P(104), G(adtNoValue, S),
      G(adtReal, S), 1, 2, 54,
      G(adtEnumerated, S), 4, 5, 30,
      G(adtUnsigned, S), 14, 19, 48,
      G(adtBitString, S), 39,
      G(adtCharString, S), 40,
      G(adtDate, S), 41, 42,
      G(adtDateTime, S), 43, 44,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
      G(adtOctetString, S), 47,
      G(adtTime, S), 49, 50,
    P(106), G(adtReal, S),
      G(adtUnsigned, S), 48,
      G(adtInteger, S), 45,
      G(adtDouble, S), 46,
    P(131), G(adtNoValue, A),
      G(adtLogRecord, A), 20,
      G(adtEventLogRecord, A), 25,
      G(adtLogMultipleRecord, A), 27,
    P(132), G(adtDeviceObjectPropertyReference, S),
      G(adtDeviceObjectPropertyReference, A), 27,
    P(176), G(adtReal, S),
      G(adtInteger, S), 36,
    P(189), G(adtDateTime, S),
      G(adtTimeStamp, S), 37,
};

// kByProperty is indexed directly by identifier, so every number in kFixed and every P() number
// must be below this; 480 is the highest listed.
constexpr unsigned kPropertyCount = 481;  // identifiers 0 to 480
// Object types listed in kDependent index a 64-slot array, so they must stay below 64.
constexpr unsigned kObjectTypeCount = 64;  // object types 0 to 63
// Row numbers are stored in an octet; with 20 P() entries they stay well below this marker.
constexpr octet kNotDependent = 0xFF;

// Sizes kByObject by counting P() openers, in the same order in which kByProperty numbers its
// rows.
constexpr unsigned kDependentCount = [] {
  unsigned n = 0;
  for (word w : kDependent) n += isProperty(w);
  return n;
}();

struct PropertyEntry {
  Datatype datatype;
  octet dependent;  // row of kByObject, or kNotDependent
};

struct ByObjectType {
  Datatype fallback;
  std::array<Datatype, kObjectTypeCount> types;
};

// Every entry starts as unknown and not dependent. Walking kFixed, a group word sets the current
// datatype and each plain number after it takes that datatype; if a number appeared twice, the
// later group would win. Then each P() word in kDependent gets the next row number, so row i of
// kByObject belongs to the i-th P() entry.
constexpr auto kByProperty = [] {
  std::array<PropertyEntry, kPropertyCount> t{};
  t.fill(PropertyEntry{kUnknown, kNotDependent});
  Datatype current = kUnknown;
  for (word w : kFixed) {
    if (isGroup(w))
      current = datatypeOf(w);
    else
      t[w].datatype = current;
  }
  unsigned row = 0;
  for (word w : kDependent)
    if (isProperty(w)) t[w & ~kPropertyMark].dependent = (octet)row++;
  return t;
}();

constexpr auto kByObject = [] {
  std::array<ByObjectType, kDependentCount> t{};
  for (ByObjectType& row : t) {
    row.fallback = kUnknown;
    row.types.fill(kUnknown);
  }
  // Starts at -1 so that the first P() word makes it row 0, matching kByProperty's numbering.
  int row = -1;
  bool expectDefault = false;
  Datatype current = kUnknown;
  for (word w : kDependent) {
    if (isProperty(w)) {
      ++row;
      expectDefault = true;
    } else if (isGroup(w) && expectDefault) {
      t[row].fallback = datatypeOf(w);
      t[row].types.fill(t[row].fallback);
      expectDefault = false;
    } else if (isGroup(w)) {
      current = datatypeOf(w);
    } else {
      // A plain number here is an object type. For example, under P(22) objects 45 and 48 become
      // Unsigned and 46 becomes Double, so AnyDatatype(46, 22) gives adtDouble while
      // AnyDatatype(0, 22) gives adtReal.
      t[row].types[w] = current;
    }
  }
  return t;
}();

// BACnetLIST properties: object types, then the properties that are lists in
// each of them.
constexpr word kLists[] = {
    O(6), 23,
    O(7), 2,
    O(8), 5, 30, 116, 122, 152, 170, 171, 202, 206,
    O(11), 53, 85,
    O(13), O(14), O(19), 7, 39,
    O(15), 102,
    O(17), 54,
    O(20), O(25), O(27), 131,
    O(21), 7, 39, 159, 166, 175,
    O(22), 7, 39, 159, 165, 166, 175,
    O(26), 350,
    O(30), 7, 39, 234,
    O(32), 303,
    O(33), 245, 251, 272,
    O(35), 159, 265, 286,
    O(36), 7, 266, 268, 269,
    O(38), 336,
    O(51), 362,
    O(52), 364,
};

// Consecutive O() words form one set of object types, and the property numbers that follow belong
// to each of them. inObjects records that the previous word was an object marker, so only the
// first marker after a property number resets objectMatches. For example, listed(14, 39): O(13)
// resets it and does not match, O(14) matches, O(19) keeps it true, 7 does not match, and 39
// returns true. Each call scans the whole table.
bool listed(word objtype, dword propid) {
  bool objectMatches = false, inObjects = false;
  for (word w : kLists) {
    if (isGroup(w)) {
      if (!inObjects) objectMatches = false;
      inObjects = true;
      objectMatches = objectMatches || (w & ~kGroupMark) == objtype;
    } else {
      inObjects = false;
      if (objectMatches && w == propid) return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

// *isarray is set before the range check so that it is defined for identifiers past 480, which
// give adtNoValue. For a dependent property, object types below 64 read their slot and higher ones
// read the fallback. The array flag comes from the group, even for adtNoValue: property 87 in an
// unlisted object type gives adtNoValue with isarray true.
octet AnyDatatype(word objtype, dword propid, bool* isarray) {
  *isarray = false;
  if (propid >= kPropertyCount) return adtNoValue;
  const PropertyEntry& e = kByProperty[propid];
  Datatype d = e.datatype;
  if (e.dependent != kNotDependent) {
    const ByObjectType& row = kByObject[e.dependent];
    d = objtype < kObjectTypeCount ? row.types[objtype] : row.fallback;
  }
  *isarray = d.array;
  return d.type;
}

// Leaves *dt untouched and returns false when the pair is not listed; otherwise the array flag is
// dropped. For example, object type 8 with property 30 sets *dt to adtAddressBinding.
bool IsBACnetList(word objtype, dword propid, byte* dt) {
  if (!listed(objtype, propid)) return false;
  bool isarray;
  *dt = AnyDatatype(objtype, propid, &isarray);
  return true;
}
}
