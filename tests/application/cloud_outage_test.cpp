// Nothing handed to the MQTT library is lost across a broker outage and a
// SIGKILL of the publishing process: a mosquitto over TLS on loopback, and a
// publisher process (this binary again, running CloudOutageChild.Publish) that
// drives the real publisher, endpoint and client with a numbered device.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "application/cloud_endpoint_factory.h"
#include "application/cloud_manager.h"
#include "support/mqtt_recorder.h"
#include "support/temp_dir.h"
#include "support/test_devices.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr const char* childVariable = "VAZA_CLOUD_OUTAGE_CHILD";
const std::string serial = "NUM";

// Takes the reading number out of a telemetry payload shaped {"NUM":[{"values":{"n":...}}]};
// json::parse throws on text that is not JSON.
long readingNumber(const std::string& payload) { return json::parse(payload)[serial][0]["values"]["n"]; }

// Notes the number of every payload the library accepted, in a file that
// survives the SIGKILL.
class NotingEndpoint : public VarloCloudMQTT {
 public:
  // Opened with O_APPEND so that both publisher processes, one after the other, add to the end of
  // the same file.
  NotingEndpoint(std::unique_ptr<VarloMQTTClient> client, const CloudSettings& s, const CloudEndpointOptions& options,
                 const std::string& handedFile)
      : VarloCloudMQTT(std::move(client), s.telemetryTopic, s.attributeTopic, s.token, options),
        handed_(open(handedFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644)) {}
  ~NotingEndpoint() override { close(handed_); }

  bool publish(const std::string& payload, bool attributeFlag) override {
    // A number is noted only after the library accepted its payload, so the file lists exactly
    // what was handed over; the write is unbuffered, so a line already written survives the
    // SIGKILL.
    bool accepted = VarloCloudMQTT::publish(payload, attributeFlag);
    if (accepted) {
      std::string line = std::to_string(readingNumber(payload)) + "\n";
      (void)!write(handed_, line.data(), line.size());
    }
    return accepted;
  }

 private:
  int handed_;
};

TEST(CloudOutageChild, Publish) {
  const char* configText = std::getenv(childVariable);
  if (configText == nullptr) GTEST_SKIP() << "run by CloudOutage only";
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  json config = json::parse(configText);
  CloudSettings settings{.token = "OUTAGE", .telemetryTopic = "v1/gateway/telemetry",
                         .attributeTopic = "v1/gateway/attributes", .cloudInstance = config["uri"]};
  CloudEndpointOptions options;
  options.onPremPemFile = config["ca"];
  options.minRetrySeconds = 1;
  // The first number comes from the parent: 1 for the first publisher and 100000 for the second,
  // which tells their readings apart.
  NumberedDevice device(serial, config["first"]);
  CloudManager<NotingEndpoint> manager(
      [settings] { return settings; },
      [&](const CloudSettings& s) {
        // Both publishers use the same store directory, so what the first handed over but never
        // had acknowledged can only reach the broker through the store the second one finds there.
        return std::make_unique<NotingEndpoint>(std::make_unique<VarloMQTTClient>(s.cloudInstance, s.token,
                                                                                  config["store"]),
                                                s, options, config["handed"]);
      },
      50ms, 10s);
  manager.SetDevice({&device});
  manager.Initialize();
  // Never returns; the parent ends the process with SIGKILL.
  for (;;) std::this_thread::sleep_for(1s);  // until killed
}

class Publisher {
 public:
  Publisher(const json& config) {
    // The child gets the parent's whole environment plus the config variable, and runs this same
    // binary filtered to the child test.
    std::string variable = std::string(childVariable) + "=" + config.dump();
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    const char* argv[] = {"cloud_outage_child", "--gtest_filter=CloudOutageChild.Publish", nullptr};
    if (posix_spawn(&pid_, "/proc/self/exe", nullptr, nullptr, const_cast<char* const*>(argv), environment.data()))
      throw std::runtime_error("publisher not started");
  }
  ~Publisher() { kill(); }
  // Reaps the child and sets the pid to -1, so a second call, including the one from the
  // destructor, does nothing.
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

std::set<long> handedNumbers(const std::string& path) {
  std::set<long> numbers;
  std::ifstream in(path);
  // Reads whitespace-separated numbers until one fails to parse; the set drops duplicates.
  for (long n; in >> n;) numbers.insert(n);
  return numbers;
}

std::set<long> arrivedNumbers(const std::vector<RecordedMessage>& messages) {
  std::set<long> numbers;
  // Only telemetry is counted, so version and attribute messages never add numbers.
  for (const auto& m : messages)
    if (m.topic == "v1/gateway/telemetry") numbers.insert(readingNumber(m.payload));
  return numbers;
}

TEST(CloudOutage, NothingHandedOverIsLostAcrossOutageAndKill) {
  TlsBroker broker;
  TempDir work;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "outage-recorder");
  json config = {{"uri", broker.uri()}, {"ca", broker.caFile()}, {"store", work.path() + "/"},
                 {"handed", work.file("handed")}};

  config["first"] = 1;
  Publisher first(config);
  // At least 10 readings must have arrived, so the link is known to work before the outage.
  ASSERT_TRUE(recorder.waitFor([](const auto& m) { return arrivedNumbers(m).size() >= 10; }, 20s));
  // The broker stops answering, so the readings of the next moment are sent
  // but never acknowledged; then it is gone altogether.
  broker.freeze();
  std::this_thread::sleep_for(1s);
  broker.crash();
  std::this_thread::sleep_for(1s);
  // The kill comes while frozen-broker readings are still unacknowledged.
  first.kill();
  std::set<long> beforeKill = handedNumbers(work.file("handed"));

  config["first"] = 100000;
  Publisher second(config);
  std::this_thread::sleep_for(1s);
  broker.start();
  std::this_thread::sleep_for(1s);
  std::set<long> handed = handedNumbers(work.file("handed"));
  // The second publisher must have added numbers of its own, which the check below confirms by
  // looking for one above 99999.
  ASSERT_GT(handed.size(), beforeKill.size());
  ASSERT_TRUE(handed.upper_bound(99999) != handed.end()) << "the second publisher handed nothing over";

  auto allArrived = [&](const std::vector<RecordedMessage>& m) {
    std::set<long> arrived = arrivedNumbers(m);
    // Readings that arrive twice pass; only a handed-over number that never arrives fails.
    return std::includes(arrived.begin(), arrived.end(), handed.begin(), handed.end());
  };
  bool complete = recorder.waitFor(allArrived, 30s);
  std::set<long> arrived = arrivedNumbers(recorder.messages());
  std::vector<long> missing;
  std::set_difference(handed.begin(), handed.end(), arrived.begin(), arrived.end(), std::back_inserter(missing));
  EXPECT_TRUE(complete) << missing.size() << " of " << handed.size() << " lost, first " << missing.front();
  second.kill();
}

}  // namespace
