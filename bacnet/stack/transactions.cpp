#include "bacnet/stack/transactions.h"

extern "C" {
void frRequestsReset(void) {}
void frBindingsReset(void) {}
void frRequestTimers(byte) {}
}
