#pragma once

#include <stdint.h>

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/fr.h"
#include "bacnet/stack/fr_types.h"

// The stack frame: start-up, the two passes the gateway's main loop calls
// every cycle, and the error words every layer returns.
//
// The stack has no threads. frWork (timers, the datagrams waiting received)
// and frMain (every queued packet through the network layer and handled) each take
// the work lock for their whole pass; every other entry point is called by a
// thread that already holds it, and every callback runs inside that hold.
// frStartup1 alone runs without it, before any other thread uses the stack.
//
// Error word: BACnet error class in the upper 16 bits, code in the lower 16;
// 0 is success. Class frClassReject carries a reject reason, frClassAbort an
// abort reason.
// Confirmed client requests return an invoke id (0..255) or one of the
// negative frRc... codes.

extern "C" {

enum : int {
  frRcNotBound = -1,           // device address not yet known; a Who-Is is scheduled
  frRcNoMemory = -2,
  // No invoke id for the request now: frMaxRequests requests are open, or,
  // for a device that has answered, the window on requests in flight is full
  // (request_window.h: frWindowLargest at most, the other frQuietRequests ids
  // kept for devices that have not answered yet; fewer while requests go
  // unanswered). Ask again once a request has ended.
  frRcNoInvokeID = -11,
  frRcNoTSM = -13,             // no free segmentation machine
  frRcInitiationDisabled = -19,  // Device Communication Control
  frRcTooLarge = -21,
  frRcBackingOff = -23,        // the device has not answered: its request waits (transactions.h)
  frRcNoBinding = -24,         // the binding table is full: the device cannot be asked for
};

enum : dword {
  frErrUnknownObject = 0x1001Fu,
  frErrUnsupportedObjectType = 0x10024u,
  frErrReadAccessDenied = 0x2001Bu,
  frErrUnknownProperty = 0x20020u,
  // frErrValueOutOfRange (0x20025): codec_errors.h
  frErrWriteAccessDenied = 0x20028u,
  frErrCharacterSetNotSupported = 0x20029u,
  frErrInvalidArrayIndex = 0x2002Au,
  frErrNotAnArray = 0x20032u,
  frErrPasswordFailure = 0x4001Au,
  frErrServiceDenied = 0x5001Du,
  frErrTimeout = 0x7001Eu,
  frErrRejectParameterOutOfRange = 0x7FFE0006u,
  frErrAbortBufferOverflow = 0x7FFF0001u,
  frErrAbortInvalidApdu = 0x7FFF0002u,
};

enum : word { frClassReject = 0x7FFE, frClassAbort = 0x7FFF };

// The stack's port: BACnet/IP only.
enum : byte { frPortBIP = 0 };

// Set by frShutdown; both passes do nothing while it is set.
extern bool stackShutdown;
// When the next one-second tick comes, on the step clock: a second after
// the last one was due, so the milliseconds a pass comes late count towards
// the next.
extern frStepDeadline secondTickAt;

// Clears every table (request slots, bindings, segmentation machines,
// queues, Device Communication Control, the Who-Is schedule), builds the
// packet pool, asks the application for the device information and opens
// port 0. True when the port opened; when it did not, the stack runs anyway
// and BACnet/IP keeps trying to open it (bip.h).
bool frStartup1(byte port);
// The same without a port choice; does not clear the shutdown flag.
bool frStartup(void);
// Closes the port and clears the same tables as start-up: nothing of the
// run is kept for a later start.
void frShutdown(void);

// Timer and receive pass; `actualperiod` is the time in milliseconds since
// the previous call (at most 255: the main loop hands a longer cycle over in
// several calls). It first moves both of the stack's clocks on by it
// (clocks.h); every timer of the pass then reads the moved clocks.
void frWork(byte actualperiod);
// Counts `ms` milliseconds that passed beyond what frWork was handed: a
// stall of the process (stopped, a VM paused, a board starved), which the
// main loop hands to the timers waiting on a peer's answer as one short step
// only. It moves only the world clock, which the timers kept against the
// outside world count (clocks.h): what fell due during the stall happens
// once, at the next frWork.
void frCountStallMs(uint64_t ms);
// Processing pass.
void frMain(void);
// Whether the stack has work that runs on its timers: a packet queued, a
// client request awaiting its answer, or a segmentation machine in use.
// While it has none the main loop may wait longer between passes. Takes
// the work lock.
bool frPending(void);

// Asks the application for the device information again.
void frDevInfoIsChanged(void);

word frGetErrorClass(int error);
word frGetErrorCode(int error);
int frMakefrError(word eclass, word ecode);

// Size of a frString block: the 8-octet header and the text.
dword fruStringLen(frString* fs, bool align);

// Steps 1 to 4 of start-up without opening the port: the tables cleared,
// the pool built, the device information taken. Tests drive the passes after
// it through the receive seam of bip.h.
void frResetTables(void);
}
