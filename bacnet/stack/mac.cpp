/*
 * Routes every port-numbered datalink call to BACnet/IP, but only when the port asked for is
 * frPortBIP and that port has become the home port. macInit1 or macInit make it home. Until then,
 * sends are dropped and every query returns 0.
 */
#include "bacnet/stack/mac.h"

#include "bacnet/stack/bip.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/core.h"

namespace {
bool isHome(byte portid) { return portid == frPortBIP && portHome == frPortBIP; }
}  // namespace

extern "C" {

byte portHome = 1;
bool multiMACS = true;

bool macInit1(byte portid, frDevInfo* info) {
  // Any call clears multiMACS, even one that refuses the port.
  multiMACS = false;
  if (portid != frPortBIP) return false;
  // The port is home even while its socket is not open yet: BACnet/IP keeps
  // trying to open it.
  portHome = frPortBIP;
  return bipInit(info);
}

void macInit(frDevInfo* info) {
  // bipInit runs either way; only bipnetwork makes BACnet/IP the home port.
  if (info->bipnetwork) portHome = frPortBIP;
  bipInit(info);
}

void macDeinit(void) { bipDeinit(); }

void macTransmit(byte portid, octet* da, word dlen, octet* np, byte) {
  if (!isHome(portid)) return;
  bipTransmit(da, dlen, np);
  octet own[6];
  bipGetAddr(own, false);
  // The trace names this node's own address as the source.
  fraTraceNPDU(portid, dlen, np, da, own, false);
}

void macWork(byte) {
  bipTimers();
  biprx();
}

void macSecond(frStepDeadline tick) { bipSecond(tick); }

byte macGetAddr(byte portid, octet* maddr) {
  if (!isHome(portid)) return 0;
  bipGetAddr(maddr, false);
  return 6;
}

byte macGetBCAddr(byte portid, octet* maddr) {
  if (!isHome(portid)) return 0;
  bipGetAddr(maddr, true);
  return 6;
}

byte macGetSaddr(byte) { return 0; }

word macMaxAPDU(byte portid) { return isHome(portid) ? bipMaxAPDU : 0; }
word macMaxNPDU(byte portid) { return isHome(portid) ? bipMaxNPDU : 0; }
word macMaxRPDU(byte portid) { return isHome(portid) ? bipMaxRPDU : 0; }

void macProxyTransmit(void) {}
}
