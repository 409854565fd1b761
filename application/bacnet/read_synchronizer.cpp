// The read synchronizer's threads and its walk of a batch of results: which
// result goes to which device and object, and which invoke ids are released.
#include "application/bacnet/read_synchronizer.h"

#include <algorithm>

#include "application/logging.h"
#include "integration/cov_subscriptions.h"
#include "integration/stack_results.h"

std::mutex bacnetLock;

namespace {

constexpr uint8_t subscribeCOVService = 5;
constexpr uint32_t largestInvokeID = 255;

bool isFailedSubscription(const objectPropertyValStruct& e) {
  return e.errorCode != 0 && e.serviceUsed == subscribeCOVService;
}

// Whether result `e` answers what `device` recorded under `key` for request
// `request`. A notification answers a subscription record, once the
// subscription table has taken it (`held`) and only for the device that
// initiated it; an answer or failure answers the very request its invoke id
// was issued for, to this device. An answer without a request number (an
// invoke id nobody recorded) only meets a record without one.
bool answers(const objectPropertyValStruct& e, bool held, const bacnetDevice& device, uint16_t key,
             uint64_t request) {
  if (e.covNotification) return held && key >= firstProcessID && e.deviceInstance == device.instance;
  if (key > largestInvokeID || request != e.request) return false;
  return e.request == 0 || e.deviceInstance == device.instance;
}

}  // namespace

BACnetReadSynchronizer::BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices, NoThreads)
    : m_devices(devices) {}

BACnetReadSynchronizer::BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices)
    : BACnetReadSynchronizer(devices, NoThreads{}) {
  m_synchronizerThread.start("bacnet-results", [this] { synchronizer(); },
                             PeriodicThread::wakes(readResponseMutex, readResponseSynchronizer));
  m_dataHandlerThread.start("bacnet-apply", [this] { bacnetDataHandler(); });
}

BACnetReadSynchronizer::~BACnetReadSynchronizer() {
  m_synchronizerThread.stop();
  m_dataHandlerThread.stop();
}

void BACnetReadSynchronizer::synchronizer() {
  makeLog(notice, "void BACnetReadSynchronizer::synchronizer()");
  std::unique_lock<std::mutex> results(readResponseMutex);
  for (;;) {
    readResponseSynchronizer.wait(results,
                                  [this] { return !propertyResponse.empty() || m_synchronizerThread.stopping(); });
    if (m_synchronizerThread.stopping()) return;
    {
      std::lock_guard<std::mutex> guard(bacnetLock);
      std::move(propertyResponse.begin(), propertyResponse.end(), std::back_inserter(m_bacnetRxData));
      propertyResponse.clear();
    }
    m_dataHandlerThread.notify();
  }
}

void BACnetReadSynchronizer::bacnetDataHandler() {
  // Results that come during the gathering period join this batch.
  while (m_dataHandlerThread.waitForNotify(gatherPeriod)) {
    std::vector<objectPropertyValStruct> batch;
    {
      std::lock_guard<std::mutex> guard(bacnetLock);
      batch.swap(m_bacnetRxData);
    }
    applyResults(batch);
  }
}

void BACnetReadSynchronizer::applyResults(const std::vector<objectPropertyValStruct>& batch, Clock::time_point now) {
  if (batch.empty()) return;
  m_now = now;
  std::vector<bool> held(batch.size(), false);
  for (std::size_t i = 0; i < batch.size(); ++i) {
    if (!batch[i].covNotification) continue;
    held[i] = covNotificationHeld(batch[i]);
    if (!held[i]) logForeignNotification(batch[i]);
  }
  // The records each result was applied to: only they are released, so a
  // request recorded meanwhile under a reused invoke id keeps its record.
  AnsweredRecords answered;
  for (bacnetDevice* device : m_devices) applyToDevice(device, batch, held, now, answered);
  for (const objectPropertyValStruct& e : batch)
    if (isFailedSubscription(e)) applyFailedSubscription(e);
  for (const auto& [request, devices] : answered)
    for (bacnetDevice* device : devices) device->DeleteRequest(request.first, request.second);
}

void BACnetReadSynchronizer::applyToDevice(bacnetDevice* device, const std::vector<objectPropertyValStruct>& batch,
                                           const std::vector<bool>& held, Clock::time_point now,
                                           AnsweredRecords& answered) {
  for (const auto& [key, record] : device->GetInvokeRecords()) {
    BACnetObjRef* object = record.object;
    const std::pair<uint16_t, BACnetObjRef*> reference{key, object};
    bool matched = false;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      const objectPropertyValStruct& e = batch[i];
      if (e.invokeId != key || isFailedSubscription(e) || !answers(e, held[i], *device, key, record.request)) continue;
      matched = true;
      const bool forThisObject = object == nullptr || object->objectIdentifier() == e.objectID;
      if (e.errorCode == 0) {
        if (!forThisObject) continue;  // a stale record
        mapPresentValue(reference, device, e);
        noteAnswer(device, object, now);
      } else if (object == nullptr) {
        mapPresentValue(reference, device, e);
      } else if (e.serviceUsed != 0) {
        // The request failed as a whole: every object it was for.
        handleReadErrors(reference, e, device);
      } else if (forThisObject) {
        // An error inside an answer names its object; the values that did
        // arrive for it are kept.
        if (!e.propertyResult.empty()) mapPresentValue(reference, device, e);
        handleReadErrors(reference, e, device);
      }
    }
    if (!matched || key > largestInvokeID) continue;
    auto& devices = answered[{key, record.request}];
    if (devices.empty() || devices.back() != device) devices.push_back(device);
  }
}

void BACnetReadSynchronizer::applyFailedSubscription(const objectPropertyValStruct& e) {
  const std::optional<uint32_t> pid = failedSubscribeRequest(static_cast<uint8_t>(e.invokeId), e.request);
  if (!pid) return;
  for (bacnetDevice* device : m_devices) {
    if (e.request != 0 && device->instance != e.deviceInstance) continue;
    for (const auto& [key, object] : device->GetMapInvokeID())
      if (key == *pid && object != nullptr) handleReadErrors({key, object}, e, device);
  }
}

void BACnetReadSynchronizer::logForeignNotification(const objectPropertyValStruct& e) {
  makeLog(debug, "COV notification for process identifier " + std::to_string(e.invokeId) + " from device " +
                     std::to_string(e.deviceInstance) + ", object " + std::to_string(e.objectID) +
                     " matches no subscription of the gateway: dropped");
}
