#pragma once

// A remote device (instance 1000 at 198.51.100.7, objects Fan, Mode and Temp
// unless a test gives others) polled by a BACnet2Cloud without threads over a
// socket-less stack, with a read synchronizer applying what comes back:
//
//   load();                          // the device, the loop, the synchronizer
//   stack.bind(instance, fx::at);    // its I-Am has been heard
//   known(true);                     // services known: ReadPropertyMultiple
//   loop->pollCycle();
//   auto rpm = take(frServiceReadPropertyMultiple);
//   answer(fx::readPropertyMultipleAck(rpm[0].invokeId, ...));

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "application/bacnet/bacnet2cloud.h"
#include "application/bacnet/read_synchronizer.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/client_fixtures.h"
#include "integration/cov_subscriptions.h"
#include "support/bacnet_device_entry.h"
#include "support/remote_bacnet_device.h"
#include "support/sent_requests.h"

namespace polling_fixture {

using nlohmann::json;
namespace fx = client_fixtures;

constexpr uint32_t instance = fx::device;  // 1000, at fx::at

inline json threeObjects() {
  return {objectRef("Temp", "analog-input", 1, {85, 111, 117}), objectRef("Fan", "binary-output", 2, {85, 111}),
          objectRef("Mode", "multi-state-value", 3, {85, 36})};
}

class Polling : public testing::Test {
 protected:
  void SetUp() override { resetCOVSubscriptions(); }
  void TearDown() override { resetCOVSubscriptions(); }

  void load(bool covEnabled = false, json objects = threeObjects()) {
    device = loadRemoteDevice(deviceEntry(std::to_string(instance), "BAC-1000", covEnabled, std::move(objects)));
    loop = std::make_unique<BACnet2Cloud>(std::vector<bacnetDevice*>{device.get()}, BACnet2Cloud::NoThreads{},
                                          [this] { return pollRate; });
    sync = std::make_unique<BACnetReadSynchronizer>(std::vector<bacnetDevice*>{device.get()},
                                                    BACnetReadSynchronizer::NoThreads{});
  }
  void known(bool rpm, bool cov = false) {
    device->PSS = true;
    device->supportRPM = rpm;
    device->supportCOV = cov;
  }
  // The device's answers are handled by the stack, then applied.
  void answer(const Octets& npdu) {
    stack.receive(npdu, fx::at);
    stack.cycle();
    sync->applyResults(stack.results());
  }
  // The requests of one service sent so far; their frames are dropped.
  std::vector<SentRequest> take(uint8_t service) {
    std::vector<SentRequest> taken;
    std::vector<SentFrame> rest;
    for (const SentFrame& frame : stack.sent) {
      auto requests = sentRequests({frame}, service);
      if (requests.empty())
        rest.push_back(frame);
      else
        taken.push_back(requests[0]);
    }
    stack.sent = std::move(rest);
    return taken;
  }
  uint32_t id(const std::string& name) { return remoteObject(*device, name).objectIdentifier(); }

  LoggedTempDir dir;
  StackHarness stack;
  uint64_t pollRate = 10;
  std::unique_ptr<bacnetDevice> device;
  std::unique_ptr<BACnet2Cloud> loop;
  std::unique_ptr<BACnetReadSynchronizer> sync;
};

}  // namespace polling_fixture
