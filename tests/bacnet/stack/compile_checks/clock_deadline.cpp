// A deadline made by one clock's "after" and checked by one clock's
// "reached", for the check compiling this source: AFTER and REACHED name
// the two functions.
#include "bacnet/stack/clocks.h"

bool due() { return REACHED(AFTER(1000)); }
