#include "bacnet/stack/apdu_bag.h"

#include <stdint.h>
#include <string.h>

#include "bacnet/stack/porting.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr dword kGrowth = 512;
constexpr dword kSpare = 2;  // room in front of bagP for a segment header

// Makes room for n more octets: after it, bagUsed + n + 2 <= bagSize. The
// block grows by whole steps of 512 octets and keeps the offsets of bagP and
// bagAPDU. On failure the bag is emptied.
bool makeRoom(bag* b, dword n) {
  uint64_t need = (uint64_t)b->bagUsed + n + kSpare;
  if (need <= b->bagSize) return true;
  uint64_t size = b->bagSize + kGrowth * ((need - b->bagSize + kGrowth - 1) / kGrowth);
  byte* block = size <= UINT32_MAX ? static_cast<byte*>(fruMalloc((size_t)size)) : nullptr;
  if (!block) {
    bagEmpty(b);
    return false;
  }
  // An owned block is copied whole; of a caller's array only what is in use.
  dword keep = b->bagSize ? b->bagSize : (b->bagB ? kSpare + b->bagUsed : 0);
  if (keep) memcpy(block, b->bagB, keep);
  byte* apdu = b->bagAPDU ? block + (b->bagAPDU - b->bagB) : nullptr;
  if (b->bagSize) fruFree(b->bagB);
  b->bagB = block;
  b->bagP = block + kSpare;
  b->bagAPDU = apdu;
  b->bagSize = (dword)size;
  return true;
}

}  // namespace

extern "C" {

void bagInit(bag* b) { memset(b, 0, sizeof *b); }

void bagEmpty(bag* b) {
  if (!b) return;
  if (b->bagSize) fruFree(b->bagB);
  bagInit(b);
}

bool bagNew(bag* b) {
  bagEmpty(b);
  return !makeRoom(b, kGrowth - kSpare);
}

bool bagOutB(bag* b, byte tb) {
  if (!makeRoom(b, 1)) return true;
  b->bagP[b->bagUsed++] = tb;
  return false;
}

bool bagOut(bag* b, dword n, const byte* p) {
  if (!p) return true;
  if (n == 0) return false;
  if (!makeRoom(b, n)) return true;
  memcpy(b->bagP + b->bagUsed, p, n);
  b->bagUsed += n;
  return false;
}

bool bagRSVP(bag* b, const frSource* src, bool confirmed) {
  byte npci[6 + sizeof src->sradr];
  byte* p = npci;
  *p++ = frNpduVersion;
  *p++ = (byte)(b->netpriority | (confirmed ? frNpciExpectingReply : 0) | (src->snet ? frNpciDnetPresent : 0));
  if (src->snet) {
    *p++ = (byte)(src->snet >> 8);
    *p++ = (byte)src->snet;
    octet dlen = src->srlen < sizeof src->sradr ? src->srlen : (octet)sizeof src->sradr;
    *p++ = dlen;
    memcpy(p, src->sradr, dlen);
    p += dlen;
    *p++ = frNpciHopCount;
  }
  if (bagOut(b, (dword)(p - npci), npci)) return true;
  b->bagAPDU = b->bagP + b->bagUsed;
  return false;
}

void bagBeginAPDU(bag* b) {
  if (b->bagP) b->bagAPDU = b->bagP + b->bagUsed;
}

void bagSetB(bag* b, dword d, byte tb) {
  byte* start = b->bagAPDU ? b->bagAPDU : b->bagP;
  if (!start) return;
  dword before = (dword)(start - b->bagP);
  if (d < b->bagUsed - before) start[d] = tb;
}

byte* bagReserve(bag* b, dword n) { return makeRoom(b, n) ? b->bagP + b->bagUsed : nullptr; }

void bagCommit(bag* b, const byte* end) { b->bagUsed = (dword)(end - b->bagP); }
}
