// Opt-in, outside the CI run (filling the MQTT client takes minutes): set
// VAZA_LONG_OUTAGE=1. A cloud outage long enough to fill what the MQTT
// library can hold, with the real endpoint and client, a TLS mosquitto on
// loopback that starts only after the buffer is full, and the store in a
// temporary directory. Prints its figures (bench/README.md keeps them).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <thread>

#include "application/cloud/cloud_endpoint_factory.h"
#include "application/logged_temp_dir.h"
#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/tls_broker.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* telemetryTopic = "v1/gateway/telemetry";
constexpr std::size_t limit = VarloMQTTClient::maxBufferedMessages;
const std::string refusedLine = "emergency Cloud payloads refused: the MQTT library holds " + std::to_string(limit);
const std::string resumedLine = "emergency Cloud payloads accepted again: the MQTT library has room";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// About 100 octets, numbered.
std::string payload(long n) {
  return R"({"VZ-100001": [{"ts":1797000000000,"values":{"n":)" + std::to_string(n) +
         R"(,"pm2_5":3.1,"temperature":21.5,"humidity":40.25}}]})";
}

long numberOf(const std::string& text) {
  return nlohmann::json::parse(text)["VZ-100001"][0]["values"]["n"].get<long>();
}

struct PublishFigures {
  std::size_t accepted = 0;
  Clock::duration fill{};     // until the last accepted
  Clock::duration slowest{};  // one publish
  Clock::duration refused{};  // all refused ones together
  std::size_t refusals = 0;
};

PublishFigures publishNumbered(VarloCloudMQTT& cloud, long first, long count) {
  PublishFigures figures;
  const auto start = Clock::now();
  for (long n = first; n < first + count; ++n) {
    const auto before = Clock::now();
    const bool accepted = cloud.publish(payload(n), false);
    const auto took = Clock::now() - before;
    figures.slowest = std::max(figures.slowest, took);
    if (accepted) {
      ++figures.accepted;
      figures.fill = Clock::now() - start;
    } else {
      ++figures.refusals;
      figures.refused += took;
    }
  }
  return figures;
}

class LongOutage : public testing::Test {
 protected:
  void SetUp() override {
    if (std::getenv("VAZA_LONG_OUTAGE") == nullptr) GTEST_SKIP() << "opt-in: set VAZA_LONG_OUTAGE=1";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1);
  }

  std::unique_ptr<VarloCloudMQTT> endpoint() {
    CloudSettings settings{.token = "LONG", .telemetryTopic = telemetryTopic, .attributeTopic = "v1/gateway/attributes",
                           .cloudInstance = broker.uri()};
    return createCloudEndpoint(settings, store.path(), {.onPremPemFile = broker.caFile(), .minRetrySeconds = 1});
  }

  // Connects the endpoint once a subscriber in a process of its own (the
  // library's threads are shared by all clients of a process, and busy with
  // the backlog) listens, and returns the numbers that reached the broker up
  // to `last`, which the library sends last.
  std::set<long> deliveredNumbers(VarloCloudMQTT& cloud, long last) {
    const std::string received = log.file("received");
    const std::string port = std::to_string(broker.port());
    const std::string ca = broker.caFile();
    const pid_t subscriber = fork();
    if (subscriber == 0) {
      int out = open(received.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, STDOUT_FILENO);
      execlp("mosquitto_sub", "mosquitto_sub", "-h", "127.0.0.1", "-p", port.c_str(), "--cafile", ca.c_str(),
             "--insecure", "-i", "recorder", "-q", "1", "-t", telemetryTopic, nullptr);
      _exit(127);
    }
    EXPECT_TRUE(eventually(20s, [&] { return broker.log().find("Sending SUBACK to recorder") != std::string::npos; }));
    const auto start = Clock::now();
    cloud.connect();
    auto numbers = [&] {
      std::set<long> found;
      std::ifstream in(received);
      for (std::string line; std::getline(in, line);)
        if (!line.empty()) found.insert(numberOf(line));
      return found;
    };
    EXPECT_TRUE(eventually(15min, [&] { return numbers().count(last) == 1; }, 1s));
    std::cout << "delivered up to the newest in " << seconds(Clock::now() - start) << " s\n";
    std::this_thread::sleep_for(1s);
    kill(subscriber, SIGTERM);
    waitpid(subscriber, nullptr, 0);
    return numbers();
  }

  int logged(const std::string& line) { return Sandbox::countLines(log.file("vaza_log.txt"), line); }

  LoggedTempDir log;
  TlsBroker broker{{.startNow = false}};
  TempDir store;
};

// At the library's real limit the newest payload is refused at once: no
// publish spins, and what was buffered first reaches the broker.
TEST_F(LongOutage, AtTheBufferLimitTheNewestPayloadsAreRefusedAtOnce) {
  auto cloud = endpoint();
  const PublishFigures figures = publishNumbered(*cloud, 0, limit + 2000);
  std::cout << "filled " << figures.accepted << " in " << seconds(figures.fill) << " s; slowest publish "
            << seconds(figures.slowest) << " s; a refused publish " << seconds(figures.refused) / figures.refusals * 1e6
            << " us\n";
  EXPECT_EQ(figures.accepted, limit);
  EXPECT_EQ(figures.refusals, 2000u);
  EXPECT_LT(figures.slowest, 5s) << "a publish spun";
  EXPECT_EQ(logged(refusedLine), 1);

  broker.start();
  const std::set<long> numbers = deliveredNumbers(*cloud, limit - 1);
  EXPECT_EQ(numbers.size(), limit);
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<long>(limit) - 1);
  EXPECT_TRUE(eventually(60s, [&] { return cloud->publish(payload(-1), false); }));
  EXPECT_EQ(logged(resumedLine), 1);
}

// After a restart the new client restores what the old one kept on disk and
// counts it: the store is still full, the newest payloads are refused at
// once, and every message kept before the restart arrives.
TEST_F(LongOutage, AStoreRestoredFullAtStartRefusesTheNewest) {
  auto first = endpoint();
  ASSERT_EQ(publishNumbered(*first, 0, limit).accepted, limit);
  auto before = Clock::now();
  first.reset();
  std::cout << "client with " << limit << " messages ended in " << seconds(Clock::now() - before) << " s\n";

  before = Clock::now();
  auto second = endpoint();
  std::cout << "client restored its messages in " << seconds(Clock::now() - before) << " s\n";
  const PublishFigures figures = publishNumbered(*second, 1000000, 1000);
  std::cout << "1000 publishes after the restore: slowest " << seconds(figures.slowest) << " s\n";
  EXPECT_EQ(figures.accepted, 0u);
  EXPECT_LT(figures.slowest, 5s) << "a publish spun";
  EXPECT_EQ(logged(refusedLine), 1);

  broker.start();
  const std::set<long> numbers = deliveredNumbers(*second, limit - 1);
  EXPECT_EQ(numbers.size(), limit);
  EXPECT_EQ(*numbers.begin(), 0);
  EXPECT_EQ(*numbers.rbegin(), static_cast<long>(limit) - 1);
  EXPECT_TRUE(eventually(60s, [&] { return second->publish(payload(-1), false); }));
  EXPECT_EQ(logged(resumedLine), 1);
}

}  // namespace
