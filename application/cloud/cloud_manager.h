#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "application/cloud/cloud_device.h"
#include "application/cloud/cloud_payload.h"
#include "application/cloud/cloud_settings.h"
#include "application/device/idevice.h"
#include "application/logging.h"
#include "application/periodic_thread.h"

// Collects telemetry and attributes from every field device and hands them to
// the cloud endpoint: one thread for the MQTT, BACnet and Modbus devices every
// 10 s, one for the wireless loggers every second, one telemetry and one
// attribute payload per batch of 25 devices, each sent on a short-lived thread
// of its own. A device whose readings must not be lost gives collect a notice
// (Idevice::TelemetryHandOver) and hears through it whether the telemetry
// payload carrying them was handed to the MQTT library or refused: a wireless
// logger's fetch position moves past a record only once it was handed over,
// and a refused record is published again. The other devices' readings and
// all attributes are sent without a notice. A topic a broker refuses is never
// used (usableCloudTopics): without a usable telemetry topic there is no
// endpoint, without a usable attribute topic no attributes are asked for.
template <class T>
class CloudManager {
 public:
  using SettingsSource = std::function<CloudSettings()>;
  using EndpointFactory = std::function<std::unique_ptr<T>(const CloudSettings&)>;

  static constexpr std::size_t batchSize = 25;
  static constexpr std::chrono::milliseconds devicePeriod{10000};
  static constexpr std::chrono::milliseconds wirelessPeriod{1000};

  // `settings` is read when the endpoint is created; the program passes
  // cloudSettingsFromConfig and createCloudEndpoint.
  CloudManager(SettingsSource settings, EndpointFactory factory,
               std::chrono::milliseconds devicePassPeriod = devicePeriod,
               std::chrono::milliseconds wirelessPassPeriod = wirelessPeriod)
      : m_settings(std::move(settings)),
        m_factory(std::move(factory)),
        m_devicePeriod(devicePassPeriod),
        m_wirelessPeriod(wirelessPassPeriod) {}

  CloudManager(const CloudManager&) = delete;
  CloudManager& operator=(const CloudManager&) = delete;

  ~CloudManager() {
    m_publishThread.stop();
    m_publishWirelessDevicesThread.stop();
    waitForPendingPublishes();
    m_cloudDevices.clear();
  }

  void SetDevice(std::vector<Idevice*> devices) { m_endpointDevices = std::move(devices); }
  void SetWirelessDevice(std::vector<Idevice*> devices) { m_endpointWirelessDevices = std::move(devices); }

  void Initialize() {
    CreateCloudDevice();
    ConnectToCloud();
    // Field-device passes start a period apart, however long each takes: a
    // reading polled every 10 s then waits at most one period to go out,
    // instead of one that slides later with every slow pass (a board's slow
    // core) until a reading misses its pass.
    m_publishThread.startPeriodic("cloud-devices", m_devicePeriod, [this] { publishPass(m_endpointDevices); },
                                  PeriodicThread::Pace::fixedRate);
    m_publishWirelessDevicesThread.startPeriodic("cloud-wireless", m_wirelessPeriod,
                                                 [this] { publishPass(m_endpointWirelessDevices); });
  }

  void CreateCloudDevice() {
    const CloudSettings settings = m_settings();
    if (settings.token.empty()) return;
    const CloudTopics topics = usableCloudTopics(settings);
    if (!topics.telemetry) return;
    m_publishAttributes = topics.attributes;
    makeLog(notice, __PRETTY_FUNCTION__);
    try {
      auto endpoint = m_factory(settings);
      if (!endpoint) return;
      m_cloudDevices.push_back(std::move(endpoint));
    } catch (const std::exception& e) {
      // A broker address the library refuses or an unusable persistence
      // directory: the gateway runs on without a cloud endpoint.
      makeLog(emergency, std::string("Cloud endpoint not created, running without it: ") + e.what());
      return;
    }
    makeLog(notice, "CreateCloudDetive completed");
  }

  void ConnectToCloud() {
    for (auto& endpoint : m_cloudDevices) endpoint->connect();
  }

  // Builds and sends the payloads of the devices in `endpointDevices`, batch by
  // batch; each device is asked once for each of its three answers.
  void fetchAndPublish(std::vector<Idevice*> endpointDevices) {
    for (std::size_t start = 0; start < endpointDevices.size(); start += batchSize) {
      std::size_t end = std::min(start + batchSize, endpointDevices.size());
      publishBatch(endpointDevices, start, end);
    }
  }

  void threadedPublish(T* cloudDevice, std::string message, bool attributeFlag,
                       CloudDevice::HandOverNotice handOver = {}) {
    try {
      // Only payloads whose devices wait for the hand-over take the tracked path.
      const bool handedOver = handOver ? cloudDevice->publishTracked(message, attributeFlag, handOver)
                                       : cloudDevice->publish(message, attributeFlag);
      if (!handedOver) makeLog(debug, "publish didn't succeed");
    } catch (const std::exception& e) {
      makeLog(emergency, std::string("publish failed: ") + e.what());
      if (handOver) handOver(false);
    }
  }

