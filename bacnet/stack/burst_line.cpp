#include "bacnet/stack/burst_line.h"

extern "C" {

void frBurstLineReset(frBurstLine* b) { *b = frBurstLineStart; }

void frBurstLineSeen(frBurstLine* b, dword count) {
  // The signed difference keeps a growing count growing across the wrap.
  if ((int32_t)(count - b->seen) <= 0) return;
  b->seen = count;
  b->grew = true;
}

dword frBurstLineDue(frBurstLine* b) {
  if (b->secondsSinceLine < frBurstLineSeconds) ++b->secondsSinceLine;
  const bool pending = b->seen != b->reported;
  if (pending) ++b->pendingSeconds;
  const bool burstOver = !b->grew || b->pendingSeconds >= frBurstLineSeconds;
  b->grew = false;
  if (!pending || !burstOver || b->secondsSinceLine < frBurstLineSeconds) return 0;
  const dword grewBy = b->seen - b->reported;
  b->reported = b->seen;
  b->pendingSeconds = 0;
  b->secondsSinceLine = 0;
  return grewBy;
}
}
