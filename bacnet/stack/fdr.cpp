#include "bacnet/stack/fdr.h"

#include <stdio.h>
#include <string.h>

#include "bacnet/stack/bip.h"
#include "bacnet/stack/bvlc.h"
#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/log_line.h"
#include "bacnet/stack/transactions.h"

namespace {

constexpr word resultLength = 6;

constexpr word resultSuccess = 0x0000;
constexpr word resultRegisterNAK = 0x0030;
constexpr word resultDeleteNAK = 0x0050;

// The functions only a BBMD serves, and the NAK each gets from us.
struct BbmdOnlyFunction {
  octet function;
  word nak;
};
constexpr BbmdOnlyFunction bbmdOnly[] = {
    {bvlcWriteBDT, 0x0010},       {bvlcReadBDT, 0x0020},        {bvlcRegisterForeignDevice, 0x0030},
    {bvlcReadFDT, 0x0040},        {bvlcDeleteFDTEntry, 0x0050}, {bvlcDistributeBroadcast, 0x0060},
};

// The first registration goes a second after the port opens: at the first
// one-second tick when it opens at start-up.
constexpr uint64_t firstTryMs = 1000;
constexpr uint64_t afterNakMs = 3000;
constexpr word triesBeforePause = 10;  // the try after these is followed by the pause
constexpr uint64_t pauseMs = 60000;
// A time-to-live of 0 is renewed a second after its acknowledgement, not at
// every pass.
constexpr uint64_t shortestRenewalMs = 1000;

octet bbmdaddr[6];  // IPv4 and UDP port, network order; all-zero IPv4 = off
word bbmdttl = 0;  // seconds: the time-to-live the registration asks of the BBMD
octet fdrIP[6];
word fdrstate = fdrLocalSubnet;
// When the next registration goes, on the world clock: the BBMD counts its
// time-to-live in real time, a stall of this process included.
frWorldDeadline registrationAt = frWorldNotRunning;
word FDRretry = 0;  // registrations sent without an answer

// What the log last said about the registration: a BBMD that keeps refusing
// or keeps silent costs one line at its level, then debug lines only.
enum class Reported { nothing, registered, refused, silent };
Reported reported = Reported::nothing;

// The BBMD as the log lines name it: its IPv4 address and UDP port.
struct BbmdText {
  char text[24];
};

BbmdText bbmdText() {
  BbmdText t;
  snprintf(t.text, sizeof t.text, "%u.%u.%u.%u:%u", bbmdaddr[0], bbmdaddr[1], bbmdaddr[2], bbmdaddr[3],
           (unsigned)frLoadBE16(bbmdaddr + 4));
  return t;
}

void report(Reported now, int level, const char* before, const char* after) {
  frLogf(reported == now ? frLogDebug : level, "BACnet/IP: %sBBMD %s%s", before, bbmdText().text, after);
  reported = now;
}

bool fromBBMD(const octet* sa) { return memcmp(sa, bbmdaddr, sizeof bbmdaddr) == 0; }

void sendRegistration(void) {
  uint64_t waitMs = frApduTimeoutMs();
  if (++FDRretry > triesBeforePause) {
    FDRretry = 0;
    waitMs = pauseMs;
    report(Reported::silent, frLogWarning, "10 foreign-device registrations unanswered by ",
           "; broadcasting on the local subnet, trying again after a 60 s pause");
  }
  registrationAt = frWorldAfterMs(waitMs);
  fdrSendForeignDeviceRegistration(bbmdaddr, bbmdttl);
  fdrstate = fdrWaitACK;
}

}  // namespace

