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
// After a ReadPropertyMultiple that was not issued the counter restarts this
// far below the poll rate, so the next attempt comes 5 cycles later.
constexpr uint64_t rpmRetryBackoff = 4;

}  // namespace

BACnet2Cloud::BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist, NoThreads, std::function<uint64_t()> pollRate)
    : m_devices(devicelist), m_pollRate(std::move(pollRate)) {}

BACnet2Cloud::BACnet2Cloud(const std::vector<bacnetDevice*>& devicelist)
    : BACnet2Cloud(devicelist, NoThreads{}, [] { return VazaConfig::GetInstance().getPollRate(); }) {
  makeLog(notice, "void BACnet2Cloud::Bacnet2CloudLoop()");
  // Cycles start a second apart, however long each takes: a "pollrate" of 10
  // is 10 s, not 10 s plus ten cycles' work, which would drift against a
  // device whose values change every 10 s until one of them is never read.
  m_pollThread.startPeriodic("bacnet-poll", cyclePeriod, [this] { pollCycle(); }, PeriodicThread::Pace::fixedRate);
  // The response thread emits through the object, so it comes second.
  RegisterWithDbus();
  m_whoisThread.start("bacnet-whois", [this] { whoisResponseHandler(); },
                      PeriodicThread::wakes(whoisResponseMutex, whoisResponseSnynchronizer));
}

BACnet2Cloud::~BACnet2Cloud() {
  m_pollThread.stop();
  m_whoisThread.stop();
}

void BACnet2Cloud::pollCycle() {
  {
    std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
    m_expired = expiredInvokeIDS;
  }
  m_covRequestsLeft = covRequestsPerCycle;
  for (bacnetDevice* device : m_devices) pollDevice(device);
  // Time-outs are only appended meanwhile: what this cycle saw is the front
  // of the list, and a later time-out of a reused id stays for the next.
  std::lock_guard<std::mutex> guard(ExpiredInvokeIdMutex);
  const auto seen = std::min(m_expired.size(), expiredInvokeIDS.size());
  expiredInvokeIDS.erase(expiredInvokeIDS.begin(), expiredInvokeIDS.begin() + static_cast<std::ptrdiff_t>(seen));
  makeLog(debug, "expired list size: " + std::to_string(expiredInvokeIDS.size()));
}

void BACnet2Cloud::pollDevice(bacnetDevice* device) {
  uint64_t counter = 0;
  if (device->PSS)
    counter = device->poll;
  else
    ReadPSS(device);
  HandleExpiredInvokeIDs(device);

  // The read synchronizer may have applied the services meanwhile.
  if (!device->PSS) {
    makeLog(debug, "skipping reading for device: " + std::to_string(device->instance));
    device->poll = counter + 1;
    return;
  }
  if (device->supportCOV && device->COVEnabled) {
    std::lock_guard<std::mutex> guard(covLock);
    HandleCOV(device);
  }
  const uint64_t pollRate = std::max<uint64_t>(m_pollRate(), 1);
  if (counter != 0 && counter != pollRate) {
    device->poll = counter + 1;
  } else if (device->supportRPM) {
    device->poll = HandleRPM(device) ? 1 : pollRate - rpmRetryBackoff;
  } else {
    HandleRP(device);
    device->poll = 1;
  }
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
