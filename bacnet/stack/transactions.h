#pragma once

#include <stdint.h>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

// Client transactions: device bindings (instance to address, through
// Who-Is/I-Am), request slots indexed by invoke id, retries at the APDU
// timeout and the time-out report.
//
// A confirmed request goes like this, all under the work lock:
//   frSource* to;
//   int id = frOpenRequest(instance, service, vb, &to);   // or a negative frRc... code
//   if (id < 0) return id;
//   ... write the NPDU: frRSVP(buf, to, true), then the APDU with `id` ...
//   return SendConfirmedNPDU(to, buf, len, id) ?: id;     // frRcNoMemory: slot released
// The slot keeps the NPDU and sends it again when the APDU timeout runs out,
// up to the APDU retries (frApduTimeoutMs, frApduRetries: never "no timer",
// whatever di holds); then fraResponse(id, service, frErrTimeout) and the
// slot is free. Requests sent together must not retransmit together: each
// slot's retransmissions come later by a share of the APDU timeout of its
// own (lateByMs, 0 to a quarter, by invoke id) and its last
// attempt waits that much less, so the time-out still comes
// (retries + 1) x APDU timeout after the request was sent, counted from
// the first frWork after the frMain that follows it: the period a frWork is
// handed began before a request made between the passes. How many
// requests may be open at once follows the devices' answers
// (request_window.h). An answer (dispatch.h) completes it earlier: it must
// come from the address the request went to and carry its invoke id.
// A ReadProperty hands its value bag to the slot (GetClientInvokeID); the
// stack frees it with fruFree when the slot is released.

