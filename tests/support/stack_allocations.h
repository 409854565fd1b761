#pragma once

// The stack's allocator under test control: counts what goes through
// fruMalloc and fruFree, and makes one chosen allocation fail.

#include <functional>

class StackAllocations {
 public:
  // failAt: the number (from 1) of the allocation that returns null; 0 for
  // none. Only one instance may live at a time.
  explicit StackAllocations(unsigned failAt = 0);
  ~StackAllocations();
  StackAllocations(const StackAllocations&) = delete;
  StackAllocations& operator=(const StackAllocations&) = delete;

  unsigned allocations() const { return allocations_; }  // attempts, the failed one included
  long live() const { return live_; }                    // blocks given and not yet released

 private:
  static void* allocate(size_t nbytes);
  static void release(void* p);

  unsigned failAt_;
  unsigned allocations_ = 0;
  long live_ = 0;
};

// Runs `attempt(0)` with every allocation counted, then `attempt(k)` once for
// each k from 1 to that count with the k-th allocation failing. `attempt`
// checks its own outcome and releases what it got; every run must leave no
// block behind. Returns the count of the first run.
unsigned sweepAllocationFailures(const std::function<void(unsigned failAt)>& attempt);
