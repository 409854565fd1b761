#pragma once

#include <stdint.h>

#include "bacnet/stack/fr_types.h"

extern "C" {

// A date as the value decoders hold it: year minus 1900; 255 is unspecified.
struct frDate {
  byte year;
  byte month;
  byte day;
  byte dow;
};

struct frTime {
  byte hour;
  byte minute;
  byte second;
  byte hundredths;
};

struct frDateTime {
  frDate date;
  frTime time;
};

// The primitive value container: request state, AppDatatypes code, write
// priority, ownership flag (1 when `pd` points to a block that the value
// owns), element count, octet or bit count, and the 8-octet value or pointer.
struct frPVbag {
  byte status;
  byte pdtype;
  byte priority;
  byte freeit;
  word narray;
  word len;
  union {
    dword uval;
    int32_t sval;
    float fval;
    double dval;
    void* vval;
    byte bval[8];
    frDateTime dttval;
    frTime tval;
    frDate dtval;
    dword errval;
    void* vp;
    frString* sp;
    octet* bp;
  } pd;
};
static_assert(sizeof(frPVbag) == 16, "frPVbag is 16 octets");
}
