/*
 * Routes the stack's allocations through static functions that reach the one live StackAllocations
 * through current, counting attempts and live blocks. sweepAllocationFailures uses this to rerun a
 * test once for each allocation, with just that one failing.
 */
#include "support/stack_allocations.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "integration/stack_memory.h"

namespace {
StackAllocations* current = nullptr;
}

StackAllocations::StackAllocations(unsigned failAt) : failAt_(failAt) {
  // Static, so the allocator handed to the stack outlives the constructor.
  static const StackAllocator counting{&StackAllocations::allocate, &StackAllocations::release};
  current = this;
  setStackAllocator(&counting);
}

StackAllocations::~StackAllocations() {
  setStackAllocator(nullptr);
  current = nullptr;
}

void* StackAllocations::allocate(size_t nbytes) {
  // A failAt of 0 never matches, since the count is at least 1 after the increment.
  if (++current->allocations_ == current->failAt_) return nullptr;
  // A zero-byte request still gets a distinct block of one byte, counted and released like the
  // others.
  void* p = std::calloc(nbytes ? nbytes : 1, 1);
  if (p) ++current->live_;
  return p;
}

void StackAllocations::release(void* p) {
  if (!p) return;
  --current->live_;
  std::free(p);
}

unsigned sweepAllocationFailures(const std::function<void(unsigned failAt)>& attempt) {
  unsigned count;
  {
    StackAllocations counted;
    attempt(0);
    count = counted.allocations();
    EXPECT_EQ(counted.live(), 0) << "blocks left behind by the run without failures";
  }
  for (unsigned k = 1; k <= count; ++k) {
    StackAllocations failing(k);
    attempt(k);
    EXPECT_EQ(failing.live(), 0) << "blocks left behind when allocation " << k << " failed";
  }
  return count;
}
