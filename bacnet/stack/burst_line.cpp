#include "bacnet/stack/burst_line.h"

namespace {

constexpr dword oneSecondMs = 1000;
constexpr dword lineGapMs = frBurstLineSeconds * oneSecondMs;

}  // namespace

extern "C" {

void frBurstLineReset(frBurstLine* b) { *b = frBurstLineStart; }

void frBurstLineSeen(frBurstLine* b, dword count) {
  // The signed difference keeps a growing count growing across the wrap.
  if ((int32_t)(count - b->seen) <= 0) return;
  b->seen = count;
  b->grew = true;
}

dword frBurstLineDue(frBurstLine* b, frStepDeadline tick) {
  const bool grew = b->grew;
  b->grew = false;
  if (b->seen == b->reported) return 0;
  // The count first grew in the second before this tick: a burst that goes
  // on is cut a period after that second began.
  if (!b->burstCutAt.running) b->burstCutAt = frStepLaterByMs(tick, lineGapMs - oneSecondMs);
  const bool burstOver = !grew || frStepReached(b->burstCutAt);
  const bool lineAllowed = !b->lineAllowedAt.running || frStepReached(b->lineAllowedAt);
  if (!burstOver || !lineAllowed) return 0;
  const dword grewBy = b->seen - b->reported;
  b->reported = b->seen;
  b->burstCutAt = frStepNotRunning;
  b->lineAllowedAt = frStepLaterByMs(tick, lineGapMs);
  return grewBy;
}
}
