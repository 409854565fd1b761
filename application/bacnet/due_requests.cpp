/*
 * Each queue pairs a ring of device indices with a flag per device, so a device never joins twice;
 * serving rotates devices with more work and clears the flag of finished ones.
 */
#include "application/bacnet/due_requests.h"

DueRequests::DueRequests(std::size_t devices) {
  for (auto& queued : m_queued) queued.assign(devices, false);
}

void DueRequests::add(Queue queue, std::size_t device) {
  if (m_queued[queue][device]) return;
  m_queued[queue][device] = true;
  m_rings[queue].push_back(device);
}

bool DueRequests::serve(Queue queue, const std::function<Turn(std::size_t)>& turn,
                        const std::function<bool()>& open) {
  auto& ring = m_rings[queue];
  while (!ring.empty() && open()) {
    const std::size_t device = ring.front();
    const Turn result = turn(device);
    // Not popped and still flagged: the device stays first for the next pass.
    if (result == Turn::noInvokeID) return false;
    ring.pop_front();
    if (result == Turn::more)
      ring.push_back(device);
    else
      m_queued[queue][device] = false;
  }
  return true;
}
