// Nothing handed to the MQTT library is lost across a broker outage and a
// SIGKILL of the publishing process: a mosquitto over TLS on loopback, and a
// publisher process (this binary again, running CloudOutageChild.Publish) that
// drives the real publisher, endpoint and client with a numbered device.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include "support/mqtt_recorder.h"
#include "support/outage_publisher.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

TEST(CloudOutageChild, Publish) { publishWhenStartedAsPublisher("CloudOutage"); }

class Publisher {
 public:
  Publisher(const json& config) {
    std::string variable = std::string(outagePublisherVariable) + "=" + config.dump();
    std::vector<char*> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.push_back(*e);
    environment.push_back(variable.data());
    environment.push_back(nullptr);
    std::vector<std::string> command = publisherCommand("CloudOutageChild.Publish");
    std::vector<char*> argv;
    for (std::string& word : command) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawnp(&pid_, argv[0], nullptr, nullptr, argv.data(), environment.data()))
      throw std::runtime_error("publisher not started");
  }
  ~Publisher() { kill(); }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

TEST(CloudOutage, NothingHandedOverIsLostAcrossOutageAndKill) {
  TlsBroker broker;
  TempDir work;
  MqttRecorder recorder(broker.uri(), broker.caFile(), "outage-recorder");
  json config = {{"uri", broker.uri()}, {"ca", broker.caFile()}, {"store", work.path() + "/"},
                 {"handed", work.file("handed")}};

  config["first"] = 1;
  Publisher first(config);
  ASSERT_TRUE(recorder.waitFor([](const auto& m) { return telemetryNumbers(m).size() >= 10; }, 20s));
  // The broker stops answering, so the readings of the next moment are sent
  // but never acknowledged; then it is gone altogether.
  broker.freeze();
  std::this_thread::sleep_for(1s);
  broker.crash();
  std::this_thread::sleep_for(1s);
  first.kill();
  std::set<long> beforeKill = handedNumbers(work.file("handed"));

  config["first"] = 100000;
  Publisher second(config);
  std::this_thread::sleep_for(1s);
  broker.start();
  std::this_thread::sleep_for(1s);
  std::set<long> handed = handedNumbers(work.file("handed"));
  ASSERT_GT(handed.size(), beforeKill.size());
  ASSERT_TRUE(handed.upper_bound(99999) != handed.end()) << "the second publisher handed nothing over";

  auto allArrived = [&](const auto& m) { return missingNumbers(handed, telemetryNumbers(m)).empty(); };
  bool complete = recorder.waitFor(allArrived, 30s);
  std::vector<long> missing = missingNumbers(handed, telemetryNumbers(recorder.messages()));
  EXPECT_TRUE(complete) << missing.size() << " of " << handed.size() << " lost, first " << missing.front();
  second.kill();
}

}  // namespace
