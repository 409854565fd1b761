#pragma once

// The confirmed requests a StackHarness captured, read back from their
// frames: ReadProperty, ReadPropertyMultiple and SubscribeCOV to devices on
// the local network.
//
//   for (const SentRequest& r : sentRequests(stack.sent))
//     if (r.service == frServiceReadPropertyMultiple) ... r.reads ...

#include <cstdint>
#include <utility>
#include <vector>

#include "bacnet/stack/protocol_numbers.h"
#include "support/stack_harness.h"

struct SentRequest {
  uint8_t invokeId = 0;
  uint8_t service = 0;  // frServiceReadProperty, frServiceReadPropertyMultiple or frServiceSubscribeCov
  // ReadProperty: the object and property; SubscribeCOV: the monitored object.
  uint32_t object = 0;
  uint32_t property = 0;
  // SubscribeCOV.
  uint32_t processId = 0;
  uint32_t lifetime = 0;
  // ReadPropertyMultiple: (object, property) in the order asked.
  std::vector<std::pair<uint32_t, uint32_t>> reads;
};

std::vector<SentRequest> sentRequests(const std::vector<SentFrame>& frames);
// Only those of one service.
std::vector<SentRequest> sentRequests(const std::vector<SentFrame>& frames, uint8_t service);
