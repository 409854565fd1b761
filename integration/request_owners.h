#pragma once

// Which request of which remote device each invoke id was last issued for.
//
// The stack hands an invoke id out again as soon as the previous request
// under it has ended, while that request's answer may still wait in the
// read synchronizer's batch. So each request gets a number of its own when
// it is issued (recordRequest, by whoever issued it, in the same hold of the
// work lock), and the result callbacks stamp every result with the owner the
// invoke id has at that moment: the stack calls them before it releases the
// invoke id, so the owner is still the request being answered. The read
// synchronizer applies a result only to the device and the request it was
// stamped with.
//
// Lock: requestOwnersMutex guards the table, taken by the callbacks and the
// issuers; its place in the lock order: docs/architecture.md.

#include <cstdint>

inline constexpr uint32_t noDevice = 0xFFFFFFFF;

struct RequestOwner {
  // Device instance the request went to; noDevice when the invoke id was
  // never recorded.
  uint32_t device = noDevice;
  // The request's number, unique for the life of the process, counting from
  // 1; 0 for an invoke id that was never recorded.
  uint64_t request = 0;
};

// A request that timed out: its invoke id and the owner it was stamped with
// before the stack released the id, so that its clean-up removes its own
// records only, never those of a newer request under the same invoke id.
struct ExpiredRequest {
  uint8_t invokeID = 0;
  RequestOwner owner;
};

// Records that `invokeID` was just issued for a request to `device`; returns
// the request's number (0 for an id outside 0..255, which records nothing).
uint64_t recordRequest(int invokeID, uint32_t device);
// The owner invoke id `invokeID` was last recorded for.
RequestOwner requestOwner(uint8_t invokeID);
// Forgets every owner, as at start-up.
void resetRequestOwners();
