#pragma once

#include <stddef.h>

#include "bacnet/stack/porting.h"

// The stack's memory hooks fruMalloc and fruFree (bacnet/stack/porting.h):
// zero-filled blocks from calloc, released with free. Tests replace the
// allocator behind them to count the stack's allocations and to make one of
// them fail; nothing else does.

struct StackAllocator {
  void* (*allocate)(size_t nbytes);  // must return zero-filled blocks, or null
  void (*release)(void* p);
};

// Routes fruMalloc and fruFree through `a` (which must outlive its use); null
// restores calloc and free. Blocks must be released by the allocator that
// gave them.
void setStackAllocator(const StackAllocator* a);
