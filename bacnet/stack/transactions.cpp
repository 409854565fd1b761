#include "bacnet/stack/transactions.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/request_window.h"
#include "bacnet/stack/value_types.h"
#include "bacnet/stack/whois.h"

namespace {

constexpr word shortNPDU = sizeof(frRequest{}.tbuf) - 2;

void transmit(frRequest& r) {
  if (!r.npdu) return;
  macTransmit(r.src.port, r.src.slen ? r.src.sadr : nullptr, r.nlen, r.npdu, 1);
}

bool sameAddress(const frSource& sent, const frSource& from) {
  if (sent.port != from.port) return false;
  // A request sent as a broadcast may be answered from any address.
  if (sent.slen && (sent.slen != from.slen || memcmp(sent.sadr, from.sadr, sent.slen) != 0)) return false;
  if (sent.snet != from.snet) return false;
  return !sent.snet || (sent.srlen == from.srlen && memcmp(sent.sradr, from.sradr, sent.srlen) == 0);
}

bool isStale(const frBACnetdevice& d) {
  return d.src.slen == frBindingPending && d.open == 0 && frStepReached(d.staleAt);
}

// A request wants the pending device: a Who-Is goes out when it is due.
void wantWhoIs(frBACnetdevice& d) {
  d.wanted = 1;
  d.staleAt = frStepAfterMs(frStaleBindingMs);
  if (frStepReached(d.whoisAt)) frScheduleWhoIs();
}

// 0 when the device may have one more request open now, else frRcBackingOff.
int admission(const frBACnetdevice& d) {
  if (d.answered && !d.silence) return 0;
  if (d.silence && (!frStepReached(d.retryAt) || d.open > 0)) return frRcBackingOff;
  if (d.open >= frQuietOpenLimit || quietRequests >= frQuietRequests) return frRcBackingOff;
  return 0;
}

void heard(frBACnetdevice& d) {
  if (d.silence) fraDeviceAnswers(&d, frStepSinceMs(d.silentSince));
  d.answered = 1;
  d.silence = 0;
  ++d.answers;
}

// A request of the device timed out. Requests sent before the back-off
// began do not lengthen it: only the one probe after each wait does.
void backOff(frBACnetdevice& d, const frRequest& r) {
  // An answer to another request since this one was sent: the device is
  // there. Counted, not timed: the last answer may be any age.
  if (d.answered && d.answers != r.answersAtOpen) return;
  if (d.silence && (!r.quiet || !frStepReached(d.retryAt))) return;
  d.retryAt = frStepAfterMs(frDoubledWait(frFirstBackoffMs, d.silence, frLongestBackoffMs));
  const bool begins = !d.silence;
  if (d.silence < 255) ++d.silence;
  d.answered = 0;
  if (!begins) return;
  d.silentSince = r.openedAt;
  fraDeviceSilent(&d, (byte)(&r - requests), r.service);
}

// How much later than the APDU timeout the retransmissions of invoke id `id`
// come: 0 to a quarter of the timeout in 64 steps, consecutive ids (a batch
// sent together) far apart. None without retries: nothing to spread.
dword retryLateByMs(word id) {
  if (!frApduRetries()) return 0;
  const dword quarter = frApduTimeoutMs() / 4;
  return (dword)(quarter * ((id * 37u) % 64u) / 64u);
}

dword withinApduRange(dword ms) {
  if (ms < frShortestApduTimeoutMs) return frShortestApduTimeoutMs;
  return ms > frLongestApduTimeoutMs ? frLongestApduTimeoutMs : ms;
}

// The first slot that has never held a device, or -1 when the table is full.
int newSlot() {
  if (devlistUsed >= frMaxDevices) return -1;
  return (int)devlistUsed++;
}

}  // namespace

