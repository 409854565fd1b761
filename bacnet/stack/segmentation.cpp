#include "bacnet/stack/segmentation.h"

// No machine transmits or receives yet: segmented messages are not built and
// segmented ones from peers are aborted by the dispatcher.

extern "C" {

bool checkfill = false;

void tsmReset(void) { checkfill = false; }
void tsmTimers(byte) {}
void tsmFillPending(void) { checkfill = false; }
}
