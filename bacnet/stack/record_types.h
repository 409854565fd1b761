#pragma once

#include "bacnet/stack/value_types.h"

// Records of the constructed datatypes, as the value decoder holds them in
// the block a container points to (property_values.h) and the value encoder
// reads them. Object identifiers are the 32-bit encoded identifier;
// 0xFFFFFFFF marks an absent optional array index, device or object
// identifier. A record that carries one primitive holds it in a frPVbag,
// whose block it owns when `freeit` is 1; every other block a record points
// to is owned as its flag says (or, where a record has no flag, whenever the
// pointer is set). The event-related records are in event_records.h.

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

// listelement: the reference's number in its list, from 1.
struct frObjPropRef {
  dword objid;
  dword propid;
  dword arrayindex;
  dword listelement;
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

// One object's results; `pv` is owned when `freepv` is 1. A property whose
// access failed has `pdtype` adtError and the error word (class << 16 | code).
struct frReadAccessResult {
  dword objid;
  word freepv;
  word nprops;
  frPrimitivePropVal* pv;
};

struct frPropertyAccessResult {
  dword objid;
  dword propid;
  dword arrayindex;
  dword deviceid;
  frPVbag accessresult;
};

struct frVTSession {
  byte localsession;
  byte remotesession;
  frAddress addr;
};

struct frSessionKey {
  octet key[8];
  frAddress peeraddr;
};

// type: 0 time, 1 sequence number, 2 date-time. A time alone has its date
// fields 255.
struct frTimeStamp {
  byte type;
  byte resv;
  word sequence;
  frTime time;
  frDate date;
};

// type: 0 date, 1 date range, 2 week-n-day (month, week of month, day of week).
struct frCalendarEntry {
  byte type;
  byte weekNday[3];
  frDate startDate;
  frDate endDate;
};

struct frTimeValue {
  frTime time;
  frPVbag value;
};

// One day of a weekly schedule; `tvarray` is owned when set.
struct frTimeValueArray {
  dword narray;
  frTimeValue* tvarray;
};

// ptype: 0 a calendar entry, 1 a calendar object's identifier. `timevalue` is
// owned when set.
struct frSpecialEvent {
  byte priority;
  byte ptype;
  byte spare[2];
  union {
    frCalendarEntry cal;
    dword objectid;
  } period;
  dword nvalues;
  frTimeValue* timevalue;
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

// The recipient process of a COV subscription and the property it watches;
// `increment` is there when `hasincrement` is 1.
struct frCOVSubscription {
  frRecipientAddr recip;
  dword procid;
  frObjPropRef propref;
  byte issue;
  byte hasincrement;
  byte pad[2];
  dword timeremaining;
  float increment;
};

// Whether the optional target level, ramp rate, step increment, fade time
// and priority are present is kept in the include flags.
struct frLightingCommand {
  bool includetl;
  bool includerr;
  bool includesi;
  bool includeft;
  bool includepr;
  byte priority;
  byte pad[2];
  dword operation;
  float targetlevel;
  float ramprate;
  float stepincr;
  dword fadetime;
};

// A channel value: a primitive (held as in a frPVbag: `pdtype`, `freeit`,
// `len`, `pd`) or a lighting command (`pdtype` adtLightingCommand, `pd.lc`
// its own block).
struct frChannelValue {
  byte pdtype;
  byte freeit;
  word len;
  bool inhibitdelay;
  byte pad[3];
  union {
    dword uval;
    int32_t sval;
    float fval;
    double dval;
    byte bval[8];
    frDateTime dttval;
    frTime tval;
    frDate dtval;
    void* vp;
    frString* sp;
    octet* bp;
    frLightingCommand* lc;
  } pd;
};

// datumtype: the choice of the log datum, 0 log status to 9 time change (8
// a failure, held as `pdtype` adtError and the error word); status: the four
// status flags, first in the top bit, 255 when absent.
struct frLogRecord {
  frDateTime timestamp;
  byte datumtype;
  byte status;
  byte pad[2];
  frPVbag datum;
};

// datumtype: 0 Boolean, 1 Real, 2 Enumerated, 3 Unsigned, 4 Signed, 5 Bit
// String (`usedbits` bits in `bval`), 6 Null, 7 a failure (the error word).
struct frLogMultipleDatum {
  byte datumtype;
  byte usedbits;
  byte pad[2];
  union {
    dword uval;
    int32_t sval;
    float fval;
    byte bval[4];
  } datum;
};

// logtype: 0 log status (3 bits in `logstatus`), 1 log data (`ndatum`
// datums at `ld`, owned when `freedatum` is 1), 2 time change.
struct frLogMultipleData {
  byte logtype;
  byte logstatus;
  byte ndatum;
  byte freedatum;
  frLogMultipleDatum* ld;
  float timechange;
};

struct frLogMultipleRecord {
  frDateTime timestamp;
  frLogMultipleData logdata;
};

enum class frAccumulatorStatus : dword { normal = 0, starting = 1, recovered = 2, abnormal = 3, failed = 4 };

struct frAccumulatorRecord {
  frDateTime timestamp;
  dword presentValue;
  dword accumulatedValue;
  dword accumulatorStatus;  // a frAccumulatorStatus
};

// dtype: 3 integer, 4 real.
struct frScale {
  byte dtype;
  byte pad[3];
  int32_t intVal;
  float fVal;
};

struct frPrescale {
  dword multiplier;
  dword moduloDivide;
};

// dtype: 0 percent, 1 level (both in uVal), 2 amount (fVal).
struct frShedLevel {
  byte dtype;
  byte pad[3];
  union {
    dword uVal;
    float fVal;
  } val;
};

struct frPolicy {
  frDeviceObjRef credentialdatainput;
  dword index;
};

struct frAuthenticationPolicy {
  bool freepolicy;
  bool enforced;
  word npolicy;
  frPolicy* policy;
  dword timeout;
};

// An absent time range or location has all its identifiers 0xFFFFFFFF.
struct frAccessRule {
  dword timerangespecifier;
  frDeviceObjPropRef timerange;
  dword locationspecifier;
  frDeviceObjRef location;
  bool enable;
  byte pad[3];
};

struct frAssignedAccessRights {
  frDeviceObjRef assignedaccessrights;
  bool enable;
  byte pad[3];
};

// `value` is an Octet String.
struct frAuthenticationFactor {
  dword formattype;
  dword formatclass;
  frPVbag value;
};

struct frCredentialAuthenticationFactor {
  dword disable;
  frAuthenticationFactor authenticationfactor;
};

// An absent vendor identifier or vendor format is 0xFFFFFFFF.
struct frAuthenticationFactorFormat {
  dword formattype;
  dword vendorid;
  dword vendorformat;
};

struct frNetworkSecurityPolicy {
  byte portid;
  byte pad[3];
  dword securitylevel;
};

struct frKeyIdentifier {
  byte algorithm;
  byte keyid;
};

// `keyid` holds `nkids` key identifiers, owned when `freekid` is 1.
struct frSecurityKeySet {
  byte nkids;
  byte keyrevision;
  byte freekid;
  byte pad;
  frDateTime activationtime;
  frDateTime expirationtime;
  frKeyIdentifier* keyid;
};

struct frPortPermission {
  byte portid;
  bool enabled;
  byte pad[2];
};

// Declared, not used by the coders.
struct frRecipientProcess {
  dword objectid;
  frAddress addr;
  dword processid;
};

// Declared for their datatype codes, which the datatype table never yields.
struct frAlarmSummary {
  dword objid;
  dword eventstate;
  byte transitionsacked;
  byte pad[3];
};

struct frEventSummary {
  dword objid;
  byte eventpriorities[3];
  byte pad;
  frTimeStamp timestamp[3];
  byte eventstate;
  byte transitionsacked;
  byte transitionbits;
  byte notifytype;
  byte resv;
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
static_assert(sizeof(frObjPropRef) == 16 && sizeof(frTimeStamp) == 12 && sizeof(frVTSession) == 14);
static_assert(sizeof(frCOVSubscription) == 48 && sizeof(frLightingCommand) == 28);
static_assert(sizeof(frChannelValue) == 16 && sizeof(frLogRecord) == 32 && sizeof(frLogMultipleDatum) == 8);
static_assert(sizeof(frAccumulatorRecord) == 20 && sizeof(frScale) == 12 && sizeof(frShedLevel) == 8);
static_assert(sizeof(frAccessRule) == 36 && sizeof(frAuthenticationFactorFormat) == 12);
static_assert(sizeof(frPortPermission) == 4 && sizeof(frNetworkSecurityPolicy) == 8);
}
