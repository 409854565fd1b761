/*
 * Carves one static block into packet buffers of four size classes, hands them out from
 * last-in-first-out free lists, and links packets into FIFO queues. Each buffer's class sits in
 * the low 3 bits of nflag and is set once by npoolInit. Free and copy rely on it, so npoolInit
 * must run before either.
 */
#include "bacnet/stack/npool.h"

#include <string.h>

#include "bacnet/stack/porting.h"

namespace {

constexpr size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

constexpr size_t bufferBytes(word npdu) { return align8(sizeof(frNpacket) + npdu); }

constexpr size_t blockBytes() {
  // Holds exactly npnbuf[cls] buffers of bufferBytes(npsize[cls]) each, in class order, matching
  // npoolInit's walk.
  return 256 * bufferBytes(128) + 2 * bufferBytes(256) + 2 * bufferBytes(512) + 60 * bufferBytes(1500);
}

alignas(8) octet poolBlock[blockBytes()];

void push(frNpacket* p, unsigned cls) {
  p->next = npfree[cls];
  npfree[cls] = p;
  ++npcount[cls];
}

unsigned classOf(const frNpacket* p) { return p->nflag & 7; }

}  // namespace

extern "C" {

const word npsize[npoolClasses] = {128, 256, 512, npoolLargest};
const word npnbuf[npoolClasses] = {256, 2, 2, 60};
frNpacket* npfree[npoolClasses];
word npcount[npoolClasses];

std::mutex npoolLock;
std::mutex frmutex;

void npoolInit(void) {
  clearLock(&npoolLock);
  captureLock(&npoolLock);
  memset(poolBlock, 0, sizeof poolBlock);
  octet* at = poolBlock;
  for (unsigned cls = 0; cls < npoolClasses; ++cls) {
    npfree[cls] = nullptr;
    npcount[cls] = 0;
    for (word i = 0; i < npnbuf[cls]; ++i) {
      frNpacket* p = reinterpret_cast<frNpacket*>(at);
      p->nflag = (octet)cls;
      push(p, cls);
      at += bufferBytes(npsize[cls]);
    }
  }
  releaseLock(&npoolLock);
}

frNpacket* npoolGetPacket(word payload) {
  frNpacket* got = nullptr;
  captureLock(&npoolLock);
  for (unsigned cls = 0; cls < npoolClasses && !got; ++cls) {
    // Classes are scanned smallest first; e.g. payload 300 skips 128 and 256 and takes a 512
    // buffer, or a 1500 one when 512 is empty.
    if (npsize[cls] < payload || !npfree[cls]) continue;
    got = npfree[cls];
    npfree[cls] = got->next;
    --npcount[cls];
    got->next = nullptr;
  }
  releaseLock(&npoolLock);
  return got;
}

void npoolFreePacket(frNpacket* mp) {
  if (!mp) return;
  captureLock(&npoolLock);
  push(mp, classOf(mp));
  releaseLock(&npoolLock);
}

word npoolNPDUsize(frNpacket* mp) { return npsize[classOf(mp)]; }

bool npoolcpy(frNpacket* dest, frNpacket* src) {
  if (!dest || !src) return true;
  captureLock(&npoolLock);
  dest->src = src->src;
  dest->nlen = src->nlen;
  dest->reply = src->reply;
  // Upper flag bits come from src, but the class bits stay dest's, so the buffer goes back to its
  // own free list.
  dest->nflag = (octet)((src->nflag & ~7) | classOf(dest));
  // The copy length is the smaller class size, not nlen, and the copy happens only when nlen fits.
  word room = npsize[classOf(dest)] < npsize[classOf(src)] ? npsize[classOf(dest)] : npsize[classOf(src)];
  bool failed = room < src->nlen;
  if (!failed) memcpy(dest->npdu, src->npdu, room);
  releaseLock(&npoolLock);
  return failed;
}

void PutQ(frNfifo* q, frNpacket* p) {
  captureLock(&frmutex);
  p->next = nullptr;
  if (q->rear)
    q->rear->next = p;
  else
    q->front = p;
  q->rear = p;
  ++q->count;
  releaseLock(&frmutex);
}

frNpacket* GetQ(frNfifo* q) {
  captureLock(&frmutex);
  frNpacket* p = q->front;
  if (p) {
    q->front = p->next;
    // Emptying the queue clears rear too, so the next PutQ sets front.
    if (!q->front) q->rear = nullptr;
    --q->count;
    p->next = nullptr;
  }
  releaseLock(&frmutex);
  return p;
}

void* frcpy(void* dest, const void* src, unsigned long count) { return memmove(dest, src, count); }

int frcmp(const void* buf1, const void* buf2, unsigned long count) {
  int r = memcmp(buf1, buf2, count);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

void byteset(byte* ds, byte v, word n) { memset(ds, v, n); }

// Swaps the two octets, e.g. 0x1234 becomes 0x3412.
word wbige(word w) { return (word)((w >> 8) | (w << 8)); }

word wpbige(word* w) { return wbige(*w); }
}
