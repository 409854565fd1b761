#pragma once

#include <stddef.h>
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

// A process-identifier selection, held inline in a container: `dtype` 0 for
// Null, 2 for an Unsigned `value`.
struct frProcessIdSelection {
  dword dtype;
  dword value;
};

// The primitive value container: request state, AppDatatypes code, write
// priority, ownership flag (1 when `pd` points to a block that the value
// owns), element count, octet or bit count, and the 8-octet value or pointer.
// The element of any-primitive arrays and the value part of records that
// carry one primitive.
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

// The value container of every property value that crosses the stack: the
// fields of frPVbag, in the same order and widths, with the members of the
// arrays and inline constructed values added to the union. `status` and
// `priority` belong to the request machinery; the coders never touch them.
struct frVbag {
  byte status;    // request state (vbsIdle, vbsPending, vbsComplete: transactions.h)
  byte pdtype;    // an AppDatatypes code; adtError (datatype_table.h) when `pd` holds an error word
  byte priority;  // write priority of a WriteProperty
  byte freeit;    // 1 when `pd` points to a block from fruMalloc that the value owns
  word narray;    // elements of an array, list or constructed value; 0 for a scalar
  word len;       // octets of an Octet String, bits of a Bit String, else 0
  union {
    dword uval;  // Unsigned, Enumerated, Boolean, Object Identifier
    int32_t sval;
    float fval;
    double dval;
    void* vval;
    byte bval[8];  // a Bit String of up to 8 octets
    frDateTime dttval;
    frTime tval;
    frDate dtval;
    frDate dtrval[2];  // a date range: start, end
    frProcessIdSelection pi;
    dword errval;
    void* vp;
    frString* sp;  // one string, or strings one after the other in an array
    octet* bp;
    dword* dp;      // 32-bit elements; 0xFFFFFFFF a Null of a priority array
    float* fp;      // Real elements; the bit pattern 0xFFFFFFFF a Null
    frPVbag* pv;    // any-primitive elements
  } pd;
};
static_assert(sizeof(frVbag) == 16, "frVbag is 16 octets");
static_assert(sizeof(frVbag) == sizeof(frPVbag) && offsetof(frVbag, pd) == offsetof(frPVbag, pd),
              "frVbag and frPVbag share their layout");

// A property value and what it belongs to: the unit of ReadPropertyMultiple
// requests and results and of COV notification values. `arrayindex` is
// 0xFFFFFFFF when there is none.
struct frObjPropVal {
  dword objid;
  dword propid;
  dword arrayindex;
  frVbag value;
};

struct frPropVal {
  dword propid;
  dword arrayindex;
  frVbag value;
};

// The element of read-access results.
struct frPrimitivePropVal {
  dword propid;
  dword arrayindex;
  frPVbag value;
};

// Octets held apart from a container; the coders do not use it.
struct frOctetString {
  dword count;
  octet* op;
};
}
