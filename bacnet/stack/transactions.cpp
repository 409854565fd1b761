#include "bacnet/stack/transactions.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/value_types.h"
#include "bacnet/stack/whois.h"

namespace {

constexpr dword instanceMask = 0x3FFFFF;
constexpr octet adtError = 255;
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

}  // namespace

extern "C" {

frBACnetdevice devlist[frMaxDevices];
frRequest requests[frMaxRequests];
word nextInvokeID = 0;

void frRequestsReset(void) {
  for (unsigned id = 0; id < frMaxRequests; ++id) {
    fruFree(requests[id].vb);
    fruFree(requests[id].block);
    memset(&requests[id], 0, sizeof requests[id]);
  }
  nextInvokeID = 0;
}

void frBindingsReset(void) {
  memset(devlist, 0, sizeof devlist);
  for (frBACnetdevice& d : devlist) d.devinst = frFreeDevice;
}

word SearchForDevice(dword device) {
  device &= instanceMask;
  int freeSlot = -1;
  for (unsigned i = 0; i < frMaxDevices; ++i) {
    if (devlist[i].devinst == frFreeDevice) {
      if (freeSlot < 0) freeSlot = (int)i;
      continue;
    }
    if (devlist[i].devinst != device) continue;
    if (devlist[i].src.slen != frBindingPending) return (word)i;
    frScheduleWhoIs();
    return frNotBound;
  }
  if (freeSlot >= 0) {
    memset(&devlist[freeSlot], 0, sizeof devlist[freeSlot]);
    devlist[freeSlot].devinst = device;
    devlist[freeSlot].src.slen = frBindingPending;
    frScheduleWhoIs();
  }
  return frNotBound;
}

int GetClientInvokeID(octet svc, frVbag* vb) {
  for (unsigned probe = 0; probe < frMaxRequests; ++probe) {
    word id = nextInvokeID;
    nextInvokeID = (word)((nextInvokeID + 1) % frMaxRequests);
    frRequest& r = requests[id];
    if (r.status != reqFree) continue;
    memset(&r, 0, sizeof r);
    r.status = reqInProcess;
    r.timer = (int32_t)di.apdu_timeout;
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

void RefreshClientTimer(word id) { requests[id % frMaxRequests].timer = (int32_t)di.apdu_timeout; }

void FreeClientInvokeID(int id) {
  if (id < 0 || id >= (int)frMaxRequests) return;
  frRequest& r = requests[id];
  fruFree(r.vb);
  fruFree(r.block);
  memset(&r, 0, sizeof r);
}

int frOpenRequest(dword device, octet svc, frVbag* vb, frSource** dest) {
  if (initiationDisabled) return frRcInitiationDisabled;
  const word at = SearchForDevice(device);
  if (at == frNotBound) return frRcNotBound;
  const int id = GetClientInvokeID(svc, vb);
  if (id < 0) return frRcNoInvokeID;
  *dest = &devlist[at].src;
  return id;
}

bool frcDefineDevice(frBACnetdevice* dp) {
  const dword device = dp->devinst & instanceMask;
  for (frBACnetdevice& d : devlist) {
    if (d.devinst == device) return true;
  }
  for (frBACnetdevice& d : devlist) {
    if (d.devinst != frFreeDevice) continue;
    d = *dp;
    d.devinst = device;
    if (d.src.slen == frBindingPending) tpSendWhoIs();
    return false;
  }
  return false;
}

frRequest* frMatchRequest(octet id, const frSource* from) {
  frRequest& r = requests[id];
  if (r.status != reqInProcess || !sameAddress(r.src, *from)) return nullptr;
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
  r.timer = 0;
  fraResponseEx(0xFFFFFFFFu, id, r.service, error);
  frCompleteValueBag(r.vb, error);
  FreeClientInvokeID(id);
}

void frRequestTimers(byte actualperiod) {
  for (unsigned id = 0; id < frMaxRequests; ++id) {
    frRequest& r = requests[id];
    if (r.status != reqInProcess || r.timer <= 0) continue;
    r.timer -= actualperiod;
    if (r.timer > 0) continue;
    r.timer = 0;
    if (r.retry < di.apdu_retries) {
      ++r.retry;
      r.timer = (int32_t)di.apdu_timeout;
      transmit(r);
      continue;
    }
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
