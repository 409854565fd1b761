#pragma once

// The polling loop's work that waits for the stack to take it, by device.
//
// Three queues, served in this order: the renewals of subscriptions near
// their lapse, then first subscriptions (so that a poll of the same cycle
// leaves out the values they bring), then the reads (Protocol_Services_
// Supported and the polls). Subscriptions take at most a share of a cycle's
// requests (BACnet2Cloud::covRequestsPerCycle), so reads always get their
// turn. In each queue the devices take turns, one request each,
// round robin. A turn that finds no invoke id free (the stack's frRcNoInvokeID,
// which also stands for a full window of outstanding requests: a limit of the
// whole stack, never of one device) ends the pass and leaves the device at
// the front, so the first id to free is its; the queues behind wait. What a
// pass leaves stays queued for the next pass and the next cycle.
//
// Cost: joining a queue and a turn are O(1); a pass costs the requests it
// issues plus the one that is refused, whatever the number of devices. A
// device is at most once in each queue (bounded by the devices configured).
// Used by the polling thread only: no lock.

#include <array>
#include <cstddef>
#include <deque>
#include <functional>
#include <vector>

class DueRequests {
 public:
  enum Queue : std::size_t { renewals, subscriptions, reads, queueCount };
  // What a device's turn came to: it sent a request and has more; it has
  // nothing more now (sent its last, has to wait for the next cycle, or was
  // refused for good); or it found no invoke id free.
  enum class Turn { more, done, noInvokeID };

  explicit DueRequests(std::size_t devices);

  // Device `device` (its index in the loop's list) has work in `queue`:
  // it joins at the back unless it is queued there already.
  void add(Queue queue, std::size_t device);
  // Devices queued in `queue`.
  std::size_t waiting(Queue queue) const { return m_rings[queue].size(); }

  // Serves `queue` while `open()` holds: `turn(device)` sends the device's
  // next request. False when a turn found no invoke id free.
  bool serve(Queue queue, const std::function<Turn(std::size_t)>& turn, const std::function<bool()>& open);

 private:
  std::array<std::deque<std::size_t>, queueCount> m_rings;
  std::array<std::vector<bool>, queueCount> m_queued;
};
