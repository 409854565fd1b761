// The read synchronizer's threads and its walk of a batch of results: which
// result goes to which device and object, and which invoke ids are released.
#include "application/read_synchronizer.h"

#include <algorithm>

#include "application/logging.h"
#include "integration/cov_subscriptions.h"
#include "integration/stack_results.h"

// Guards m_bacnetRxData between the synchronizer thread, which appends to it, and the data
// handler, which swaps it out.
std::mutex bacnetLock;

namespace {

// A result with an error and this service in serviceUsed is left to applyFailedSubscription
// instead of being matched to device records.
constexpr uint8_t subscribeCOVService = 5;
// Invoke ids fit in one octet, so larger keys are never entered into holders and are never
// released here.
constexpr uint32_t largestInvokeID = 255;

bool isFailedSubscription(const objectPropertyValStruct& e) {
  return e.errorCode != 0 && e.serviceUsed == subscribeCOVService;
}

}  // namespace

// This form starts no threads, and applyResults can then be called directly.
BACnetReadSynchronizer::BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices, NoThreads)
    : m_devices(devices) {}

BACnetReadSynchronizer::BACnetReadSynchronizer(const std::vector<bacnetDevice*>& devices)
    : BACnetReadSynchronizer(devices, NoThreads{}) {
  // Only the synchronizer thread starts here; it starts the data handler itself.
  m_readSynchronizerThread = std::thread([this] { synchronizer(); });
}

BACnetReadSynchronizer::~BACnetReadSynchronizer() {
  {
    std::lock_guard<std::mutex> guard(readResponseMutex);
    // The flag is raised under readResponseMutex, so the synchronizer, which waits under that
    // mutex, cannot miss the notify.
    m_stopping = true;
  }
  readResponseSynchronizer.notify_all();
  { std::lock_guard<std::mutex> guard(m_sleepMutex); }
  m_wake.notify_all();
  // The synchronizer is joined first because it is the thread that assigns m_dataHandlerThread;
  // after the join that member is settled.
  if (m_readSynchronizerThread.joinable()) m_readSynchronizerThread.join();
  if (m_dataHandlerThread.joinable()) m_dataHandlerThread.join();
}

void BACnetReadSynchronizer::synchronizer() {
  makeLog(notice, "void BACnetReadSynchronizer::synchronizer()");
  m_dataHandlerThread = std::thread([this] { bacnetDataHandler(); });
  // readResponseMutex is released only inside wait, so whatever fills propertyResponse under it
  // waits while a batch is moved.
  std::unique_lock<std::mutex> results(readResponseMutex);
  for (;;) {
    readResponseSynchronizer.wait(results, [this] { return !propertyResponse.empty() || m_stopping; });
    // Stopping wins over pending responses: any still in propertyResponse are not moved.
    if (m_stopping) return;
    // bacnetLock is taken while readResponseMutex is held, so code that holds both must take them
    // in this order.
    std::lock_guard<std::mutex> guard(bacnetLock);
    std::move(propertyResponse.begin(), propertyResponse.end(), std::back_inserter(m_bacnetRxData));
    propertyResponse.clear();
  }
}

void BACnetReadSynchronizer::bacnetDataHandler() {
  for (;;) {
    std::vector<objectPropertyValStruct> batch;
    {
      std::lock_guard<std::mutex> guard(bacnetLock);
      // The swap takes all pending results at once and leaves an empty vector, so new results
      // collect while this batch is applied without the lock.
      batch.swap(m_bacnetRxData);
    }
    applyResults(batch);
    std::unique_lock<std::mutex> sleeping(m_sleepMutex);
    // The handler waits applyPeriod between batches and ends only when the predicate reports
    // stopping; a batch already swapped out has been applied by then.
    if (m_wake.wait_for(sleeping, applyPeriod, [this] { return m_stopping.load(); })) return;
  }
}

void BACnetReadSynchronizer::applyResults(const std::vector<objectPropertyValStruct>& batch, Clock::time_point now) {
  if (batch.empty()) return;
  m_now = now;
  // The devices that held each invoke id when their results were matched:
  // only they release it, so a request recorded meanwhile under a reused id
  // keeps its record.
  std::map<uint16_t, std::vector<bacnetDevice*>> holders;
  // Devices go first so that holders learns which devices matched each id; failed subscriptions
  // follow, and ids are released only after both.
  for (bacnetDevice* device : m_devices) applyToDevice(device, batch, now, holders);
  for (const objectPropertyValStruct& e : batch)
    if (isFailedSubscription(e)) applyFailedSubscription(e);
  for (const objectPropertyValStruct& e : batch) {
    if (e.invokeId > largestInvokeID) continue;
    auto held = holders.find(static_cast<uint16_t>(e.invokeId));
    if (held == holders.end()) continue;
    // Erasing the entry releases each id once per batch, so a second result with the same id finds
    // nothing.
    for (bacnetDevice* device : held->second) device->DeleteInvokeID(held->first);
    holders.erase(held);
  }
}

void BACnetReadSynchronizer::applyToDevice(bacnetDevice* device, const std::vector<objectPropertyValStruct>& batch,
                                           Clock::time_point now,
                                           std::map<uint16_t, std::vector<bacnetDevice*>>& holders) {
  // Each record of the device is checked against every result in the batch, so the cost is records
  // times results.
  for (const auto& [key, object] : device->GetMapInvokeID()) {
    const std::pair<uint16_t, BACnetObjRef*> reference{key, object};
    bool held = false;
    for (const objectPropertyValStruct& e : batch) {
      // Failed subscriptions neither map values here nor mark the id as held.
      if (e.invokeId != key || isFailedSubscription(e)) continue;
      held = true;
      // A record with a null object takes any result for its id. For example, a record for object
      // A with a successful result for object B counts as held but maps nothing.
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
    // Only ids that matched a result, and only for the devices listed here, are released later;
    // the back() test keeps a device from being listed twice for one id.
    if (!held || key > largestInvokeID) continue;
    auto& devices = holders[key];
    if (devices.empty() || devices.back() != device) devices.push_back(device);
  }
}

void BACnetReadSynchronizer::applyFailedSubscription(const objectPropertyValStruct& e) {
  // The invoke id is cut to one octet for the lookup. The id found is then compared with every
  // device's record keys, and each matching record with an object gets the error.
  const std::optional<uint32_t> pid = failedSubscribeRequest(static_cast<uint8_t>(e.invokeId));
  if (!pid) return;
  for (bacnetDevice* device : m_devices) {
    for (const auto& [key, object] : device->GetMapInvokeID())
      if (key == *pid && object != nullptr) handleReadErrors({key, object}, e, device);
  }
}