extern "C" {

frBACnetdevice devlist[frMaxDevices];
word devlistUsed = 0;
frRequest requests[frMaxRequests];
word nextInvokeID = 0;
dword frProcessingPasses = 0;
word quietRequests = 0;

dword frApduTimeoutMs(void) { return withinApduRange(di.apdu_timeout); }

dword frApduSegmentTimeoutMs(void) { return withinApduRange(di.apdu_segment_timeout); }

byte frApduRetries(void) { return di.apdu_retries > frMostApduRetries ? (byte)frMostApduRetries : di.apdu_retries; }

dword frDoubledWait(dword first, octet times, dword longest) {
  dword wait = first;
  for (octet n = 0; n < times && wait < longest; ++n) wait *= 2;
  return wait < longest ? wait : longest;
}

void frRequestsReset(void) {
  for (unsigned id = 0; id < frMaxRequests; ++id) {
    fruFree(requests[id].vb);
    fruFree(requests[id].block);
    memset(&requests[id], 0, sizeof requests[id]);
    requests[id].binding = frNotBound;
  }
  nextInvokeID = 0;
  quietRequests = 0;
  frWindowReset();
  for (frBACnetdevice& d : devlist) d.open = 0;
}

void frBindingsReset(void) {
  memset(devlist, 0, sizeof devlist);
  for (frBACnetdevice& d : devlist) d.devinst = frFreeDevice;
  devlistUsed = 0;
}

word SearchForDevice(dword device) {
  device &= frLargestInstance;
  int slot = -1;
  for (unsigned i = 0; i < devlistUsed; ++i) {
    frBACnetdevice& d = devlist[i];
    if (d.devinst == frFreeDevice) {
      if (slot < 0) slot = (int)i;
      continue;
    }
    if (d.devinst != device) continue;
    if (d.src.slen != frBindingPending) return (word)i;
    wantWhoIs(d);
    return frNotBound;
  }
  if (slot < 0) slot = newSlot();
  for (unsigned i = 0; slot < 0 && i < devlistUsed; ++i)
    if (isStale(devlist[i])) slot = (int)i;
  if (slot < 0) return frTableFull;
  frBACnetdevice& d = devlist[slot];
  memset(&d, 0, sizeof d);
  d.devinst = device;
  d.src.slen = frBindingPending;
  d.whoisAt = frStepAfterMs(0);
  wantWhoIs(d);
  return frNotBound;
}

int GetClientInvokeID(octet svc, frVbag* vb) {
  for (unsigned probe = 0; probe < frMaxRequests; ++probe) {
    word id = nextInvokeID;
    nextInvokeID = (word)((nextInvokeID + 1) % frMaxRequests);
    frRequest& r = requests[id];
    if (r.status != reqFree) continue;
    memset(&r, 0, sizeof r);
    r.binding = frNotBound;
    r.status = reqInProcess;
    r.lateByMs = retryLateByMs(id);
    r.openedInPass = frProcessingPasses;
    r.attemptEndsAt = frStepAfterMs(frApduTimeoutMs() + r.lateByMs);
    r.service = svc;
    r.vb = vb;
    return id;
  }
  return -1;
}

int SendConfirmedNPDU(frSource* src, const octet* npdu, word nlen, word id) {
  frRequest& r = requests[id % frMaxRequests];
  if (nlen <= shortNPDU) {
    memcpy(r.tbuf + 2, npdu, nlen);
    r.npdu = r.tbuf + 2;
  } else {
    octet* block = static_cast<octet*>(fruMalloc(nlen));
    if (!block) {
      // The caller still owns its value bag: the request never started.
      r.vb = nullptr;
      FreeClientInvokeID(id);
      return frRcNoMemory;
    }
    memcpy(block, npdu, nlen);
    r.block = block;
    r.npdu = block;
  }
  r.nlen = nlen;
  r.src = *src;
  transmit(r);
  return 0;
}

int SendConfirmedBlock(frSource* src, void* block, octet* npdu, word nlen, word id) {
  frRequest& r = requests[id % frMaxRequests];
  r.block = block;
  r.npdu = npdu;
  r.nlen = nlen;
  r.src = *src;
  transmit(r);
  return 0;
}

void RefreshClientTimer(word id) { requests[id % frMaxRequests].attemptEndsAt = frStepAfterMs(frApduTimeoutMs()); }

void FreeClientInvokeID(int id) {
  if (id < 0 || id >= (int)frMaxRequests) return;
  frRequest& r = requests[id];
  if (r.status != reqFree && r.binding < frMaxDevices && devlist[r.binding].open) --devlist[r.binding].open;
  if (r.status != reqFree && r.quiet && quietRequests) --quietRequests;
  if (r.status != reqFree && r.windowed) frWindowClosed();
  fruFree(r.vb);
  fruFree(r.block);
  memset(&r, 0, sizeof r);
  r.binding = frNotBound;
}

int frOpenRequest(dword device, octet svc, frVbag* vb, frSource** dest) {
  if (initiationDisabled) return frRcInitiationDisabled;
  const word at = SearchForDevice(device);
  if (at == frNotBound) return frRcNotBound;
  if (at == frTableFull) return frRcNoBinding;
  frBACnetdevice& d = devlist[at];
  if (const int refused = admission(d)) return refused;
  const bool quiet = !d.answered;
  if (!quiet && !frWindowAdmits()) return frRcNoInvokeID;
  const int id = GetClientInvokeID(svc, vb);
  if (id < 0) return frRcNoInvokeID;
  frRequest& r = requests[id];
  r.binding = at;
  r.openedAt = frStepAfterMs(0);
  r.answersAtOpen = d.answers;
  r.quiet = quiet ? 1 : 0;
  ++d.open;
  if (r.quiet) ++quietRequests;
  if (!quiet) {
    r.windowed = 1;
    r.cutsAtOpen = frWindowOpened();
  }
  *dest = &d.src;
  return id;
}

bool frcDefineDevice(frBACnetdevice* dp) {
  const dword device = dp->devinst & frLargestInstance;
  int slot = -1;
  for (unsigned i = 0; i < devlistUsed; ++i) {
    if (devlist[i].devinst == device) return true;
    if (slot < 0 && devlist[i].devinst == frFreeDevice) slot = (int)i;
  }
  if (slot < 0) slot = newSlot();
  if (slot < 0) return false;
  frBACnetdevice& d = devlist[slot];
  memset(&d, 0, sizeof d);
  d.devinst = device;
  d.src = dp->src;
  d.vendorid = dp->vendorid;
  d.whoisAt = frStepAfterMs(0);
  d.staleAt = frStepAfterMs(frStaleBindingMs);
  d.wanted = 1;
  if (d.src.slen == frBindingPending) tpSendWhoIs();
  return false;
}

frRequest* frMatchRequest(octet id, const frSource* from) {
  frRequest& r = requests[id];
  if (r.status != reqInProcess || !sameAddress(r.src, *from)) return nullptr;
  if (r.binding < frMaxDevices) heard(devlist[r.binding]);
  frWindowAnswered();
  return &r;
}

void frCompleteValueBag(frVbag* vb, dword error) {
  if (!vb) return;
  // frVbag starts with the fields of frPVbag, in the same order and widths.
  frPVbag* v = reinterpret_cast<frPVbag*>(vb);
  if (error) {
    v->pdtype = adtError;
    v->pd.errval = error;
  }
  v->status = vbsComplete;
}

void frEndRequest(octet id, dword error) {
  frRequest& r = requests[id];
  r.attemptEndsAt = frStepNotRunning;
  fraResponseEx(frNoVirtualDevice, id, r.service, error);
  frCompleteValueBag(r.vb, error);
  FreeClientInvokeID(id);
}

void frRequestTimers(byte actualperiod) {
  for (unsigned id = 0; id < frMaxRequests; ++id) {
    frRequest& r = requests[id];
    if (r.status != reqInProcess || !r.attemptEndsAt.running) continue;
    if (r.openedInPass == frProcessingPasses) {
      // Claimed since the last frMain: the period handed to this pass began
      // before the request, so its deadline moves on with the clock. The
      // request is timed from the first frWork after the frMain that
      // follows it.
      r.attemptEndsAt = frStepLaterByMs(r.attemptEndsAt, actualperiod);
      continue;
    }
    if (!frStepReached(r.attemptEndsAt)) continue;
    if (r.retry == 0 && r.windowed) frWindowFirstTryUnanswered(r.cutsAtOpen);
    const byte retries = frApduRetries();
    if (r.retry < retries) {
      ++r.retry;
      // The next attempt runs from the moment this one ended, not from this
      // pass (late by less than one cycle's octet): the attempts keep their
      // schedule whatever the cycles' lengths. The last attempt gives back
      // what the first took: the time-out keeps its time. An attempt that
      // would already have ended ends at the next pass of at least 1 ms.
      const dword waitMs = frApduTimeoutMs() - (r.retry == retries ? r.lateByMs : 0);
      r.attemptEndsAt = frStepLaterByMs(r.attemptEndsAt, waitMs);
      if (frStepReached(r.attemptEndsAt)) r.attemptEndsAt = frStepAfterMs(1);
      transmit(r);
      continue;
    }
    r.attemptEndsAt = frStepNotRunning;
    if (r.binding < frMaxDevices) backOff(devlist[r.binding], r);
    fraResponse((byte)id, r.service, frErrTimeout);
    frCompleteValueBag(r.vb, frErrTimeout);
    FreeClientInvokeID((int)id);
  }
}

bool frRequestsOpen(void) {
  for (const frRequest& r : requests)
    if (r.status == reqInProcess) return true;
  return false;
}
}