extern "C" {

bool fdrBBMDConfigured(const frDevInfo* info) {
  return (info->bbmdip[0] | info->bbmdip[1] | info->bbmdip[2] | info->bbmdip[3]) != 0;
}

void fdrInit(frDevInfo* info) {
  memcpy(bbmdaddr, info->bbmdip, 4);
  frStoreBE16(bbmdaddr + 4, info->bipudp);
  bbmdttl = info->bbmdttl;
  bipGetAddr(fdrIP, false);
  fdrstate = fdrLocalSubnet;
  registrationAt = frWorldAfterMs(firstTryMs);
  FDRretry = 0;
  reported = Reported::nothing;
  frLogf(frLogNotice, "BACnet/IP: registering as a foreign device with BBMD %s, time-to-live %u s", bbmdText().text,
         (unsigned)bbmdttl);
}

void fdrDeinit(void) {
  if (fdrIsFDREnabled() && fdrstate == fdrRegistered) fdrSendDeleteFDTEntry(bbmdaddr);
  memset(bbmdaddr, 0, sizeof bbmdaddr);
  fdrstate = fdrLocalSubnet;
  registrationAt = frWorldNotRunning;
  FDRretry = 0;
}

void fdrWork(void) {
  if (!fdrIsFDREnabled()) {
    fdrstate = fdrLocalSubnet;
    FDRretry = 0;
    return;
  }
  if (frWorldReached(registrationAt)) sendRegistration();
}

bool fdrHandleBVLC(const octet* rb, word rlen, octet* sa) {
  if (rlen < bvlcHeader) return false;
  for (const BbmdOnlyFunction& f : bbmdOnly) {
    if (rb[1] == f.function) {
      fdrSendBVLCResult(sa, f.nak);
      return true;
    }
  }
  if (rb[1] != bvlcResult || rlen < resultLength) return false;
  const word code = frLoadBE16(rb + 4);
  if (code != resultSuccess && code != resultRegisterNAK && code != resultDeleteNAK) return false;
  // Anyone can send a BVLC-Result; only the BBMD's may move the registration.
  if (!fdrIsFDREnabled() || !fromBBMD(sa)) return false;
  fdrHandleBVLCReply(code);
  return true;
}

void fdrHandleBVLCReply(word reply) {
  if (!fdrIsFDREnabled()) {
    fdrstate = fdrLocalSubnet;
    FDRretry = 0;
    return;
  }
  if (fdrstate != fdrWaitACK) return;
  if (reply == resultSuccess) {
    FDRretry = 0;
    const uint64_t ttlMs = (uint64_t)bbmdttl * 1000;
    registrationAt = frWorldAfterMs(ttlMs > shortestRenewalMs ? ttlMs : shortestRenewalMs);
    fdrstate = fdrRegistered;
    report(Reported::registered, frLogNotice, "registered as a foreign device with ", "; broadcasts go through it");
  } else if (reply == resultRegisterNAK) {
    FDRretry = 0;
    registrationAt = frWorldAfterMs(afterNakMs);
    fdrstate = fdrLocalSubnet;
    report(Reported::refused, frLogError, "foreign-device registration refused by ",
           "; broadcasting on the local subnet, next try in 3 s");
  }
}

bool fdrTransmit(word dlen, octet* tb) {
  if (!fdrIsFDREnabled() || fdrstate != fdrRegistered) return false;
  tb[1] = bvlcDistributeBroadcast;
  bipTransmitBVLC(bbmdaddr, dlen, tb);
  return true;
}

word fdrGetRegistrationState(void) { return fdrstate; }

bool fdrIsFDREnabled(void) { return (bbmdaddr[0] | bbmdaddr[1] | bbmdaddr[2] | bbmdaddr[3]) != 0; }

void fdrSendForeignDeviceRegistration(octet* bbmd, word timetolive) {
  octet m[6] = {bvlcType, bvlcRegisterForeignDevice, 0x00, 0x06};
  frStoreBE16(m + 4, timetolive);
  bipTransmitBVLC(bbmd, sizeof m, m);
}

void fdrSendDeleteFDTEntry(octet* bbmd) {
  octet m[10] = {bvlcType, bvlcDeleteFDTEntry, 0x00, 0x0A};
  memcpy(m + 4, fdrIP, sizeof fdrIP);
  bipTransmitBVLC(bbmd, sizeof m, m);
}

void fdrSendBVLCResult(octet* da, word rc) {
  octet m[6] = {bvlcType, bvlcResult, 0x00, 0x06};
  frStoreBE16(m + 4, rc);
  bipTransmitBVLC(da, sizeof m, m);
}
}
