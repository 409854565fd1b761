/*
 * Keeps a 256-slot table indexed by invoke id, each slot holding a device and a process-wide
 * request number, read and written under one mutex.
 */
#include "integration/request_owners.h"

#include <array>
#include <mutex>

namespace {

std::mutex requestOwnersMutex;
std::array<RequestOwner, 256> owners;  // guarded by requestOwnersMutex
uint64_t lastRequest = 0;              // guarded by requestOwnersMutex

}  // namespace

uint64_t recordRequest(int invokeID, uint32_t device) {
  // Checked before locking, so a rejected id leaves lastRequest unchanged.
  if (invokeID < 0 || invokeID >= static_cast<int>(owners.size())) return 0;
  std::lock_guard<std::mutex> guard(requestOwnersMutex);
  owners[static_cast<std::size_t>(invokeID)] = {device, ++lastRequest};
  return lastRequest;
}

RequestOwner requestOwner(uint8_t invokeID) {
  std::lock_guard<std::mutex> guard(requestOwnersMutex);
  return owners[invokeID];
}

void resetRequestOwners() {
  std::lock_guard<std::mutex> guard(requestOwnersMutex);
  // lastRequest is kept, so request numbers stay unique after a reset.
  owners.fill({});
}
