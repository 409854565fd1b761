#include "bacnet/stack/dcc.h"

extern "C" {
void dccTimer(byte) {}
}
