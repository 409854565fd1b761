#include "bacnet/stack/whois.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/transactions.h"

namespace {

constexpr dword noLimit = 0xFFFFFFFFu;
constexpr word smallestApdu = 50;

// Who-Is go out in passes of at most whoisBurst messages, whoisPaceMs
// apart while more are due, so hundreds of unbound devices do not flood the
// network. A pending device is asked again after whoisFirstWaitSeconds,
// twice as long after every further Who-Is it leaves unanswered, at most
// whoisLongestWaitMs.
constexpr unsigned whoisBurst = 20;
constexpr dword whoisPaceMs = 1000;
constexpr dword whoisLongestWaitMs = 300000;
constexpr dword msPerSecond = 1000;
constexpr dword msPerMinute = 60000;

// A pending binding that a request wants and whose wait is over.
bool askable(const frBACnetdevice& d) {
  return d.devinst != frFreeDevice && d.src.slen == frBindingPending && d.wanted && frStepReached(d.whoisAt);
}

void asked(frBACnetdevice& d) {
  const dword firstWaitMs = (dword)whoisFirstWaitSeconds * msPerSecond;
  d.whoisAt = frStepAfterMs(frDoubledWait(firstWaitMs, d.whoisCount, whoisLongestWaitMs));
  if (d.whoisCount < 255) ++d.whoisCount;
  d.wanted = 0;
}

// A broadcast I-Am of the own device, to DNET dnet when it is not 0.
void broadcastIAm(word dnet) {
  frSource s{};
  s.snet = dnet;
  TransmitIAm(portHome, di.deviceinstance, &s);
}

}  // namespace

