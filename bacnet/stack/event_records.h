#pragma once

#include "bacnet/stack/record_types.h"

// Records of the event-related datatypes: the event parameters of an event
// enrollment (adtEventParameter), fault parameters (adtFaultParam), and
// event-log records (adtEventLogRecord), whose notification datum carries
// the parameters of an event notification. Conventions as in
// record_types.h: every block a record points to is owned as its flag says,
// or, where it has no flag, whenever the pointer is set.
//
// A property state (the values of a change-of-state list and of a
// fault-state list) is one dword: the context tag number of its choice in
// the upper 8 bits, the value in the lower 24.

extern "C" {

enum eventnotificationtypes {
  entypeCOB = 0,    // change of bitstring
  entypeCOS = 1,    // change of state
  entypeCOV = 2,    // change of value
  entypeCF = 3,     // command failure
  entypeFL = 4,     // floating limit
  entypeOOR = 5,    // out of range
  entypeCET = 6,    // complex event type
  entypeCOLS = 8,   // change of life safety
  entypeEX = 9,     // extended
  entypeBR = 10,    // buffer ready
  entypeUR = 11,    // unsigned range
  entypeAE = 13,    // access event
  entypeDOOR = 14,  // double out of range
  entypeSOOR = 15,  // signed out of range
  entypeUOOR = 16,  // unsigned out of range
  entypeCOCS = 17,  // change of character string
  entypeCOSF = 18,  // change of status flags
  entypeCOR = 19,   // change of reliability
  entypeCFX = 30,   // a command failure whose values are shed levels
};

enum notifytype { ntAlarm = 0, ntEvent = 1, ntAck_notification = 2 };

enum faulttype {
  ftNone = 0,
  ftFault_characterstring = 1,
  ftFault_extended = 2,
  ftFault_life_safety = 3,
  ftFault_state = 4,
  ftFault_status_flags = 5,
};

// The event parameters of one event type, `etype`, in the member of that
// type. Status flags and other flag sets: first flag in the top bit.
struct frEventParameter {
  byte etype;
  byte pad[3];
  union {
    struct {
      dword timedelay;
      frPVbag bitmask;  // a Bit String
      byte freeit;      // `bs` is owned
      byte pad;
      word nbs;
      frPVbag* bs;  // the list of bit strings
    } COB;
    struct {
      dword timedelay;
      byte freeit;
      byte pad;
      word ns;
      dword* ls;  // property states
    } COS;
    struct {
      dword timedelay;
      byte crtype;  // 0 bitmask, 1 referenced-property increment
      byte pad[3];
      frPVbag covcrit;  // a Bit String, or a Real increment
    } COV;
    struct {
      dword timedelay;
      frDeviceObjPropRef fb;  // the feedback property
    } CF;
    struct {
      dword timedelay;
      frDeviceObjPropRef sp;  // the setpoint reference
      float lowlim;
      float hilim;
      float db;
    } FL;
    struct {
      dword timedelay;
      float lowlim;
      float hilim;
      float db;
    } OOR;
    struct {
      word threshold;
      word pad;
      dword previousnotcount;
    } BR, BRx;
    struct {
      dword timedelay;
      word nlsav;
      word nav;
      byte freeit[2];  // `lsav`, `av` owned
      word pad;
      dword* lsav;  // life-safety alarm values
      dword* av;    // alarm values
      frDeviceObjPropRef pr;  // the mode property
    } COLS;
    struct {
      dword vendorid;
      dword extendedEventType;
      word nparams;
      bool freevb;
      byte pad;
      frPVbag* params;
    } EX;
    struct {
      dword timeDelay;
      dword lowLimit;
      dword highLimit;
    } UR;
    struct {
      bool freelae;
      byte pad;
      word nae;
      dword* lae;  // access events
      frDeviceObjPropRef atf;  // the access-event time reference
    } AE;
    struct {
      dword timedelay;
      double lowlim;
      double hilim;
      double db;
    } DOOR;
    struct {
      dword timedelay;
      int32_t lowlim;
      int32_t hilim;
      dword db;
    } SOOR;
    struct {
      dword timedelay;
      dword lowlim;
      dword hilim;
      dword db;
    } UOOR;
    struct {
      dword timedelay;
      word ncs;
      bool freesp;
      byte pad;
      frString* sp;  // `ncs` strings one after the other, each header and text
    } COCS;
    struct {
      dword timedelay;
      byte selected_flags;  // four flag bits
    } COSF;
  } epu;
};

struct frFaultParameterEx {
  word vendorid;
  word extendedFaultType;
  bool freeit;  // `params` is owned
  byte spare;
  word nparams;
  frPVbag* params;
};

// The list of a fault type sits in `param` (`nparams` entries, owned when
// `freeit` is set): strings one after the other (characterstring), the
// Enumerated fault values (life safety), property states (state), or one
// frFaultParameterEx (extended). `ref` is the mode property (life safety) or
// the status-flags property (status flags).
struct frFaultParameter {
  byte faulttype;
  bool freeit;
  byte nparams;
  byte pad;
  union {
    void* vp;
    octet* bp;
    frString* sp;
    dword* fs;
    frFaultParameterEx* fx;
  } param;
  frDeviceObjPropRef ref;
};

// The fixed parameters of an event notification. `initdeviceinst` is the
// initiating device's 32-bit object identifier. `eventtype` is the full
// event type as sent, except that a command failure whose values are shed
// levels is entypeCFX, so that it names the member of the notification
// parameters. `confirmed` is not filled by the decoder.
struct frEventNotification {
  dword processid;
  dword initdeviceinst;
  dword objid;
  dword notificationclass;
  frTimeStamp timestamp;
  word eventtype;
  word fromstate;
  word tostate;
  byte notifytype;
  byte confirmed;
  byte priority;
  byte alarmackrequired;
};

// The parameters of an event notification, in the member of its event type.
// StatusFlags: the four status flags, first in the top bit.
union frNotificationParameters {
  struct {
    word usedbits;
    octet bitstring[14];
    byte StatusFlags;
  } COB;
  struct {
    dword newstate;
    word propertystates;  // the choice (context tag number) of the new state
    byte StatusFlags;
    byte pad;
  } COS;
  struct {
    word usedbits;
    octet changedbitstring[14];
    float changedvalue;
    byte valueorbits;  // 0 bits, 1 value
    byte StatusFlags;
  } COV;
  struct {
    dword commandvalue;
    dword feedback;
    byte StatusFlags;
    byte commandtag;   // the application tag of each value:
    byte feedbacktag;  // adtUnsigned or adtEnumerated
    byte pad;
  } CF;
  struct {
    frShedLevel commandvalue;
    frShedLevel feedback;
    byte StatusFlags;
    byte pad;
  } CFX;
  struct {
    float refvalue;
    float setpointvalue;
    float errorlimit;
    byte StatusFlags;
    byte pad;
  } FL;
  struct {
    float exceedingvalue;
    float deadband;
    float exceededlimit;
    byte StatusFlags;
    byte pad;
  } OOR;
  struct {
    word numberpvs;
    frPrimitivePropVal* propval;
  } CET;
  struct {
    dword newstate;
    dword newmode;
    dword opexpected;
    byte StatusFlags;
    byte pad;
  } COLS;
  struct {
    frDeviceObjPropRef buffprop;
    dword prevnotification;
    dword currnotification;
  } BR;
  struct {
    dword vendorid;
    dword extendedEventType;
    word nparams;
    bool freevb;
    byte pad;
    frPVbag* vb;
  } EX;
  struct {
    dword exceedingValue;
    dword exceedingLimit;
    byte statusFlags;
    byte pad;
  } UR;
  struct {
    double exceedingvalue;
    double deadband;
    double exceededlimit;
    byte StatusFlags;
    byte pad;
  } DOOR;
  struct {
    int32_t exceedingvalue;
    int32_t deadband;  // an Unsigned on the wire
    int32_t exceededlimit;
    byte StatusFlags;
    byte pad;
  } SOOR;
  struct {
    dword exceedingvalue;
    dword deadband;
    dword exceededlimit;
    byte StatusFlags;
    byte pad;
  } UOOR;
  struct {
    bool freecv;
    frString* cv;  // the changed value
    bool freeav;
    frString* av;  // the alarm value
    byte StatusFlags;
    byte pad;
  } COCS;
  struct {
    bool freevb;
    byte sf;
    byte pad[2];
    void* vb;
  } COSF;
  struct {
    dword reliability;
    dword npropvals;
    frPrimitivePropVal propval[4];
    byte StatusFlags;
    byte pad[3];
  } COR;
};

// A notification kept in an event log: `em` is the message text (null when
// there was none), owned when `freestring` is set.
struct frEventLogNotificationDatum {
  bool freestring;
  byte spare[3];
  frEventNotification en;
  frNotificationParameters ep;
  frString* em;
};

// datumtype: 0 log status, 1 notification, 2 time change.
struct frEventLogRecord {
  frDateTime timestamp;
  byte datumtype;
  bool freenotification;
  union {
    byte logstatus;
    float timechange;
    frEventLogNotificationDatum* notification;
  } datum;
};

static_assert(sizeof(frEventNotification) == 40 && sizeof(frShedLevel) == 8);
}
