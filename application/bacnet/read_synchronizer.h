#pragma once

// The read synchronizer: turns what the stack's result callbacks queue
// (integration/stack_results.h) into state of the remote BACnet devices.
//
// One thread moves each batch out of propertyResponse as soon as it is
// signalled; the data handler applies the collected batch a gathering period
// (gatherPeriod) after the first result of it came. Each
// result is matched to its device and object in the device's invoke-id map:
// an answer or failure by its invoke id, and only to the device and request
// the callbacks stamped it with (an invoke id handed out again meanwhile
// belongs to another request); a COV notification by its subscriber process
// identifier, and only when a subscription of the gateway holds that
// identifier for the device that initiated it, the object it names and the
// address it came from (anything else, such as a notification of a previous
// run's subscription or of a process identifier in the invoke-id range, is
// dropped). Then:
//   - the answer to the read of Protocol_Services_Supported sets the
//     device's capabilities (PSS, supportRPM, supportCOV);
//   - values go into the object's value store, with the time the result
//     was received, when the result is for the object recorded under its
//     number;
//   - an error of a whole request (from fraResponse: Error, Reject, Abort,
//     time-out) is reported for every object of that request; an error inside
//     an answer only for the object it came with, whose other values of the
//     answer are still stored. Some errors make the polling fall back: from
//     COV to ReadPropertyMultiple, from ReadPropertyMultiple to ReadProperty
//     (see read_synchronizer_errors.cpp);
//   - an error of a SubscribeCOV is routed to its subscription's object.
// A device or object that fell back and answers again is given the better
// service again once fallbackRetryAfter has passed since the fallback.
// Invoke ids (not process identifiers) are then released from the records
// the results were applied to.
//
// Threads and the locks each takes: docs/architecture.md. The device flags
// the data handler writes are atomic and read by the polling thread.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "application/device/bacnet/bacnet_device.h"
#include "application/periodic_thread.h"
#include "integration/object_property_value.h"

// Guards BACnetReadSynchronizer::m_bacnetRxData.
extern std::mutex bacnetLock;

class BACnetReadSynchronizer {
 public:
  using Clock = std::chrono::steady_clock;
  // Results are applied this long after the first of them arrives, so the
  // answers of one poll cycle are applied together, yet an answer reaches
  // the publisher within a fraction of a second: a fixed 2 s cadence added
  // up to 2 s to every reading, on top of the poll and publishing periods.
  static constexpr std::chrono::milliseconds gatherPeriod{200};
  static constexpr std::chrono::minutes fallbackRetryAfter{10};

  // Copies the list and starts the threads.
  explicit BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices);
  // Without threads: batches are applied by hand (applyResults).
  struct NoThreads {};
  BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices, NoThreads);
  // Stops and joins the threads.
  ~BACnetReadSynchronizer();
  BACnetReadSynchronizer(const BACnetReadSynchronizer&) = delete;
  BACnetReadSynchronizer& operator=(const BACnetReadSynchronizer&) = delete;

  // Body of the synchronizer thread: moves propertyResponse into m_bacnetRxData.
  void synchronizer();
  // Body of the data-handler thread: applies m_bacnetRxData once results
  // have come, a gathering period after the first.
  void bacnetDataHandler();

  // Applies one batch as the data handler does, at `now`.
  void applyResults(const std::vector<objectPropertyValStruct>& batch, Clock::time_point now = Clock::now());

  // A successful result for the object (or, with none, the device) recorded
  // under its number.
  void mapPresentValue(std::pair<uint16_t, BACnetObjRef*> objectPropertyReference, bacnetDevice* serverDevice,
                       const objectPropertyValStruct& objProperties);
  // A failed result for the object recorded under its number.
  void handleReadErrors(std::pair<uint16_t, BACnetObjRef*> invokeID, const objectPropertyValStruct& objProperties,
                        bacnetDevice* device);

 private:
  // The devices whose records of (invoke id, request number) a batch answered.
  using AnsweredRecords = std::map<std::pair<uint16_t, uint64_t>, std::vector<bacnetDevice*>>;
  // A result that may answer a record of the device at `position` in
  // m_devices under `key`; the batch's results are applied in the order of
  // these, which is the order of the devices, then of the keys, then of the
  // batch.
  struct Routed {
    std::size_t position;
    uint16_t key;
    std::size_t result;
    bool operator<(const Routed& o) const {
      return std::tie(position, key, result) < std::tie(o.position, o.key, o.result);
    }
  };
  std::vector<Routed> route(const std::vector<objectPropertyValStruct>& batch, const std::vector<bool>& held) const;
  // The device's results are [first, last), all at its position.
  void applyToDevice(bacnetDevice* device, const std::vector<objectPropertyValStruct>& batch,
                     std::vector<Routed>::const_iterator first, std::vector<Routed>::const_iterator last,
                     const std::vector<bool>& held, Clock::time_point now, AnsweredRecords& answered);
  // The positions in m_devices of the devices of this instance.
  const std::vector<std::size_t>& positionsOf(uint32_t instance) const;
  void applyFailedSubscription(const objectPropertyValStruct& e);
  void logForeignNotification(const objectPropertyValStruct& e);
  void noteAnswer(bacnetDevice* device, BACnetObjRef* object, Clock::time_point now);
  void logError(BACnetObjRef* object, const std::string& message);

  std::vector<bacnetDevice*> m_devices;
  // m_devices by instance, made with it: a result names its device.
  std::unordered_map<uint32_t, std::vector<std::size_t>> m_positions;
  std::vector<objectPropertyValStruct> m_bacnetRxData;  // guarded by bacnetLock

  // Touched only by the data handler (or the caller of applyResults).
  Clock::time_point m_now;
  std::map<bacnetDevice*, Clock::time_point> m_rpmFallbacks;
  std::map<BACnetObjRef*, Clock::time_point> m_covFallbacks;
  // The last error line of each object: a repeat goes to the debug level.
  std::map<BACnetObjRef*, std::string> m_lastError;

  // Last, so that they stop before the state they use goes.
  PeriodicThread m_synchronizerThread;
  PeriodicThread m_dataHandlerThread;
};
