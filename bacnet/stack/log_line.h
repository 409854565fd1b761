#pragma once

#include "bacnet/stack/porting.h"

// The stack's log lines: each is formatted here and written through the
// porting hook fruLogLevel, so that every file of the stack logs the same way.

extern "C" {

// One log line at `level` (frLogEmergency .. frLogDebug, porting.h), formatted
// as printf formats; a line longer than 255 characters is cut there.
void frLogf(int level, const char* format, ...) __attribute__((format(printf, 2, 3)));
}
