#pragma once

#include "bacnet/stack/value_types.h"

// Records of the constructed datatypes that list elements are held in.
// Object identifiers are the 32-bit encoded identifier; 0xFFFFFFFF marks an
// absent optional array index, device or object identifier.

extern "C" {

enum : unsigned { frMaxMacOctets = 8 };

struct frAddress {
  word network;
  word noctets;  // the MAC length as received; at most frMaxMacOctets are stored
  octet address[frMaxMacOctets];
};

struct frAddressBinding {
  dword deviceobjid;
  frAddress addr;
};

// type: 0 device, 1 address.
struct frRecipientAddr {
  byte type;
  byte spare[3];
  union {
    dword device;
    frAddress addr;
  } recipient;
};

struct frDeviceObjRef {
  dword deviceid;
  dword objid;
};

struct frDeviceObjPropRef {
  dword objid;
  dword propid;
  dword arrayindex;
  dword deviceid;
};

struct frPropRef {
  dword propid;
  dword arrayindex;
};

struct frReadAccessSpec {
  dword objid;
  byte freeit;
  byte nprops;
  frPropRef* pid;
};

struct frSessionKey {
  octet key[8];
  frAddress peeraddr;
};

// type: 0 date, 1 date range, 2 week-n-day (month, week of month, day of week).
struct frCalendarEntry {
  byte type;
  byte weekNday[3];
  frDate startDate;
  frDate endDate;
};

// validdays: 7 bits, transitions: 3 bits, first bit in the top bit.
struct frDestination {
  byte validdays;
  byte transitions;
  byte issueconfnotifications;
  byte spare;
  dword processID;
  frTime fromtime;
  frTime totime;
  frRecipientAddr recipaddr;
};

struct frAction {
  dword deviceid;
  dword objid;
  dword propid;
  dword arrayindex;
  frPVbag value;
  byte priority;
  byte quitonfailure;
  byte writesuccessful;
  byte pad;
  dword postdelay;
};

struct frActionList {
  word nactions;
  byte freeit;
  byte pad;
  frAction* actions;
};

struct frEventNotificationSubscription {
  frRecipientAddr recip;
  dword processID;
  dword timeRemaining;
  bool issueConfirmed;
  byte pad[3];
};

static_assert(sizeof(frAddressBinding) == 16 && sizeof(frRecipientAddr) == 16);
static_assert(sizeof(frCalendarEntry) == 12 && sizeof(frDestination) == 32);
static_assert(sizeof(frSessionKey) == 20 && sizeof(frEventNotificationSubscription) == 28);
}
