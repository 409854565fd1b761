#pragma once

#include "bacnet/stack/clocks.h"
#include "bacnet/stack/fr_types.h"

// A running count of a fault that comes in bursts (datagrams the kernel
// dropped, datagrams that could not be sent), turned into warning lines by
// the one-second tick: one line per burst, a second after the count stops
// growing, with what it grew by since the line before; never more than one
// line per frBurstLineSeconds, so a burst that goes on writes one line a
// period. A count that grows after the last line of a burst is reported
// with the next one. Its timers are step-clock deadlines made from the
// moments the ticks were due, not from the passes that ran them, so that a
// period is that many ticks whatever the passes' lengths.

extern "C" {

enum : unsigned { frBurstLineSeconds = 60 };

struct frBurstLine {
  dword seen;      // the latest count
  dword reported;  // the count at the last line (or at the reset)
  bool grew;       // the count grew since the last tick
  // A burst still growing is reported from then on; running while the count
  // is left unreported.
  frStepDeadline burstCutAt;
  // No line before then; not running until the first line.
  frStepDeadline lineAllowedAt;
};

// Counting from 0, with no line written yet: the first burst is reported as
// soon as it ends.
inline constexpr frBurstLine frBurstLineStart = {0, 0, false, frStepNotRunning, frStepNotRunning};
void frBurstLineReset(frBurstLine* b);
// The count is now `count`: a running count, which wraps at 2^32; one that
// does not grow is ignored.
void frBurstLineSeen(frBurstLine* b, dword count);
// The one-second tick that was due at `tick`: when a line is due, what the
// count grew by since the line before (the line is then taken as written);
// else 0.
dword frBurstLineDue(frBurstLine* b, frStepDeadline tick);
}