  std::vector<T*> getCloudDevice() const {
    std::vector<T*> endpoints;
    for (const auto& endpoint : m_cloudDevices) endpoints.push_back(endpoint.get());
    return endpoints;
  }

  // Returns once every payload thread started so far has ended.
  void waitForPendingPublishes() {
    std::unique_lock<std::mutex> guard(m_stateLock);
    m_publishesDone.wait(guard, [this] { return m_pendingPublishes == 0; });
  }

 private:
  void publishPass(const std::vector<Idevice*>& devices) {
    if (!m_cloudDevices.empty()) fetchAndPublish(devices);
  }

  void publishBatch(const std::vector<Idevice*>& devices, std::size_t start, std::size_t end) {
    CloudPayload telemetry;
    CloudPayload attributes;
    HandOvers handOvers;
    for (std::size_t i = start; i < end; ++i)
      collect(*devices[i], telemetry, m_publishAttributes ? &attributes : nullptr, handOvers);
    if (!telemetry.empty()) startPublish(telemetry.finish(), false, allOf(std::move(handOvers)));
    if (!attributes.empty()) {
      const std::string payload = attributes.finish();
      startPublish(payload, true);
      std::cout << ("\nPayload Data : " + payload + "\n\n") << std::flush;
    }
    if (!telemetry.empty()) {
      const std::string payload = telemetry.finish();
      std::cout << ("\nPayload Data : " + payload + "\n\n") << std::flush;
      makeLog(debug, payload);
    }
  }

  using HandOvers = std::vector<CloudDevice::HandOverNotice>;

  // One notice for a payload: each device that put readings in it hears
  // whether the payload was handed over.
  static CloudDevice::HandOverNotice allOf(HandOvers handOvers) {
    if (handOvers.empty()) return {};
    return [handOvers = std::move(handOvers)](bool handedOver) {
      for (const auto& handOver : handOvers) handOver(handedOver);
    };
  }

  // A device that fails is left out of this pass; the others still publish.
  // Without `attributes` the device is not asked for them.
  static void collect(const Idevice& device, CloudPayload& telemetry, CloudPayload* attributes,
                      HandOvers& handOvers) {
    const std::string serial = device.GetSerialNumber();
    CloudDevice::HandOverNotice handOver;
    try {
      std::vector<Idevice::TimedReadings> readings = device.TakeTelemetry();
      if (!readings.empty()) {
        handOver = device.TelemetryHandOver();
        telemetry.addTelemetry(serial, readings);
        if (handOver) handOvers.push_back(std::move(handOver));
      }
    } catch (const std::exception& e) {
      makeLog(error, "telemetry of device " + serial + " not read: " + e.what());
      // Readings taken but left out: the device offers them again.
      if (handOver) handOver(false);
    }
    if (attributes == nullptr) return;
    try {
      nlohmann::json attributeData = device.GetAttributeData();
      if (!attributeData.is_null()) attributes->addAttributes(serial, attributeData);
    } catch (const std::exception& e) {
      makeLog(error, "attributes of device " + serial + " not read: " + e.what());
    }
  }

  void startPublish(std::string payload, bool attributeFlag, CloudDevice::HandOverNotice handOver = {}) {
    {
      std::lock_guard<std::mutex> guard(m_stateLock);
      ++m_pendingPublishes;
    }
    T* endpoint = m_cloudDevices.front().get();
    std::thread([this, endpoint, payload = std::move(payload), attributeFlag, handOver = std::move(handOver)]() mutable {
      nameThisThread("cloud-payload");
      threadedPublish(endpoint, std::move(payload), attributeFlag, std::move(handOver));
      std::lock_guard<std::mutex> guard(m_stateLock);
      if (--m_pendingPublishes == 0) m_publishesDone.notify_all();
    }).detach();
  }

  std::vector<Idevice*> m_endpointDevices;
  std::vector<Idevice*> m_endpointWirelessDevices;
  std::vector<std::unique_ptr<T>> m_cloudDevices;
  // False when the attribute topic is one a broker refuses; set before the
  // threads start.
  bool m_publishAttributes = true;
  PeriodicThread m_publishThread;
  PeriodicThread m_publishWirelessDevicesThread;

  SettingsSource m_settings;
  EndpointFactory m_factory;
  std::chrono::milliseconds m_devicePeriod;
  std::chrono::milliseconds m_wirelessPeriod;
  // Guards the count of payload threads.
  std::mutex m_stateLock;
  std::condition_variable m_publishesDone;
  std::size_t m_pendingPublishes = 0;
};
