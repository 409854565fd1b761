#pragma once

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"

// The APDU builder: a growable output buffer holding an outgoing NPDU (the
// network header, then the APDU) whose length is not known in advance, such
// as a ComplexACK or a ReadPropertyMultiple request.
//
// Contract of every bag function:
//   - An owned block (bagSize not 0) comes from fruMalloc and goes back
//     through fruFree; it grows in steps of 512 octets, and the two octets in
//     front of bagP stay spare for the header of a first segment.
//   - A bag laid over a caller's array has bagSize 0 and never frees it:
//     emptying only resets the bag, and the first append that needs room
//     moves the used octets into an owned block.
//   - Functions returning bool return true on failure. A failed allocation
//     empties the bag (its block freed, every field reset); nothing that was
//     appended before survives it.

extern "C" {

struct bag {
  byte* bagB;        // the block, null when there is none
  byte* bagP;        // start of the NPDU: bagB + 2
  byte* bagAPDU;     // start of the APDU inside the NPDU; null until marked
  dword bagSize;     // size of the owned block; 0 for none or a caller's array
  dword bagUsed;     // octets written from bagP on
  octet netpriority;  // network priority written into the NPCI control octet
};

// Every field 0 or null: no block.
void bagInit(bag* b);
// Frees an owned block and resets every field; a null bag is ignored.
void bagEmpty(bag* b);
// Empties the bag and gives it a fresh block of 512 octets.
bool bagNew(bag* b);
bool bagOutB(bag* b, byte tb);
// Appends n octets from p; a null p fails (the bag is left as it was).
bool bagOut(bag* b, dword n, const byte* p);
// Appends the NPCI of a message to `src` (DNET and DADR when src->snet is not
// 0, then hop count frNpciHopCount; never an SNET) and marks the APDU start
// behind it.
bool bagRSVP(bag* b, const frSource* src, bool confirmed);
// Marks the APDU start at the current end.
void bagBeginAPDU(bag* b);
// Overwrites octet d of the APDU (counted from the mark, or from bagP when
// none is set) when it lies inside what was written; otherwise does nothing.
void bagSetB(bag* b, dword d, byte tb);

// Room for n more octets: returns where they go, or null on failure (the bag
// is then empty). Whatever the caller writes there counts once it calls
// bagCommit with the end of what it wrote. For encoders that write straight
// into the bag.
byte* bagReserve(bag* b, dword n);
void bagCommit(bag* b, const byte* end);
}
