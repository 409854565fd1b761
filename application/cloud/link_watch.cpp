// The cloud endpoint's watch over its link: the library's reports noted,
// a look every linkLookPeriod (at once after a failed publish), and the
// client made again when the link judge says so.
#include <chrono>

#include "application/cloud/varlo_cloud_mqtt.h"
#include "application/logging.h"

namespace {

using Clock = LinkJudge::Clock;

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

Clock::time_point fromNs(int64_t ns) { return Clock::time_point(std::chrono::nanoseconds(ns)); }

}  // namespace

void VarloCloudMQTT::noteDelivery() { m_lastDeliveryNs = nowNs(); }

void VarloCloudMQTT::noteConnected() { m_connectedAtNs = nowNs(); }

void VarloCloudMQTT::notePublishFailure() {
  m_publishFailed = true;
  // The library reconnects after its shortest retry (1 s at least) and would
  // then resend what it freed: the watch acts now.
  m_linkWatch.notify();
}

void VarloCloudMQTT::startLinkWatch(const CloudEndpointOptions& options) {
  m_linkWatch.start("cloud-watch", [this, times = options.linkTimes, period = options.linkLookPeriod] {
    LinkJudge judge(times, Clock::now());
    while (m_linkWatch.pauseUnlessNotified(period)) lookAtLink(judge);
  });
}

void VarloCloudMQTT::lookAtLink(LinkJudge& judge) {
  bool hasClient = false;
  LinkJudge::Look look;
  {
    std::lock_guard<std::mutex> clientGuard(m_clientLock);
    hasClient = m_thingsboardMQTTClient != nullptr;
    look.connected = hasClient && m_thingsboardMQTTClient->is_connected();
    look.waiting = hasClient && m_thingsboardMQTTClient->undelivered() > 0;
  }
  look.waiting = look.waiting || queuedPayloads() > 0;
  look.publishFailed = m_publishFailed.exchange(false);
  look.lastDelivery = fromNs(m_lastDeliveryNs.load());
  look.connectedAt = fromNs(m_connectedAtNs.load());
  look.now = Clock::now();
  if (!hasClient) {
    renewClient("the last attempt to make it failed");
    return;
  }
  if (auto reason = judge.judge(look)) renewClient(*reason);
}

void VarloCloudMQTT::renewClient(const std::string& reason) {
  std::lock_guard<std::mutex> publishGuard(m_publishLock);
  std::lock_guard<std::mutex> clientGuard(m_clientLock);
  long undelivered = 0;
  // The old client reports its messages done as it goes: no delivery.
  const int64_t lastDelivery = m_lastDeliveryNs.load();
  if (m_ownedClient) {
    undelivered = m_ownedClient->undelivered();
    // What the library reports failed as it goes is kept in the store, not
    // lost; and the callback outlives the client, which must go first.
    m_ownedClient->retire();
    try {
      m_ownedClient->disable_callbacks();
    } catch (const std::exception&) {
    }
    m_ownedClient.reset();
    m_thingsboardMQTTClient = nullptr;
    m_lastDeliveryNs = lastDelivery;
  }
  try {
    m_ownedClient = std::make_unique<VarloMQTTClient>(m_serverUri, m_clientId, m_persistenceDirectory,
                                                      m_storeCapacity);
  } catch (const std::exception& e) {
    // Tried again at every look; said once.
    if (!m_clientMissing)
      makeLog(emergency, "Cloud link down: a new MQTT client could not be made (" + std::string(e.what()) +
                             "); payloads are dropped until it can be");
    m_clientMissing = true;
    return;
  }
  m_clientMissing = false;
  attachClient(m_ownedClient.get());
  ++m_renewals;
  makeLog(emergency, "Cloud link made again, a new MQTT client on its store: " + reason + "; " +
                         std::to_string(undelivered) + " payloads of this client were undelivered and stay stored");
  try {
    m_thingsboardMQTTClient->connect(m_connectOpts);
  } catch (const mqtt::exception& e) {
    makeLog(emergency, e.what());
  }
}
