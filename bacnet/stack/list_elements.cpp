/*
 * Decides whether two list elements of one application datatype are equal. CompareListElements
 * finds the datatype in kComparers, reports the size of one element through dtsize and calls that
 * entry's comparer on the two untyped pointers. Each comparer casts with `as` and compares in one
 * of two ways: field by field through the helpers for addresses, recipients, dates and times, or
 * by memcmp of the whole struct. A datatype missing from the table yields size 0 and false.
 */
#include <string.h>

#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/record_types.h"

namespace {

// An address is one field: network number, octet count, then that many
// address octets, of which at most frMaxMacOctets are held.
bool sameAddress(const frAddress& a, const frAddress& b) {
  // Network and octet count must both match first, so network 5 with 6 octets never equals network
  // 5 with 4 octets, whatever the octets are.
  if (a.network != b.network || a.noctets != b.noctets) return false;
  // The count is capped at frMaxMacOctets, so only octets that are actually held get compared, and
  // two addresses that would differ only beyond that cap compare equal.
  unsigned n = a.noctets < (unsigned)frMaxMacOctets ? a.noctets : (unsigned)frMaxMacOctets;
  return memcmp(a.address, b.address, n) == 0;
}

// Type 0 compares device identifiers and type 1 compares addresses; any other type is unequal,
// even to an identical copy of itself.
bool sameRecipient(const frRecipientAddr& a, const frRecipientAddr& b) {
  if (a.type != b.type) return false;
  if (a.type == 0) return a.recipient.device == b.recipient.device;
  if (a.type == 1) return sameAddress(a.recipient.addr, b.recipient.addr);
  return false;
}

// Only month, day, year and day of week are compared, not the raw bytes.
bool sameDate(const frDate& a, const frDate& b) {
  return a.month == b.month && a.day == b.day && a.year == b.year && a.dow == b.dow;
}

// memcmp over the whole frTime means every byte, padding included, must match.
bool sameTime(const frTime& a, const frTime& b) { return memcmp(&a, &b, sizeof a) == 0; }

// The pointer must really address a T; nothing checks it.
template <typename T>
const T& as(const void* p) {
  return *static_cast<const T*>(p);
}

// Unsigned and enumerated elements are both held as a dword, so one comparer serves both.
bool sameDword(const void* a, const void* b) { return as<dword>(a) == as<dword>(b); }

bool sameAddressBinding(const void* pa, const void* pb) {
  auto& a = as<frAddressBinding>(pa);
  auto& b = as<frAddressBinding>(pb);
  return a.deviceobjid == b.deviceobjid && sameAddress(a.addr, b.addr);
}

bool sameRecipientAddr(const void* a, const void* b) {
  return sameRecipient(as<frRecipientAddr>(a), as<frRecipientAddr>(b));
}

// Type 0 compares the date, type 1 the start and end of a range, and type 2 the week-and-day
// octets; any other type is unequal. For example, two ranges with the same start but different
// ends are unequal.
bool sameCalendarEntry(const void* pa, const void* pb) {
  auto& a = as<frCalendarEntry>(pa);
  auto& b = as<frCalendarEntry>(pb);
  if (a.type != b.type) return false;
  switch (a.type) {
    case 0: return sameDate(a.startDate, b.startDate);
    case 1: return sameDate(a.startDate, b.startDate) && sameDate(a.endDate, b.endDate);
    case 2: return memcmp(a.weekNday, b.weekNday, sizeof a.weekNday) == 0;
    default: return false;
  }
}

// Valid days are not compared.
bool sameDestination(const void* pa, const void* pb) {
  auto& a = as<frDestination>(pa);
  auto& b = as<frDestination>(pb);
  return a.transitions == b.transitions && a.issueconfnotifications == b.issueconfnotifications &&
         a.processID == b.processID && sameTime(a.fromtime, b.fromtime) &&
         sameTime(a.totime, b.totime) && sameRecipient(a.recipaddr, b.recipaddr);
}

// Both the full key octets and the peer address must match.
bool sameSessionKey(const void* pa, const void* pb) {
  auto& a = as<frSessionKey>(pa);
  auto& b = as<frSessionKey>(pb);
  return memcmp(a.key, b.key, sizeof a.key) == 0 && sameAddress(a.peeraddr, b.peeraddr);
}

// Properties are compared in order. For example, {present-value, status-flags} and {status-flags,
// present-value} are unequal. An empty list is equal without touching `pid`, and a null `pid` with
// a nonzero count is unequal.
bool sameReadAccessSpec(const void* pa, const void* pb) {
  auto& a = as<frReadAccessSpec>(pa);
  auto& b = as<frReadAccessSpec>(pb);
  if (a.objid != b.objid || a.nprops != b.nprops) return false;
  if (a.nprops == 0) return true;
  if (!a.pid || !b.pid) return false;
  for (unsigned i = 0; i < a.nprops; ++i)
    if (a.pid[i].propid != b.pid[i].propid || a.pid[i].arrayindex != b.pid[i].arrayindex) return false;
  return true;
}

// Whole-struct memcmp, so padding bytes count as well.
bool sameDeviceObjRef(const void* a, const void* b) { return memcmp(a, b, sizeof(frDeviceObjRef)) == 0; }

bool sameDeviceObjPropRef(const void* a, const void* b) {
  return memcmp(a, b, sizeof(frDeviceObjPropRef)) == 0;
}

// The action's value is compared through its `pdtype` and the `uval` member of `pd` only.
bool sameAction(const frAction& a, const frAction& b) {
  return a.deviceid == b.deviceid && a.objid == b.objid && a.propid == b.propid &&
         a.arrayindex == b.arrayindex && a.priority == b.priority &&
         a.quitonfailure == b.quitonfailure && a.postdelay == b.postdelay &&
         a.writesuccessful == b.writesuccessful && a.value.pdtype == b.value.pdtype &&
         a.value.pd.uval == b.value.pd.uval;
}

// An adtAction element is a whole action list, matched action by action in order once the counts
// agree.
bool sameActionList(const void* pa, const void* pb) {
  auto& a = as<frActionList>(pa);
  auto& b = as<frActionList>(pb);
  if (a.nactions != b.nactions) return false;
  if (a.nactions == 0) return true;
  if (!a.actions || !b.actions) return false;
  for (unsigned i = 0; i < a.nactions; ++i)
    if (!sameAction(a.actions[i], b.actions[i])) return false;
  return true;
}

// timeRemaining is part of the match, so the same recipient and process with a different remaining
// time is a different element.
bool sameEventSubscription(const void* pa, const void* pb) {
  auto& a = as<frEventNotificationSubscription>(pa);
  auto& b = as<frEventNotificationSubscription>(pb);
  return a.processID == b.processID && a.timeRemaining == b.timeRemaining &&
         a.issueConfirmed == b.issueConfirmed && sameRecipient(a.recip, b.recip);
}

// One row per datatype: the size of one element and the function that compares two of them.
struct Comparer {
  byte datatype;
  word size;
  bool (*same)(const void*, const void*);
};

// adtAction is sized as frActionList, not as a single action.
const Comparer kComparers[] = {
    {adtUnsigned, sizeof(dword), sameDword},
    {adtEnumerated, sizeof(dword), sameDword},
    {adtAddressBinding, sizeof(frAddressBinding), sameAddressBinding},
    {adtRecipientAddr, sizeof(frRecipientAddr), sameRecipientAddr},
    {adtCalendarEntry, sizeof(frCalendarEntry), sameCalendarEntry},
    {adtDestination, sizeof(frDestination), sameDestination},
    {adtSessionKey, sizeof(frSessionKey), sameSessionKey},
    {adtReadAccessSpec, sizeof(frReadAccessSpec), sameReadAccessSpec},
    {adtDeviceObjectReference, sizeof(frDeviceObjRef), sameDeviceObjRef},
    {adtDeviceObjectPropertyReference, sizeof(frDeviceObjPropRef), sameDeviceObjPropRef},
    {adtAction, sizeof(frActionList), sameActionList},
    {adtEventNotificationSubscription, sizeof(frEventNotificationSubscription), sameEventSubscription},
};

}  // namespace

extern "C" {

// The first row whose datatype matches decides; dtsize is written on every path.
bool CompareListElements(const void* vp1, const void* vp2, byte dt, word* dtsize) {
  for (const Comparer& c : kComparers) {
    if (c.datatype != dt) continue;
    *dtsize = c.size;
    return c.same(vp1, vp2);
  }
  *dtsize = 0;
  // Size 0 lets a caller tell an unknown datatype apart from a known but unequal element.
  return false;
}
}
