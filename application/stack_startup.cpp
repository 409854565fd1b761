/*
 * Starts the stack on its BACnet/IP port and bundles the stack's calls with the clock, sleep and
 * yield as hooks for the main loop.
 */
#include "application/stack_startup.h"

#include <sched.h>

#include "application/logging.h"
#include "bacnet/stack/core.h"

void startBACnetStack() {
  frStartup1(frPortBIP);
  makeLog(notice, "frStartup()1 executed");
}

MainLoopHooks stackLoopHooks() {
  return MainLoopHooks{
      .yield = [] { sched_yield(); },
      .nowNanoseconds = monotonicNanoseconds,
      .work = [](uint8_t elapsedMs) { frWork(elapsedMs); },
      .process = [] { frMain(); },
      .sleepMs = sleepMilliseconds,
  };
}
