#include "bacnet/stack/bip_drops.h"

#include "bacnet/stack/log_line.h"

namespace {

frBurstLine drops = frBurstLineStart;

}  // namespace

extern "C" {

// Datagrams are read in the order they were queued, so the count only grows.
void bipDropsSeen(dword count) { frBurstLineSeen(&drops, count); }

void bipDropsSecond(frStepDeadline tick) {
  const dword lost = frBurstLineDue(&drops, tick);
  if (!lost) return;
  frLogf(frLogWarning,
         "BACnet/IP: the receive buffer was full, the kernel dropped %u datagrams (%u since the port opened)",
         (unsigned)lost, (unsigned)drops.seen);
}

void bipDropsReset(void) { frBurstLineReset(&drops); }
}
