/*
 * Counts datagrams the socket failed to send. On the one-second tick, it logs the count since the
 * last line along with the destination and errno of the latest failure; a shared frBurstLine
 * decides when a line is due.
 */
#include "bacnet/stack/bip_send_failures.h"

#include <string.h>

#include "bacnet/stack/burst_line.h"
#include "bacnet/stack/log_line.h"

namespace {

frBurstLine failures = frBurstLineStart;
// The last failure's.
int lastError = 0;
dword lastIp = 0;
word lastPort = 0;

}  // namespace

extern "C" {

void bipSendFailed(int error, dword ip, word port) {
  // Adding one each time keeps the running total growing, even across the wrap.
  frBurstLineSeen(&failures, failures.seen + 1);
  lastError = error;
  lastIp = ip;
  lastPort = port;
}

void bipSendFailuresSecond(frStepDeadline tick) {
  const dword lost = frBurstLineDue(&failures, tick);
  if (!lost) return;
  // The address is in network order, so its memory octets already read in dotted order.
  const octet* a = reinterpret_cast<const octet*>(&lastIp);
  frLogf(frLogWarning,
         "BACnet/IP: %u datagrams could not be sent (%u since the port opened), the last to %u.%u.%u.%u:%u: %s",
         (unsigned)lost, (unsigned)failures.seen, a[0], a[1], a[2], a[3], (unsigned)lastPort, strerror(lastError));
}

void bipSendFailuresReset(void) { frBurstLineReset(&failures); }
}
