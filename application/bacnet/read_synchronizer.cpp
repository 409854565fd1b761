// The read synchronizer's threads and its walk of a batch of results: which
// result goes to which device and object, and which invoke ids are released.
#include "application/bacnet/read_synchronizer.h"

#include <algorithm>

#include "application/logging.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/cov_subscriptions.h"
#include "integration/stack_results.h"

std::mutex bacnetLock;

namespace {

bool isFailedSubscription(const objectPropertyValStruct& e) {
  return e.errorCode != 0 && e.serviceUsed == frServiceSubscribeCov;
}

// Whether result `e` answers what `device` recorded under `key` for request
// `request`. A notification answers a subscription record, once the
// subscription table has taken it (`held`) and only for the device that
// initiated it; an answer or failure answers the very request its invoke id
// was issued for, to this device. An answer without a request number (an
// invoke id nobody recorded) only meets a record without one.
bool answers(const objectPropertyValStruct& e, bool held, const bacnetDevice& device, uint16_t key,
             uint64_t request) {
  if (e.covNotification) return held && !bacnetDevice::isInvokeIdKey(key) && e.deviceInstance == device.instance;
  if (!bacnetDevice::isInvokeIdKey(key) || request != e.request) return false;
  return e.request == 0 || e.deviceInstance == device.instance;
}

}  // namespace

BACnetReadSynchronizer::BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices, NoThreads)
    : m_devices(devices) {
  for (std::size_t position = 0; position < m_devices.size(); ++position)
    m_positions[m_devices[position]->instance].push_back(position);
}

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
  const std::vector<Routed> routed = route(batch, held);
  for (auto first = routed.begin(); first != routed.end();) {
    auto last = std::find_if(first, routed.end(), [&](const Routed& r) { return r.position != first->position; });
    applyToDevice(m_devices[first->position], batch, first, last, held, now, answered);
    first = last;
  }
  for (const objectPropertyValStruct& e : batch)
    if (isFailedSubscription(e)) applyFailedSubscription(e);
  for (const auto& [request, devices] : answered)
    for (bacnetDevice* device : devices) device->DeleteRequest(request.first, request.second);
}

const std::vector<std::size_t>& BACnetReadSynchronizer::positionsOf(uint32_t instance) const {
  static const std::vector<std::size_t> none;
  auto found = m_positions.find(instance);
  return found == m_positions.end() ? none : found->second;
}

std::vector<BACnetReadSynchronizer::Routed> BACnetReadSynchronizer::route(
    const std::vector<objectPropertyValStruct>& batch, const std::vector<bool>& held) const {
  std::vector<Routed> routed;
  routed.reserve(batch.size());
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const objectPropertyValStruct& e = batch[i];
    // No record has a key past 16 bits; a failed subscription goes to its
    // subscription, and a notification nobody holds nowhere.
    if (e.invokeId > 0xFFFF || isFailedSubscription(e) || (e.covNotification && !held[i])) continue;
    const auto key = static_cast<uint16_t>(e.invokeId);
    if (!e.covNotification && e.request == 0) {
      // An invoke id nobody recorded meets the records without a request
      // number of any device (see answers()); rare, so every device is asked.
      for (std::size_t position = 0; position < m_devices.size(); ++position) routed.push_back({position, key, i});
      continue;
    }
    for (std::size_t position : positionsOf(e.deviceInstance)) routed.push_back({position, key, i});
  }
  std::sort(routed.begin(), routed.end());
  return routed;
}

void BACnetReadSynchronizer::applyToDevice(bacnetDevice* device, const std::vector<objectPropertyValStruct>& batch,
                                           std::vector<Routed>::const_iterator first,
                                           std::vector<Routed>::const_iterator last, const std::vector<bool>& held,
                                           Clock::time_point now, AnsweredRecords& answered) {
  // Only the records the results name are copied, all before any is applied.
  std::vector<uint16_t> keys;
  for (auto r = first; r != last; ++r)
    if (keys.empty() || keys.back() != r->key) keys.push_back(r->key);
  for (const auto& [key, record] : device->GetInvokeRecords(keys)) {
    BACnetObjRef* object = record.object;
    const std::pair<uint16_t, BACnetObjRef*> reference{key, object};
    bool matched = false;
    // The results of this key, in the order of the batch.
    auto from = std::lower_bound(first, last, key, [](const Routed& r, uint16_t v) { return r.key < v; });
    for (auto r = from; r != last && r->key == key; ++r) {
      const objectPropertyValStruct& e = batch[r->result];
      if (!answers(e, held[r->result], *device, key, record.request)) continue;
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
    if (!matched || !bacnetDevice::isInvokeIdKey(key)) continue;
    auto& devices = answered[{key, record.request}];
    if (devices.empty() || devices.back() != device) devices.push_back(device);
  }
}

void BACnetReadSynchronizer::applyFailedSubscription(const objectPropertyValStruct& e) {
  const std::optional<uint32_t> pid = failedSubscribeRequest(static_cast<uint8_t>(e.invokeId), e.request);
  if (!pid) return;
  auto onDevice = [&](bacnetDevice* device) {
    for (const auto& [key, record] : device->GetInvokeRecords({static_cast<uint16_t>(*pid)}))
      if (record.object != nullptr) handleReadErrors({key, record.object}, e, device);
  };
  if (e.request == 0) {
    for (bacnetDevice* device : m_devices) onDevice(device);
  } else {
    for (std::size_t position : positionsOf(e.deviceInstance)) onDevice(m_devices[position]);
  }
}

void BACnetReadSynchronizer::logForeignNotification(const objectPropertyValStruct& e) {
  makeLog(debug, "COV notification for process identifier " + std::to_string(e.invokeId) + " from device " +
                     std::to_string(e.deviceInstance) + ", object " + std::to_string(e.objectID) +
                     " matches no subscription of the gateway: dropped");
}
