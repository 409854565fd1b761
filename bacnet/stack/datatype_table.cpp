#include "bacnet/stack/datatype_table.h"

#include <array>
#include <initializer_list>

namespace {

struct Datatype {
  octet type = adtNoValue;
  bool array = false;
};

// Properties whose datatype is the same for every object type.
struct PropertyGroup {
  octet type;
  bool array;
  std::initializer_list<word> properties;
};

constexpr bool S = false;  // scalar
constexpr bool A = true;   // BACnetARRAY

constexpr PropertyGroup kFixed[] = {
    {adtBoolean, S, {9, 13, 24, 47, 51, 81, 99, 133, 144, 193, 205, 271, 282, 287, 291, 292, 295,
                     298, 308, 329, 344, 353, 354, 357, 360, 365, 373, 386}},
    {adtBoolean, A, {169, 172}},
    {adtUnsigned, S, {10,  11,  15,  17,  33,  42,  63,  64,  66,  67,  73,  74,  88,  89,  98,
                      113, 118, 120, 124, 126, 128, 134, 137, 139, 140, 141, 145, 146, 147, 148,
                      153, 155, 162, 167, 173, 177, 178, 180, 182, 186, 190, 191, 195, 204, 213,
                      219, 227, 229, 230, 232, 244, 253, 255, 273, 274, 283, 285, 289, 290, 294,
                      297, 301, 309, 322, 323, 326, 328, 333, 334, 335, 337, 339, 340, 341, 348,
                      349, 356, 366, 369, 374, 377, 381, 480}},
    {adtUnsigned, A, {221, 305, 336, 367, 368}},
    {adtInteger, S, {119, 267, 319}},
    {adtReal, S, {14, 21, 26, 34, 49, 61, 68, 93, 108, 125, 127, 135, 136, 151, 156, 188, 215, 375,
                  376, 379, 382, 383, 384}},
    {adtCharString, S, {4, 12, 28, 29, 31, 43, 44, 46, 48, 58, 70, 77, 91, 121, 168, 207, 222, 310,
                        311, 317, 372}},
    {adtCharString, A, {3, 110, 210, 220, 259, 343, 346, 351, 352}},
    {adtBitString, S, {0, 1, 35, 52, 96, 97, 111, 342, 347}},
    {adtEnumerated, S, {6,   20,  27,  36,  37,  41,  50,  72,  79,  82,  84,  90,  92,  94,  100, 103,
                        107, 112, 117, 158, 160, 161, 163, 164, 196, 197, 208, 226, 231, 233, 235, 247,
                        260, 261, 263, 264, 275, 296, 300, 306, 307, 318, 327, 338, 359, 370, 378, 385}},
    {adtEnumerated, A, {122, 166, 175, 234, 245, 251, 272, 303, 364, 371}},
    {adtDate, S, {56}},
    {adtTime, S, {57}},
    {adtObjectID, S, {75, 183}},
    {adtAnyPrimitive, S, {174}},
    {adtObjectList, A, {76, 154, 209}},
    {adtAddressBinding, S, {331}},
    {adtAddressBinding, A, {30, 170, 171}},
    {adtRecipientAddr, S, {101}},
    {adtRecipientAddr, A, {116, 202, 206, 350}},
    {adtCalendarEntry, A, {23}},
    {adtObjPropRef, S, {19, 60, 181, 355}},
    {adtVTSession, A, {5}},
    {adtDestination, A, {102}},
    {adtSessionKey, A, {55}},
    {adtReadAccessSpec, A, {53}},
    {adtDailySchedule, A, {123}},
    {adtSpecialEvent, A, {38}},
    {adtDeviceObjectReference, S, {249, 252, 262, 276, 277, 279, 320, 321}},
    {adtDeviceObjectReference, A, {159, 165, 211, 228, 246, 265, 266, 268, 269, 286}},
    {adtDeviceObjectPropertyReference, A, {54, 345}},
    {adtDateRange, S, {32}},
    {adtDateTime, S, {16, 71, 114, 115, 129, 138, 142, 143, 149, 150, 179, 192, 254, 270, 278, 280,
                      281}},
    {adtTimeStamp, S, {157, 203, 250}},
    {adtTimeStamp, A, {130}},
    {adtSetpointReference, A, {109}},
    {adtEventParameter, S, {83}},
    {adtCOVSubscription, A, {152}},
    {adtAccumulatorRecord, S, {184}},
    {adtScale, S, {187}},
    {adtPreScale, S, {185}},
    {adtShedLevel, S, {212, 214, 218}},
    {adtAuthenticationPolicy, A, {258}},
    {adtAccessRule, A, {288, 302}},
    {adtAssignedAccessRights, A, {256}},
    {adtAuthenticationFactor, S, {248}},
    {adtAuthenticationFactorFormat, A, {304}},
    {adtCredentialAuthenticationFactor, A, {257}},
    {adtNetworkSecurityPolicy, A, {332}},
    {adtSecurityKeySet, A, {330}},
    {adtFaultParam, S, {358}},
    {adtProcessIdSelection, S, {361}},
    {adtEventNotificationSubscription, A, {362}},
    {adtPortPermission, A, {363}},
    {adtLightingCommand, S, {380}},
};

// Object types for which a property has another datatype than its default.
struct ObjectGroup {
  octet type;
  bool array;
  std::initializer_list<word> objectTypes;
};

struct DependentProperty {
  word property;
  Datatype fallback;
  std::initializer_list<ObjectGroup> byObject;
};

constexpr Datatype kNone{adtNoValue, S};
constexpr Datatype kNoneArray{adtNoValue, A};
constexpr Datatype kRealScalar{adtReal, S};

constexpr DependentProperty kDependent[] = {
    {2, kNone, {{adtAction, A, {7}}, {adtEnumerated, S, {12}}}},
    {7, kNone,
     {{adtUnsigned, A, {13, 19}},
      {adtEnumerated, A, {21, 22, 30, 36}},
      {adtBitString, A, {39}},
      {adtCharString, A, {40}}}},
    {22, kRealScalar, {{adtUnsigned, S, {45, 48}}, {adtDouble, S, {46}}}},
    {25, kRealScalar, {{adtUnsigned, S, {45, 48}}, {adtDouble, S, {46}}}},
    {39, kNone,
     {{adtUnsigned, A, {13, 19}}, {adtEnumerated, A, {21, 22, 30, 36}}, {adtCharString, A, {40}}}},
    {40, kNone, {{adtEnumerated, S, {4}}, {adtUnsigned, S, {14}}}},
    {45, kRealScalar, {{adtUnsigned, S, {23, 48}}, {adtInteger, S, {45}}, {adtDouble, S, {46}}}},
    {59, kRealScalar, {{adtUnsigned, S, {23, 48}}, {adtInteger, S, {45}}, {adtDouble, S, {46}}}},
    {65, kRealScalar, {{adtUnsigned, S, {23, 48}}, {adtInteger, S, {45}}, {adtDouble, S, {46}}}},
    {69, kRealScalar, {{adtUnsigned, S, {48}}, {adtInteger, S, {45}}, {adtDouble, S, {46}}}},
    {78, {adtDeviceObjectPropertyReference, S}, {{adtDeviceObjectPropertyReference, A, {27}}}},
    {85, kNone,
     {{adtReal, S, {0, 1, 2, 12, 24, 54}},
      {adtEnumerated, S, {3, 4, 5, 21, 22, 28, 30}},
      {adtUnsigned, S, {7, 13, 14, 19, 23, 48}},
      {adtBoolean, S, {6}},
      {adtReadAccessResult, A, {11}},
      {adtAnyPrimitive, S, {17}},
      {adtPropertyAccessResult, A, {26}},
      {adtAuthenticationFactor, S, {37}},
      {adtBitString, S, {39}},
      {adtCharString, S, {40}},
      {adtDate, S, {41, 42}},
      {adtDateTime, S, {43, 44}},
      {adtInteger, S, {45}},
      {adtDouble, S, {46}},
      {adtOctetString, S, {47}},
      {adtTime, S, {49, 50}},
      {adtObjectID, S, {52}},
      {adtChannelValue, S, {53}}}},
    {86, {adtUnsigned, S}, {{adtUnsigned, A, {15}}}},
    {87, kNoneArray,
     {{adtReal, A, {1, 2, 54}},
      {adtEnumerated, A, {4, 5, 30}},
      {adtUnsigned, A, {14, 19}},
      {adtAnyPrimitive, A, {39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50}}}},
    {104, kNone,
     {{adtReal, S, {1, 2, 54}},
      {adtEnumerated, S, {4, 5, 30}},
      {adtUnsigned, S, {14, 19, 48}},
      {adtBitString, S, {39}},
      {adtCharString, S, {40}},
      {adtDate, S, {41, 42}},
      {adtDateTime, S, {43, 44}},
      {adtInteger, S, {45}},
      {adtDouble, S, {46}},
      {adtOctetString, S, {47}},
      {adtTime, S, {49, 50}}}},
    {106, kRealScalar, {{adtUnsigned, S, {48}}, {adtInteger, S, {45}}, {adtDouble, S, {46}}}},
    {131, kNoneArray,
     {{adtLogRecord, A, {20}}, {adtEventLogRecord, A, {25}}, {adtLogMultipleRecord, A, {27}}}},
    {132, {adtDeviceObjectPropertyReference, S}, {{adtDeviceObjectPropertyReference, A, {27}}}},
    {176, kRealScalar, {{adtInteger, S, {36}}}},
    {189, {adtDateTime, S}, {{adtTimeStamp, S, {37}}}},
};

constexpr unsigned kPropertyCount = 481;  // identifiers 0 to 480
constexpr unsigned kObjectTypeCount = 64;  // object types 0 to 63
constexpr unsigned kDependentCount = sizeof kDependent / sizeof kDependent[0];
constexpr octet kNotDependent = 0xFF;

struct PropertyEntry {
  Datatype datatype;
  octet dependent = kNotDependent;  // index into kDependent
};

using ByObjectType = std::array<Datatype, kObjectTypeCount>;

// Direct-index tables, built from the groups above at compile time.
constexpr auto kByProperty = [] {
  std::array<PropertyEntry, kPropertyCount> t{};
  for (const PropertyGroup& g : kFixed)
    for (word p : g.properties) t[p].datatype = {g.type, g.array};
  for (unsigned i = 0; i < kDependentCount; ++i) t[kDependent[i].property].dependent = (octet)i;
  return t;
}();

constexpr auto kByObject = [] {
  std::array<ByObjectType, kDependentCount> t{};
  for (unsigned i = 0; i < kDependentCount; ++i) {
    t[i].fill(kDependent[i].fallback);
    for (const ObjectGroup& g : kDependent[i].byObject)
      for (word o : g.objectTypes) t[i][o] = {g.type, g.array};
  }
  return t;
}();

// BACnetLIST properties by object type.
struct ListGroup {
  std::initializer_list<word> objectTypes;
  std::initializer_list<word> properties;
};

constexpr ListGroup kLists[] = {
    {{6}, {23}},
    {{7}, {2}},
    {{8}, {5, 30, 116, 122, 152, 170, 171, 202, 206}},
    {{11}, {53, 85}},
    {{13, 14, 19}, {7, 39}},
    {{15}, {102}},
    {{17}, {54}},
    {{20, 25, 27}, {131}},
    {{21}, {7, 39, 159, 166, 175}},
    {{22}, {7, 39, 159, 165, 166, 175}},
    {{26}, {350}},
    {{30}, {7, 39, 234}},
    {{32}, {303}},
    {{33}, {245, 251, 272}},
    {{35}, {159, 265, 286}},
    {{36}, {7, 266, 268, 269}},
    {{38}, {336}},
    {{51}, {362}},
    {{52}, {364}},
};

bool listed(word objtype, dword propid) {
  for (const ListGroup& g : kLists)
    for (word o : g.objectTypes)
      if (o == objtype)
        for (word p : g.properties)
          if (p == propid) return true;
  return false;
}

}  // namespace

extern "C" {

octet AnyDatatype(word objtype, dword propid, bool* isarray) {
  *isarray = false;
  if (propid >= kPropertyCount) return adtNoValue;
  const PropertyEntry& e = kByProperty[propid];
  Datatype d = e.datatype;
  if (e.dependent != kNotDependent)
    d = objtype < kObjectTypeCount ? kByObject[e.dependent][objtype] : kDependent[e.dependent].fallback;
  *isarray = d.array;
  return d.type;
}

bool IsBACnetList(word objtype, dword propid, byte* dt) {
  if (!listed(objtype, propid)) return false;
  bool isarray;
  *dt = AnyDatatype(objtype, propid, &isarray);
  return true;
}
}
