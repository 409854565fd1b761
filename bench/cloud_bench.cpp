// The cloud publisher's pass over 1,000 devices: 40 batches of 25, each one
// telemetry and one attribute payload, each handed over on a thread of its
// own. Once to an endpoint that only counts (building and thread start-up),
// once to the real endpoint and MQTT client while disconnected, so that every
// payload goes through the library's buffer and file store.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <vector>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/cloud_manager.h"

namespace {

constexpr int deviceCount = 1000;

class SensorDevice : public Idevice {
 public:
  explicit SensorDevice(int n) { SetSerialNumber("VZ-" + std::to_string(100000 + n)); }
  nlohmann::json GetTeleMetryData() const override {
    return {{"temperature", 21.5}, {"humidity", 40.25}, {"co2", 415}, {"pm2_5", 3.1}, {"status", "ok"}};
  }
  nlohmann::json GetAttributeData() const override { return {{"model", "PC-220"}, {"unit", "°C"}}; }
  std::string GetTimeStamp() const override { return "1797000000000"; }
};

class CountingEndpoint : public CloudDevice {
 public:
  explicit CountingEndpoint(const CloudSettings&) {}
  bool publish(const std::string& payload, bool) override {
    bytes += payload.size();
    return true;
  }
  std::atomic<std::size_t> bytes{0};
};

std::vector<Idevice*> devices() {
  static std::vector<std::unique_ptr<SensorDevice>> owned;
  std::vector<Idevice*> list;
  if (owned.empty())
    for (int n = 0; n < deviceCount; ++n) owned.push_back(std::make_unique<SensorDevice>(n));
  for (auto& device : owned) list.push_back(device.get());
  return list;
}

// The payloads also go to standard output; here to a sink, not the terminal.
class QuietOutput {
 public:
  QuietOutput() : saved_(std::cout.rdbuf(sink_.rdbuf())) {}
  ~QuietOutput() { std::cout.rdbuf(saved_); }

 private:
  std::ofstream sink_{"/dev/null"};
  std::streambuf* saved_;
};

CloudSettings settings() {
  return {.token = "BENCH", .telemetryTopic = "v1/gateway/telemetry", .attributeTopic = "v1/gateway/attributes",
          .cloudInstance = "ssl://127.0.0.1:1"};
}

template <class Endpoint>
void publishPasses(benchmark::State& state, CloudManager<Endpoint>& manager) {
  auto list = devices();
  QuietOutput quiet;
  manager.CreateCloudDevice();
  for (auto _ : state) {
    manager.fetchAndPublish(list);
    manager.waitForPendingPublishes();
  }
  state.SetItemsProcessed(state.iterations() * deviceCount);
}

void BM_BuildAndHandOver(benchmark::State& state) {
  CloudManager<CountingEndpoint> manager(settings, [](const CloudSettings& s) {
    return std::make_unique<CountingEndpoint>(s);
  });
  publishPasses(state, manager);
  state.SetBytesProcessed(static_cast<int64_t>(manager.getCloudDevice().front()->bytes));
}
BENCHMARK(BM_BuildAndHandOver)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HandOverToMqttClient(benchmark::State& state) {
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-bench-bus", 1);
  char pattern[] = "/tmp/vaza-cloud-bench-XXXXXX";
  const std::string store = mkdtemp(pattern);
  {
    // Never connected: the client buffers every payload and writes it to its
    // store, as it does during a broker outage.
    CloudManager<VarloCloudMQTT> manager(settings, [&](const CloudSettings& s) { return createCloudEndpoint(s, store); });
    publishPasses(state, manager);
  }
  std::filesystem::remove_all(store);
}
BENCHMARK(BM_HandOverToMqttClient)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
