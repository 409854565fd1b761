/*
 * Sends the stack's allocation hooks through an allocator that can be swapped atomically, falling
 * back to calloc and free while none is set.
 */
#include "integration/stack_memory.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<const StackAllocator*> replacement{nullptr};
}

void setStackAllocator(const StackAllocator* a) { replacement.store(a, std::memory_order_release); }

extern "C" {

void* fruMalloc(size_t nbytes) {
  const StackAllocator* a = replacement.load(std::memory_order_acquire);
  // calloc with a size of one zero-fills the block.
  return a ? a->allocate(nbytes) : std::calloc(nbytes, 1);
}

void fruFree(void* p) {
  const StackAllocator* a = replacement.load(std::memory_order_acquire);
  if (a)
    a->release(p);
  else
    std::free(p);
}
}
