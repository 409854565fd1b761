#include "bacnet/stack/core.h"

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/dispatch.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/segmentation.h"
#include "bacnet/stack/transactions.h"
#include "bacnet/stack/whois.h"

namespace {
constexpr dword oneSecondMs = 1000;

bool packetsQueued() {
  if (alq.count) return true;
  for (const frNfifo& q : nlq)
    if (q.count) return true;
  return false;
}

// Everything a run of the stack holds, cleared for a start and at shutdown
// alike. A Device Communication Control disable goes too, as it belongs to
// the run the peer disabled, and so does a Who-Is scheduled for requests
// that are cleared with it; a later start cleared both anyway. The queues
// are emptied, not handed back to the packet pool: a start builds the pool
// again.
void clearTables() {
  frRequestsReset();
  frBindingsReset();
  tsmReset();
  frNLreset();
  dccReset();
  whoisReset();
  di.ntimesyncrecips = 0;
  di.nutctimesyncrecips = 0;
  di.nrestartrecips = 0;
  secondTickAt = frStepAfterMs(oneSecondMs);
}
}  // namespace

extern "C" {

bool stackShutdown = false;
frStepDeadline secondTickAt = frStepNotRunning;

void frResetTables(void) {
  clearTables();
  npoolInit();
  fraGetDeviceInfo(&di);
}

bool frStartup1(byte port) {
  frResetTables();
  bool opened = macInit1(port, &di);
  if (opened) frNLinit();
  stackShutdown = false;
  return opened;
}

bool frStartup(void) {
  frResetTables();
  macInit(&di);
  frNLinit();
  return true;
}

void frShutdown(void) {
  fruWorkLock();
  stackShutdown = true;
  macDeinit();
  clearTables();
  fruWorkUnlock();
}

void frWork(byte actualperiod) {
  fruWorkLock();
  if (!stackShutdown) {
    // Both clocks first: every timer below reads them moved on.
    frClocksAdvanceMs(actualperiod);
    if (frStepReached(secondTickAt)) {
      // The next tick is due a second after this one was, not after this
      // pass: the once-a-second work keeps time when cycles do not divide a
      // second. A period is at most 255 ms, so one tick a pass at most.
      const frStepDeadline tick = secondTickAt;
      secondTickAt = frStepLaterByMs(secondTickAt, oneSecondMs);
      frNLsecond();
      macSecond(tick);
    }
    macWork(actualperiod);
    dccEnableIfDue();
    tsmTimers();
    frRequestTimers(actualperiod);
    whoisTimers();
  }
  fruWorkUnlock();
}

void frCountStallMs(uint64_t ms) {
  fruWorkLock();
  // What fell due meanwhile fires at the next frWork.
  if (!stackShutdown) frWorldAdvanceMs(ms);
  fruWorkUnlock();
}

void frMain(void) {
  fruWorkLock();
  if (!stackShutdown) {
    ++frProcessingPasses;
    // Everything the receive pass queued is handled now: it is bounded by
    // that pass's budget.
    do {
      tsmFillPending();
      frNLpump();
      frALpump();
    } while (packetsQueued());
  }
  fruWorkUnlock();
}

bool frPending(void) {
  fruWorkLock();
  const bool pending = !stackShutdown && (packetsQueued() || frRequestsOpen() || tsmBusy());
  fruWorkUnlock();
  return pending;
}

void frDevInfoIsChanged(void) { fraGetDeviceInfo(&di); }

word frGetErrorClass(int error) { return (word)((dword)error >> 16); }

word frGetErrorCode(int error) { return (word)error; }

int frMakefrError(word eclass, word ecode) { return (int)((dword)eclass << 16 | ecode); }

dword fruStringLen(frString* fs, bool) { return fs->len + 8; }
}
