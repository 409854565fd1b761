/*
 * Starts the BACnet/IP stack and gives the main loop its hooks. The wait hook sleeps in poll on
 * the stack's socket and the wake descriptor, so the loop idles until a datagram or a handed-over
 * request arrives.
 */
#include "application/bacnet/stack_startup.h"

#include <poll.h>
#include <sched.h>

#include <cerrno>
#include <cstdint>

#include "application/logging.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/core.h"
#include "integration/stack_wake.h"

void startBACnetStack() {
  frStartup1(frPortBIP);
  makeLog(notice, "frStartup()1 executed");
}

bool waitForReadable(int first, int second, int64_t ms) {
  pollfd fds[2] = {{first, POLLIN, 0}, {second, POLLIN, 0}};
  const int64_t until = monotonicNanoseconds() + ms * 1000000;
  for (;;) {
    // Rounded up so a wait never ends before the deadline: 1 500 000 ns left becomes 2 ms, not 1.
    const int64_t left = (until - monotonicNanoseconds() + 999999) / 1000000;
    const int ready = poll(fds, 2, left > 0 ? static_cast<int>(left) : 0);
    if (ready >= 0) return ready > 0;
    // A signal restarts the wait for whatever time is left; any other error, or an interrupt once
    // the time is spent, ends it as not readable.
    if (errno != EINTR || left <= 0) return false;
  }
}

MainLoopHooks stackLoopHooks() {
  return MainLoopHooks{
      .yield = [] { sched_yield(); },
      .nowNanoseconds = monotonicNanoseconds,
      .work = [](uint8_t elapsedMs) { frWork(elapsedMs); },
      .countStallMs = [](int64_t ms) { frCountStallMs(static_cast<uint64_t>(ms)); },
      .process = [] { frMain(); },
      .pending = [] { return frPending(); },
      .waitMs =
          [](int64_t ms) {
            // bipsock is read afresh: the port may open (again) at any time.
            // A wake-up is taken now; the passes that follow see the request.
            if (waitForReadable(bipsock, stackWakeFd(), ms)) takeStackWake();
          },
  };
}