extern "C" {

struct frVbag;

// A remote device's binding: instance and address, and what the stack has
// learnt of the device's answers (transactions.cpp) and of the Who-Is sent
// for it while pending (whois.cpp). Its times are on the step clock
// (clocks.h).
struct frBACnetdevice {
  dword devinst;  // frFreeDevice: free slot
  frSource src;   // slen frBindingPending: binding pending, waiting for its I-Am
  word vendorid;
  word open;          // requests open to the device
  octet answered;     // 1 once the device answered a request since it was bound
  octet silence;      // back-offs since its last answer; 0 while it answers
  octet whoisCount;   // Who-Is sent for it while pending, without an I-Am
  octet wanted;       // a request asked for it since its last Who-Is
  dword answers;         // answers since it took its slot (wraps: only compared for a change)
  frStepDeadline retryAt;      // a silent device gets no request before this (silence > 0)
  frStepDeadline whoisAt;      // a pending binding gets no Who-Is before this
  frStepDeadline staleAt;      // frStaleBindingMs after the last request for it: a pending slot may then be reused
  frStepDeadline silentSince;  // when the request that began its silence was sent (silence > 0)
};

// The binding table holds frMaxDevices devices; a device beyond them cannot
// be asked for (frRcNoBinding). A pending binding no request wanted for
// frStaleBindingMs gives its slot to a new device.
enum : unsigned { frMaxDevices = 1024, frMaxRequests = 256 };
enum : word { frNotBound = 0xFFFF, frTableFull = 0xFFFE };
enum : octet { frBindingPending = 255 };
enum : dword { frFreeDevice = 0xFFFFFFFFu };
enum : octet { reqFree = 0, reqInProcess = 1 };
enum : octet { vbsIdle = 0, vbsPending = 1, vbsComplete = 2 };
enum : dword { frStaleBindingMs = 600000 };

// The APDU timeout and retries the gateway's Device takes (a WriteProperty of
// APDU_Timeout or Number_Of_APDU_Retries, the settings file): the timeout in
// milliseconds, the retries a count.
enum : dword { frShortestApduTimeoutMs = 3000, frLongestApduTimeoutMs = 30000, frMostApduRetries = 10 };

// The APDU timeout, segment timeout and retries the stack counts with, read
// from di every time and held to that range: 0 in di (a settings file
// without them) would mean "no timer", and a request to a device that never
// answers would stay open for ever; a timeout of days would hold a request
// as long; 255 retries would hold a request for hours. The
// segment timeout takes the APDU timeout's range. The request timers, the
// segment timers and the foreign-device registration's wait all read these.
dword frApduTimeoutMs(void);
dword frApduSegmentTimeoutMs(void);
byte frApduRetries(void);

// What a device that does not answer may cost. Until it has answered once it
// holds at most frQuietOpenLimit requests at a time. A request that times out
// with no answer of the device since it was sent starts a back-off: none
// during the wait, then one request at a time; the wait doubles from
// frFirstBackoffMs with every such probe that times out, up to
// frLongestBackoffMs. All devices
// that have not answered hold at most frQuietRequests invoke ids together, so
// devices that answer always find one. An answer ends the back-off.
// The application hears once when a back-off begins (fraDeviceSilent) and
// once when it ends (fraDeviceAnswers).
enum : unsigned { frQuietOpenLimit = 4, frQuietRequests = frMaxRequests / 4 };
enum : dword { frFirstBackoffMs = 5000, frLongestBackoffMs = 120000 };

struct frRequest {
  frVbag* vb;        // the caller's value bag (ReadProperty), owned until release
  // When the attempt sent last times out; not running once the request is
  // answered.
  frStepDeadline attemptEndsAt;
  octet* npdu;       // the NPDU kept for retries (in tbuf or block); null: none
  word nlen;
  void* block;       // a block from fruMalloc holding the NPDU, owned by the slot
  frSource src;      // where the request went
  word retry;
  word binding;      // devlist index of the device, frNotBound for an explicit address
  frStepDeadline openedAt;  // when the request was claimed
  dword openedInPass;  // frProcessingPasses when the request was claimed
  dword answersAtOpen;  // the device's answers when the request was claimed
  octet status;
  octet service;
  octet quiet;       // counted among the requests of devices that have not answered
  octet windowed;    // counted in the window on requests in flight (request_window.h)
  word cutsAtOpen;   // the window's cut count when the request opened
  dword lateByMs;    // how much later than the APDU timeout its retransmissions come
  byte tbuf[64];     // the slot's own buffer: 2 spare octets, then up to 62
};

extern frBACnetdevice devlist[frMaxDevices];
// Slots at and past devlistUsed have held no device since the last reset:
// scans of the table stop there (an I-Am walks only the devices configured).
extern word devlistUsed;
extern frRequest requests[frMaxRequests];
extern word nextInvokeID;
// frMain passes since start-up: a request claimed since the last one is not
// charged the period the next frWork is handed (frRequestTimers).
extern dword frProcessingPasses;
// `first` doubled `times` times, at most `longest`: the waits of a back-off.
dword frDoubledWait(dword first, octet times, dword longest);
// Open requests of devices that have not answered (the quiet field of the slots).
extern word quietRequests;

void frRequestsReset(void);
void frBindingsReset(void);

// The devlist index of a bound device, or frNotBound; a device not bound yet
// is entered as pending and a Who-Is scheduled when it is due (whois.h);
// frTableFull when it is not in the table and no slot is free or stale.
word SearchForDevice(dword device);

// Claims the next free slot from nextInvokeID on, in rotation: in process,
// its attempt ending frApduTimeoutMs() + lateByMs from now, retry 0.
// Returns the invoke id, or -1 when all frMaxRequests are in use.
int GetClientInvokeID(octet svc, frVbag* vb);

// Keeps a copy of the NPDU in the slot and sends it to src (a broadcast when
// src has no MAC address), data expecting reply. 0, or frRcNoMemory after
// releasing the slot when a long NPDU cannot be kept.
int SendConfirmedNPDU(frSource* src, const octet* npdu, word nlen, word id);
// The same taking over `block` (from fruMalloc, holding the NPDU at npdu).
int SendConfirmedBlock(frSource* src, void* block, octet* npdu, word nlen, word id);

// The request's attempt ends frApduTimeoutMs() from now: the peer takes
// part in the transaction (a segment of it acknowledged or received).
void RefreshClientTimer(word id);
// Releases a slot, its NPDU block and its value bag; ids outside 0..255 are ignored.
void FreeClientInvokeID(int id);

// The common first steps of a confirmed request: frRcInitiationDisabled while
// Device Communication Control disables initiation, frRcNotBound (and a
// Who-Is scheduled) while the device is not bound, frRcNoBinding when the
// binding table is full, frRcBackingOff while a device that does not answer
// must wait (see frQuietOpenLimit), frRcNoInvokeID when frMaxRequests
// requests are open or, for a device that answers, the window on requests in
// flight is full (request_window.h); else the claimed invoke id, with *dest
// the binding's address record, counted with the device.
int frOpenRequest(dword device, octet svc, frVbag* vb, frSource** dest);

// Enters a binding by hand: true when the instance is already there.
bool frcDefineDevice(frBACnetdevice* dp);

// The slot of invoke id `id` when it is in process and its request went to
// the address `from` came from; else null. A match is an answer of the
// device: its back-off ends.
frRequest* frMatchRequest(octet id, const frSource* from);

// Ends a request: the application is told the error word (0 for success),
// a value bag still waiting gets it (and is complete), the slot is released.
void frEndRequest(octet id, dword error);

// A value bag's request is over: complete, holding `error` when not 0.
void frCompleteValueBag(frVbag* vb, dword error);

// The timer step of frWork, after it moved the clocks on by `actualperiod`:
// every attempt that has ended is sent again, or its request times out.
// A request claimed since the last frMain is not charged `actualperiod`,
// which began before it: its deadline moves on with the clock.
void frRequestTimers(byte actualperiod);

// Whether any request slot is in process (awaiting its answer or a retry).
bool frRequestsOpen(void);
}
