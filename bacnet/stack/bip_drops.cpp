#include "bacnet/stack/bip_drops.h"

#include "bacnet/stack/log_line.h"

namespace {

dword seen = 0;               // the latest count read
dword reported = 0;           // the count at the last line (or at the reset)
bool grew = false;            // the count grew during the current second
unsigned pendingSeconds = 0;  // since drops were first left unreported
// Since the last line; starts at the period so that the first burst is
// reported as soon as it ends.
unsigned secondsSinceLine = bipDropsLineSeconds;

}  // namespace

extern "C" {

void bipDropsSeen(dword count) {
  // Datagrams are read in the order they were queued, so the count only
  // grows; the signed difference keeps that true across the wrap.
  if ((int32_t)(count - seen) <= 0) return;
  seen = count;
  grew = true;
}

void bipDropsSecond(void) {
  if (secondsSinceLine < bipDropsLineSeconds) ++secondsSinceLine;
  const bool pending = seen != reported;
  if (pending) ++pendingSeconds;
  const bool burstOver = !grew || pendingSeconds >= bipDropsLineSeconds;
  grew = false;
  if (!pending || !burstOver || secondsSinceLine < bipDropsLineSeconds) return;
  frLogf(frLogWarning,
         "BACnet/IP: the receive buffer was full, the kernel dropped %u datagrams (%u since the port opened)",
         (unsigned)(seen - reported), (unsigned)seen);
  reported = seen;
  pendingSeconds = 0;
  secondsSinceLine = 0;
}

void bipDropsReset(void) {
  seen = reported = 0;
  grew = false;
  pendingSeconds = 0;
  secondsSinceLine = bipDropsLineSeconds;
}
}