extern "C" {

frStepDeadline whoisPassAt = frStepNotRunning;
word whoisinterval = 0;
word whoisFirstWaitSeconds = 15;
bool globalBCIam = true;
bool unicastIam = false;

void frcWhoIs(dword dev1, dword dev2) {
  if (initiationDisabled) return;
  octet buf[24];
  frSource global{};
  global.snet = frGlobalNetwork;
  octet* p = frRSVP(buf, &global, false);
  *p++ = frPduUnconfirmedRequest;
  *p++ = frServiceWhoIs;
  if (dev1 != noLimit && dev2 != noLimit) {
    p = eDWORDcontext(p, dev1, 0, false);
    p = eDWORDcontext(p, dev2, 1, false);
  }
  macTransmit(portHome, nullptr, (word)(p - buf), buf, 0);
}

bool tpSendWhoIs(void) {
  // Runs of askable bindings, in slot order, whose instances go up (or down)
  // by one from one to the next share a ranged Who-Is.
  unsigned sent = 0;
  bool open = false;
  dword low = 0, high = 0, last = 0;
  int step = 0;
  for (unsigned i = 0; i < devlistUsed; ++i) {
    frBACnetdevice& d = devlist[i];
    if (!askable(d)) continue;
    if (open) {
      const int s = d.devinst == last + 1 ? 1 : (d.devinst + 1 == last ? -1 : 0);
      if (s != 0 && (!step || s == step)) {
        step = s;
        if (d.devinst < low) low = d.devinst;
        if (d.devinst > high) high = d.devinst;
        last = d.devinst;
        asked(d);
        continue;
      }
      frcWhoIs(low, high);
      ++sent;
      open = false;
    }
    if (sent == whoisBurst) return true;
    open = true;
    low = high = last = d.devinst;
    step = 0;
    asked(d);
  }
  if (open) frcWhoIs(low, high);
  return false;
}

void whoisReset(void) { whoisPassAt = frStepNotRunning; }

void frScheduleWhoIs(void) {
  if (!whoisPassAt.running) whoisPassAt = frStepAfterMs(1);
}

void whoisTimers(void) {
  if (!frStepReached(whoisPassAt)) return;
  // The pace counts from this pass, however late it came.
  if (tpSendWhoIs()) {
    whoisPassAt = frStepAfterMs(whoisPaceMs);
  } else {
    whoisPassAt = whoisinterval ? frStepAfterMs((dword)whoisinterval * msPerMinute) : frStepNotRunning;
  }
}

void HandleWhoIs(frNpacket* am) {
  octet* p = am->apdu + 2;
  const octet* end = am->apdu + am->nlen;
  if (p < end) {
    dword low = 0, high = 0;
    if (!dContextUnsigned(&p, end, 0, &low) || !dContextUnsigned(&p, end, 1, &high)) return;
    if (di.deviceinstance < low || di.deviceinstance > high) return;
  }
  if (unicastIam) {
    frDirectTransmitIAm(&am->src);
    return;
  }
  broadcastIAm(globalBCIam ? (word)frGlobalNetwork : am->src.snet);
}

void TransmitIAm(byte port, dword devinst, frSource* ad) {
  if (!commEnabled && initiationDisabled) return;
  // Cut to its 22 bits it would announce another device.
  if (devinst > frLargestDeviceInstance) return;
  octet buf[48];
  octet* p = frRSVP(buf, ad, false);
  *p++ = frPduUnconfirmedRequest;
  *p++ = frServiceIAm;
  p = eOBJECTID(p, frObjDevice, devinst);
  p = eUINT(p, di.max_apdu_len_accepted);
  p = eENUM(p, di.segmentation);
  p = eUINT(p, di.vendor_id);
  macTransmit(port, nullptr, (word)(p - buf), buf, 0);
}

void frBroadcastIAmEx(dword, word dnet) { broadcastIAm(dnet); }

void frDirectTransmitIAm(frSource* src) {
  frSource s{};
  s.snet = src->snet;
  s.srlen = src->srlen;
  memcpy(s.sradr, src->sradr, sizeof s.sradr);
  TransmitIAm(portHome, di.deviceinstance, &s);
}

void frTransmitIAm(void) { broadcastIAm(frGlobalNetwork); }
void frTransmitIAmEx(dword) { broadcastIAm(frGlobalNetwork); }
void frDirectTransmitIAmEx(dword, frSource* src) { frDirectTransmitIAm(src); }
void frSetGlobalBroadcastIAm(bool global) { globalBCIam = global; }
void frSetUnicastIAm(bool dounicast) { unicastIam = dounicast; }

void HandleIam(frSource* src, octet* ap, word alen) {
  octet* p = ap;
  const octet* end = ap + alen;
  dword err = 0;
  word type = 0;
  const dword instance = dOBJECTID(&p, end, &type, &err);
  const dword maxApdu = dUINT(&p, end, &err);
  const dword segmentation = dENUM(&p, end, &err);
  const dword vendor = dUINT(&p, end, &err);
  if (err || type != frObjDevice || vendor > 0xFFFF) return;

  frBACnetdevice binding{};
  binding.devinst = instance;
  binding.src = *src;
  binding.src.dnet = 0;
  // A peer's maximum APDU is the segment size later sends work with: kept
  // within what BACnet allows, so no size computed from it can underflow.
  binding.src.maxlen =
      (word)(maxApdu < smallestApdu ? smallestApdu : (maxApdu > bipMaxAPDU ? (dword)bipMaxAPDU : maxApdu));
  const bool acceptsSegments = segmentation == ssBoth || segmentation == ssReceive;
  binding.src.segmentation = acceptsSegments ? 1 : 0;
  if (acceptsSegments) binding.src.maxsegs = frSegmentsUnspecified;
  binding.vendorid = (word)vendor;
  for (unsigned i = 0; i < devlistUsed; ++i) {
    frBACnetdevice& d = devlist[i];
    if (d.devinst != instance) continue;
    // The address is replaced; what the stack knows of the device's
    // answers and its open requests stay.
    if (d.src.slen == frBindingPending) d.whoisCount = 0;
    d.src = binding.src;
    d.vendorid = binding.vendorid;
    return fraIAm(&d);
  }
  fraIAm(&binding);
}
}
