/*
 * Formats one log line into a 256-octet buffer, cutting longer text, and hands it to fruLogLevel.
 */
#include "bacnet/stack/log_line.h"

#include <stdarg.h>
#include <stdio.h>

extern "C" {

void frLogf(int level, const char* format, ...) {
  char line[256];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof line, format, args);
  va_end(args);
  fruLogLevel(level, line);
}
}
