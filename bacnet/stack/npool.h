#pragma once

#include <mutex>

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

// Packet pool and queues. Every received NPDU lives in a buffer of a fixed
// pool carved from one static block at start-up, in four size classes; it
// travels through the FIFO queues from the datalink to the network layer
// (nlq, one per network priority) and on to the application layer (alq), and
// goes back to the pool once its APDU has been handled. Nothing here touches
// the heap. npoolLock guards the free lists, frmutex the queues; both are
// taken through the lock hooks, only under the work lock, never together.

extern "C" {

// One pool buffer: this header followed by the NPDU space of its class.
struct frNpacket {
  frNpacket* next;  // link in a free list or a queue
  octet* apdu;      // first APDU octet inside npdu, set by the network layer
  frSource src;     // where the NPDU came from (and where replies go)
  word nlen;        // NPDU length; after the network header is skipped, the APDU length
  octet reply;      // the datalink's data-expecting-reply indication
  octet nflag;      // size class in the low 3 bits
  octet netpriority;
  octet npdu[];     // npoolNPDUsize(this) octets
};

struct frNfifo {
  frNpacket* front;
  frNpacket* rear;
  word count;
};

enum : unsigned { npoolClasses = 4, npoolLargest = 1500 };
extern const word npsize[npoolClasses];  // 128, 256, 512, 1500 NPDU octets
extern const word npnbuf[npoolClasses];  // 256, 2, 2, 60 buffers
extern frNpacket* npfree[npoolClasses];  // free lists, last in first out
extern word npcount[npoolClasses];       // free buffers per class

extern std::mutex npoolLock;
extern std::mutex frmutex;

// Carves every buffer from the static block and puts it on its free list.
void npoolInit(void);

// The first free buffer of the smallest class that holds `payload` octets (a
// larger class when the fitting one is exhausted), or null when none is free
// or the payload is larger than the largest class.
frNpacket* npoolGetPacket(word payload);

// Back to the free list of its class; null is ignored.
void npoolFreePacket(frNpacket* mp);

// Copies address record, lengths and NPDU of src into dest, which keeps its
// own class. True (failure) when either is null or dest cannot hold nlen.
bool npoolcpy(frNpacket* dest, frNpacket* src);

word npoolNPDUsize(frNpacket* mp);

void PutQ(frNfifo* q, frNpacket* p);
frNpacket* GetQ(frNfifo* q);  // null when empty

// Small byte helpers of the stack.
void* frcpy(void* dest, const void* src, unsigned long count);
// 0 when equal, else -1 or 1 by the first differing octet (unsigned).
int frcmp(const void* buf1, const void* buf2, unsigned long count);
void byteset(byte* ds, byte v, word n);
word wbige(word w);
word wpbige(word* w);
}
