/*
 * Runs the real cloud publisher in a child process of a test binary, and gives the parent test
 * what it needs to compare the readings the MQTT library accepted with the readings the broker
 * delivered. The child is started through publisherCommand and reaches
 * publishWhenStartedAsPublisher, which reads its JSON configuration from the environment. It then
 * builds a CloudManager whose factory makes NotingEndpoints, and publishes until it is killed.
 * Each accepted payload's reading number is appended to the handed file. The parent reads that
 * file with handedNumbers and the broker's payloads with arrivedNumbers, then takes their
 * difference with missingNumbers.
 */
#include "support/outage_publisher.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/cloud/cloud_manager.h"
#include "application/cloud/nic_binding.h"
#include "support/test_devices.h"

namespace {

// readingNumber looks the reading up under this same key, so the device and the parser agree on
// it.
const std::string serial = "NUM";

// Takes the number at [serial][0].values.n of the payload; parsing throws when the payload is not
// JSON.
long readingNumber(const std::string& payload) {
  return nlohmann::json::parse(payload)[serial][0]["values"]["n"];
}

// Notes the number of every payload the library accepted.
class NotingEndpoint : public VarloCloudMQTT {
 public:
  NotingEndpoint(std::unique_ptr<VarloMQTTClient> client, const CloudSettings& s, const CloudEndpointOptions& options,
                 const std::string& handedFile)
      : VarloCloudMQTT(std::move(client), s.telemetryTopic, s.attributeTopic, s.token, options),
        handed_(open(handedFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  ~NotingEndpoint() override { close(handed_); }

  // Notes a number only when the library accepted the payload, so the handed file never lists a
  // refused reading; write() has no user-space buffer that a kill could lose.
  bool publish(const std::string& payload, bool attributeFlag) override {
    bool accepted = VarloCloudMQTT::publish(payload, attributeFlag);
    if (accepted) {
      std::string line = std::to_string(readingNumber(payload)) + "\n";
      (void)!write(handed_, line.data(), line.size());
    }
    return accepted;
  }

 private:
  // Opened for appending in the constructor and closed in the destructor.
  int handed_;
};

}  // namespace

// Its cloud connections are bound like the gateway's: keep the connect
// wrapper in every binary that can run the publisher.
[[maybe_unused]] static void (*const keepInterfaceBinding)(int) = bindToNic;

void runOutagePublisher(const nlohmann::json& config) {
  // Points the system bus at a path that does not exist, so the publisher cannot reach the host's
  // real bus.
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  CloudSettings settings{.token = "OUTAGE", .telemetryTopic = outageTelemetryTopic,
                         .attributeTopic = "v1/gateway/attributes", .cloudInstance = config["uri"]};
  CloudEndpointOptions options;
  options.onPremPemFile = config["ca"];
  // One second when the configuration has no retrySeconds.
  options.minRetrySeconds = config.value("retrySeconds", 1);
  const std::string store = config["store"];
  const std::string handed = config["handed"];
  NumberedDevice device(serial, config["first"]);
  // The settings provider returns the same copy every time. The factory holds references to
  // options, store and handed on this frame, which stays alive because the function never returns.
  CloudManager<NotingEndpoint> manager(
      [settings] { return settings; },
      [&](const CloudSettings& s) {
        return std::make_unique<NotingEndpoint>(std::make_unique<VarloMQTTClient>(s.cloudInstance, s.token, store), s,
                                                options, handed);
      },
      std::chrono::milliseconds(50), std::chrono::seconds(10));
  manager.SetDevice({&device});
  manager.Initialize();
  // Returning would destroy the manager and the device, so the process sleeps until it is killed.
  for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

// Skips unless the environment variable holds a configuration, so an ordinary test run never
// publishes; in the child the call never returns.
void publishWhenStartedAsPublisher(const std::string& startedBy) {
  const char* config = std::getenv(outagePublisherVariable);
  if (config == nullptr) GTEST_SKIP() << "run by " << startedBy << " only";
  runOutagePublisher(nlohmann::json::parse(config));
}

std::set<long> handedNumbers(const std::string& path) {
  std::set<long> numbers;
  std::ifstream in(path);
  // Reads numbers until the first that fails to parse; a missing file gives an empty set.
  for (long n; in >> n;) numbers.insert(n);
  return numbers;
}

// The set drops duplicates, so a reading delivered twice counts once.
std::set<long> arrivedNumbers(const std::vector<std::string>& telemetryPayloads) {
  std::set<long> numbers;
  for (const auto& payload : telemetryPayloads) numbers.insert(readingNumber(payload));
  return numbers;
}

std::vector<long> missingNumbers(const std::set<long>& handed, const std::set<long>& arrived) {
  std::vector<long> missing;
  // set_difference needs sorted ranges, which std::set keeps; for example, handed {1,2,3,4} and
  // arrived {1,3,5} give {2,4}, and the 5 is not reported.
  std::set_difference(handed.begin(), handed.end(), arrived.begin(), arrived.end(), std::back_inserter(missing));
  return missing;
}

std::vector<std::string> publisherCommand(const std::string& publisherTest) {
  // Under an emulator this is the emulated program's path.
  char path[4096];
  // readlink writes no terminator; the returned length bounds the string, and one octet of the
  // buffer is kept spare.
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) throw std::runtime_error("the test binary's own path is unknown");
  std::vector<std::string> command;
  // An empty VAZA_EMULATOR leaves the binary to run directly.
  if (*VAZA_EMULATOR) command.push_back(VAZA_EMULATOR);
  command.push_back(std::string(path, static_cast<std::size_t>(length)));
  command.push_back("--gtest_filter=" + publisherTest);
  return command;
}
