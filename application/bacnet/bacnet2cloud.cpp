// The polling thread: the cycle over the devices, when each is due, and the
// retirement of requests that timed out.
#include "application/bacnet/bacnet2cloud.h"

#include <algorithm>

#include "application/device/vaza_config.h"
#include "application/logging.h"
#include "integration/cov_subscriptions.h"
#include "integration/stack_results.h"
#include "integration/whois_responses.h"

namespace {

constexpr std::chrono::seconds cyclePeriod{1};

}  // namespace

BACnet2Cloud::BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist, NoThreads, std::function<uint64_t()> pollRate)
    : m_devices(devicelist), m_pollRate(std::move(pollRate)), m_work(devicelist.size()), m_due(devicelist.size()) {
  for (std::size_t i = 0; i < m_devices.size(); ++i) {
    m_index.emplace(m_devices[i], i);
    for (const auto& [name, object] : m_devices[i]->mObjRef) {
      auto& properties = m_work[i].properties;
      for (const auto& property : object->propertyRef) properties.emplace_back(object.get(), property->propertyID);
      if (object->propertyRef.empty()) properties.emplace_back(object.get(), noProperty);
    }
  }
}

BACnet2Cloud::BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist, PollingOnly polling,
                           std::function<uint64_t()> pollRate)
    : BACnet2Cloud(devicelist, NoThreads{}, std::move(pollRate)) {
  startPolling(polling.period);
}

BACnet2Cloud::BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist)
    : BACnet2Cloud(devicelist, NoThreads{}, [] { return VazaConfig::GetInstance().getPollRate(); }) {
  makeLog(notice, "void BACnet2Cloud::Bacnet2CloudLoop()");
  startPolling(cyclePeriod);
  // The response thread emits through the object, so it comes second.
  RegisterWithDbus();
  m_whoisThread.start("bacnet-whois", [this] { whoisResponseHandler(); },
                      PeriodicThread::wakes(whoisResponseMutex, whoisResponseSnynchronizer));
}

BACnet2Cloud::~BACnet2Cloud() {
  m_pollThread.stop();
  m_whoisThread.stop();
}

void BACnet2Cloud::startPolling(std::chrono::milliseconds period) {
  // Cycles start a period apart, however long each takes: a "pollrate" of
  // 10 is 10 s, not 10 s plus ten cycles' work, which would drift against a
  // device whose values change every 10 s until one of them is never read.
  // A cycle serves its waiting requests up to the start of the next; a stop
  // wakes it there.
  m_pollThread.startPeriodic(
      "bacnet-poll", period, [this, period] { cycleUntil(std::chrono::steady_clock::now() + period); },
      PeriodicThread::Pace::fixedRate, wakeRequestWaiters);
}

void BACnet2Cloud::cycleUntil(std::chrono::steady_clock::time_point end) {
  pollCycle();
  // Woken by every request that ends: the waiting ones go out as ids free,
  // within microseconds, and a gateway with nothing waiting never wakes here.
  while (requestsWait() && waitForEndedRequest(m_endedBeforePass, end, [this] { return m_pollThread.stopping(); }))
    serveWaiting();
}

void BACnet2Cloud::pollCycle() {
  {
    std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
    m_expired = expiredInvokeIDS;
  }
  m_covRequestsLeft = covRequestsPerCycle;
  for (std::size_t i = 0; i < m_devices.size(); ++i) pollDevice(i);
  serveWaiting();
  if (m_due.waiting(DueRequests::reads) > 0)
    makeLog(debug, "BACnet: reads of " + std::to_string(m_due.waiting(DueRequests::reads)) +
                       " devices wait for an invoke id");
  // Time-outs are only appended meanwhile: what this cycle saw is the front
  // of the list, and a later time-out of a reused id stays for the next.
  std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
  const auto seen = std::min(m_expired.size(), expiredInvokeIDS.size());
  expiredInvokeIDS.erase(expiredInvokeIDS.begin(), expiredInvokeIDS.begin() + static_cast<std::ptrdiff_t>(seen));
  makeLog(debug, "expired list size: " + std::to_string(expiredInvokeIDS.size()));
}

void BACnet2Cloud::pollDevice(std::size_t index) {
  bacnetDevice* device = m_devices[index];
  DeviceWork& work = m_work[index];
  uint64_t counter = 0;
  if (device->PSS) {
    counter = device->poll;
  } else {
    work.readServices = true;
    m_due.add(DueRequests::reads, index);
  }
  HandleExpiredInvokeIDs(device);

  // The read synchronizer may have applied the services meanwhile.
  if (!device->PSS) {
    makeLog(debug, "skipping reading for device: " + std::to_string(device->instance));
    device->poll = counter + 1;
    return;
  }
  work.readServices = false;
  if (device->supportCOV && device->COVEnabled) {
    std::lock_guard<std::mutex> guard(covLock);
    HandleCOV(device);
  } else {
    work.renewals.clear();
    work.subscriptions.clear();
  }
  const uint64_t pollRate = std::max<uint64_t>(m_pollRate(), 1);
  if (counter != 0 && counter != pollRate) {
    device->poll = counter + 1;
  } else {
    // A poll still under way goes on where it stands: restarting it would
    // leave its last properties unread for as long as ids stay short.
    if (!work.polling) work.pollAt = 0;
    work.polling = true;
    device->poll = 1;
  }
  if (work.polling) m_due.add(DueRequests::reads, index);
}

void BACnet2Cloud::serveWaiting() {
  m_endedBeforePass = requestsEnded();
  auto always = [] { return true; };
  auto share = [this] { return covShareLeft(); };
  if (!m_due.serve(DueRequests::renewals, [this](std::size_t i) { return renewalTurn(i); }, share)) return;
  if (!m_due.serve(DueRequests::subscriptions, [this](std::size_t i) { return subscriptionTurn(i); }, share)) return;
  m_due.serve(DueRequests::reads, [this](std::size_t i) { return readTurn(i); }, always);
}

bool BACnet2Cloud::requestsWait() const {
  if (m_due.waiting(DueRequests::reads) > 0) return true;
  return covShareLeft() && (m_due.waiting(DueRequests::renewals) > 0 || m_due.waiting(DueRequests::subscriptions) > 0);
}

std::vector<ExpiredRequest> BACnet2Cloud::HandleExpiredInvokeIDs(bacnetDevice* device) {
  for (const ExpiredRequest& expired : m_expired) {
    if (expired.owner.device != device->instance) continue;
    if (device->DeleteTimedOutRequest(expired.invokeID, expired.owner.request) == 0) continue;
    makeLog(debug, "found expired invokeid : " + std::to_string(expired.invokeID) + " for device " +
                       std::to_string(device->instance) + " expired list size: " + std::to_string(m_expired.size()));
  }
  return m_expired;
}
