// libFuzzer target over the stack's receive path. The input is a sequence of
// datagrams, each a 2-octet length (most significant first) and that many
// octets (the rest of the input when it is shorter); each is handed to the
// BACnet/IP receive seam from one of a few senders and followed by two
// processing passes and a timer pass, so the network layer, the dispatcher,
// the replies and the timers all run on it. Whatever the stack sends is
// captured, never put on a network, and must be a well-formed BVLC. Every
// input starts with a ReadProperty (invoke id 0), a ReadPropertyMultiple (1)
// and a SubscribeCOV (2) open to device 1000 at 198.51.100.7, the first
// sender, so that answers reach the acknowledgement decoders and the
// gateway's result callbacks. The porting hooks and the device callbacks are
// defined here (a Device object with the properties of the stack's all list,
// a name, a serial number and two writable properties, like the gateway's)
// so the target needs nothing else of the gateway.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <arpa/inet.h>

#include <mutex>

#include "application/logging.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/byte_order.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/client_services.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_access.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "bacnet/stack/whohas.h"
#include "integration/stack_results.h"

void makeLog(int, const std::string&) {}
logLevel currentLogLevel() { return debug; }

extern "C" {
void* fruMalloc(size_t nbytes) { return calloc(nbytes, 1); }
void fruFree(void* p) { free(p); }
void fruLog(char*) {}
void fruLogLevel(int, const char*) {}
void fruWorkLock(void) {}
void fruWorkUnlock(void) {}
void clearLock(std::mutex*) {}
void captureLock(std::mutex* q) { q->lock(); }
void releaseLock(std::mutex* q) { q->unlock(); }

struct Text {
  frString header;
  char text[8];
};
Text deviceName{{4, 0, 0, 0}, "fuzz"};

void fraGetDeviceInfo(frDevInfo* pdev) {
  pdev->device_name = &deviceName.header;
  pdev->deviceinstance = 389001;
  pdev->max_apdu_len_accepted = 1476;
  pdev->apdu_timeout = 3000;
  pdev->apdu_retries = 3;
  pdev->apdu_segment_timeout = 10000;
  pdev->max_seg_accepted = 1;
  pdev->segmentation = 1;
  pdev->windowsize = 1;
  pdev->vendor_id = 999;
  pdev->bipudp = 47808;
}
bool fraGetTimeDate(frTimeDate* ts) {
  *ts = frTimeDate{12, 30, 0, 0, 2024, 6, 1, 6, 1, -60};
  return true;
}
int fraGetSystemStatus(void) { return 0; }
int fraDeviceCommunicationControl(octet, dword, frString* password) { return password ? 0x4001A : 0; }

int fraHaveProperty(dword objid, dword propid) {
  if (objid >> 22 != 8) return 0x1001F;
  if (propid == 8 || propid == 80 || propid == 105) return 0;
  for (const dword* p = DEalllist; *p != frEndOfList; ++p)
    if (*p == propid) return 0;
  return 0x20020;
}
bool fraGetPropertyInfo(dword objid, dword propid, bool* knowntype, bool* knownprop, bool* isarray,
                        bool* iswritable) {
  const int have = fraHaveProperty(objid, propid);
  *knowntype = true;
  *knownprop = have == 0;
  *isarray = propid == 76 || propid == 371 || propid == 30;
  *iswritable = true;
  return have != 0x1001F;
}
int fraReadProperty(dword objid, dword propid, dword, frVbag* vp, dword*) {
  if (objid >> 22 != 8) return 0x10024;
  if (propid != 372) return 0x20020;
  Text* serial = static_cast<Text*>(calloc(1, sizeof(Text)));
  *serial = Text{{6, 0, 0, 0}, "SN0001"};
  vp->pdtype = 7;
  vp->pd.sp = &serial->header;
  vp->freeit = 1;
  return 0;
}
int fraWriteProperty(dword, dword propid, dword, frVbag* vp) {
  if (propid == 11) return vp->pdtype == 2 ? 0 : 0x20009;
  if (propid == 77) return vp->pdtype == 7 ? 0 : 0x20009;
  return 0x20028;
}
dword fraGetNumberOfObjects(void) { return 1; }
dword fraGetNextObject(dword obid) { return obid == 0xFFFFFFFFu ? frObjectId(8, di.deviceinstance) : 0xFFFFFFFFu; }
void fraWhoHas(word snet, bool byname, dword objid, frString* oname) {
  if (byname && oname->len == 4 && memcmp(oname + 1, "fuzz", 4) == 0)
    frTransmitIHave(snet, frObjectId(8, 389001), oname);
  if (!byname && objid == frObjectId(8, 389001)) frTransmitIHave(snet, objid, &deviceName.header);
}
}

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void checkSent(const octet* frame, word len, dword, word) {
  check(len >= 6 && frame[0] == 0x81 && frLoadBE16(frame + 2) == len);
  // A BVLC-Result and a registration carry two octets of their own; every
  // other function the gateway sends carries an NPDU.
  if (frame[1] == 0x00 || frame[1] == 0x05)
    check(len == 6);
  else
    check(frame[4] == 0x01);
}

bool ready = false;

constexpr dword device = 1000;

void openRequests() {
  frRequestsReset();
  dccReset();
  frBACnetdevice d{};
  d.devinst = device;
  d.src.slen = 6;
  const octet mac[6] = {198, 51, 100, 7, 0xBA, 0xC0};
  memcpy(d.src.sadr, mac, sizeof mac);
  d.src.maxlen = 1476;
  frcDefineDevice(&d);
  frVbag* bag = static_cast<frVbag*>(fruMalloc(sizeof(frVbag)));
  if (frcReadProperty(device, 1, 85, frNoArrayIndex, bag) < 0) fruFree(bag);
  frObjPropVal pv{1, 85, frNoArrayIndex, {}};
  frcReadPropertyMultiple(device, &pv, 1);
  frcSubscribeCOV(device, 1, 300, 60, false);
}

// What the callbacks queued for the read synchronizer.
void dropResults() {
  propertyResponse.clear();
  expiredInvokeIDS.clear();
}

void setUp() {
  OurIP = htonl(0xC6336401);         // 198.51.100.1
  OurBcastAddr = htonl(0xC63364FF);  // 198.51.100.255
  bipTransmitHook = checkSent;
  frResetTables();
  BACnetIPport = di.bipudp;
  portHome = frPortBIP;
  stackShutdown = false;
  ready = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!ready) setUp();
  openRequests();
  static const dword senders[] = {htonl(0xC6336407), htonl(0xC6336401), htonl(0xC6336409)};
  size_t at = 0;
  unsigned n = 0;
  while (at < size) {
    size_t len = size - at >= 2 ? frLoadBE16(data + at) : 0;
    at += size - at >= 2 ? 2 : size - at;
    if (len > size - at) len = size - at;
    // An exactly sized copy, so that any read past the datagram is seen.
    octet* datagram = static_cast<octet*>(malloc(len ? len : 1));
    memcpy(datagram, data + at, len);
    bipHandleDatagram(datagram, (dword)len, senders[n % 3], (word)(47808 + (n / 3) % 2));
    free(datagram);
    at += len;
    ++n;
    frMain();
    frMain();
    frWork((byte)(n * 37));
  }
  // Drain what is still queued so the next input starts clean.
  for (int i = 0; i < 8; ++i) frMain();
  dropResults();
  return 0;
}
