// The cloud endpoint makes its client again when the link is stuck, and
// nothing handed over is lost by it: a publish whose write fails (the MQTT
// library would resend it from freed memory at its next connection), and a
// connection that delivers nothing. Against a TLS mosquitto on loopback.
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

#include "application/cloud/cloud_endpoint_factory.h"
#include "support/eventually.h"
#include "support/mqtt_recorder.h"
#include "support/temp_dir.h"
#include "support/tls_broker.h"

// A client destroyed with a message in flight or restored leaks memory of
// the MQTT library's own (in 3 of 200 runs here: a buffer of up to 125 kB,
// or the four allocations of a message); the leak is the library's, so it is
// not reported for this program.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpaho-mqtt3as.so\n"; }

namespace {

using namespace std::chrono_literals;

const std::string telemetryTopic = "v1/gateway/telemetry";
const std::string token = "watched";

std::string numbered(long n) { return R"({"n":)" + std::to_string(n) + R"(,"a":")" + std::string(7000, 'x') + "\"}"; }

// Everything written to standard output while it stands, readable as it
// comes (gtest's capture can only be read by ending it, and a line written
// between two captures would be missed).
class StdoutTap {
 public:
  StdoutTap() {
    std::fflush(stdout);
    if (pipe(ends_) != 0) throw std::runtime_error("no pipe");
    saved_ = dup(STDOUT_FILENO);
    dup2(ends_[1], STDOUT_FILENO);
    reader_ = std::thread([this] {
      char buffer[4096];
      for (ssize_t got; (got = read(ends_[0], buffer, sizeof buffer)) > 0;) {
        std::lock_guard<std::mutex> guard(lock_);
        text_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  ~StdoutTap() {
    std::fflush(stdout);
    dup2(saved_, STDOUT_FILENO);
    close(saved_);
    close(ends_[1]);
    reader_.join();
    close(ends_[0]);
  }
  std::string text() {
    std::fflush(stdout);
    std::lock_guard<std::mutex> guard(lock_);
    return text_;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
  std::mutex lock_;
  std::string text_;
  std::thread reader_;
};

class LinkWatch : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/vaza-test-bus", 1); }

  std::unique_ptr<VarloCloudMQTT> endpoint(CloudEndpointOptions options) { return endpointOn(broker, options); }

  std::unique_ptr<VarloCloudMQTT> endpointOn(const TlsBroker& to, CloudEndpointOptions options) {
    options.onPremPemFile = to.caFile();
    options.minRetrySeconds = 1;
    CloudSettings settings{.token = token, .telemetryTopic = telemetryTopic,
                           .attributeTopic = "v1/gateway/attributes", .cloudInstance = to.uri()};
    return createCloudEndpoint(settings, store.path(), options);
  }

  // Short quiet spells, looked at often.
  static CloudEndpointOptions quickJudge() {
    CloudEndpointOptions options;
    options.linkTimes = {.connectedQuiet = 1s, .quiet = 2s, .renewalGap = 30s, .longestRenewalGap = 60s};
    options.linkLookPeriod = 100ms;
    return options;
  }

  // The numbered payloads among `messages`.
  static std::set<long> numbers(const std::vector<RecordedMessage>& messages) {
    std::set<long> found;
    for (const auto& m : messages)
      if (m.topic == telemetryTopic) found.insert(nlohmann::json::parse(m.payload).at("n").get<long>());
    return found;
  }

  std::set<long> arrived() { return numbers(recorder.messages()); }

  // Makes the write of payload `n` fail as after a stall: the broker has
  // closed the connection and the library has not read that yet. Frozen,
  // the broker can do nothing that reaches the library before the write:
  // the shut sending side alone decides it. Returns with the broker frozen
  // and the link lost.
  void failNextWrite(VarloCloudMQTT& cloud, long n) {
    const int socket = broker.newestConnectionSocket(token);
    ASSERT_GE(socket, 0) << broker.log();
    broker.freeze();
    shutdown(socket, SHUT_WR);
    cloud.publish(numbered(n), false);
    EXPECT_TRUE(eventually(10s, [&] { return !cloud.isConnected(); }));
  }

  bool arrive(std::set<long> wanted, std::chrono::seconds timeout) {
    return recorder.waitFor(
        [&](const auto& messages) {
          std::set<long> got = numbers(messages);
          return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
        },
        timeout);
  }

  TlsBroker broker;
  TempDir store;
  MqttRecorder recorder{broker.uri(), broker.caFile(), "recorder"};
};

// The broker has closed the connection and the library has not read that
// close yet when it writes payload 100: the write fails. The library reports
// the publish failed, frees it and keeps it in flight; left alone, its next
// connection resends freed memory (payload 100 never arrives, and under
// AddressSanitizer the process ends there).
TEST_F(LinkWatch, APublishWhoseWriteFailsIsDeliveredByANewClient) {
  auto cloud = endpoint({});
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  for (long n = 1; n <= 3; ++n) cloud->publish(numbered(n), false);
  ASSERT_TRUE(eventually(20s, [&] { return cloud->undeliveredPayloads() == 0; }));

  testing::internal::CaptureStdout();
  failNextWrite(*cloud, 100);
  broker.restart();
  EXPECT_TRUE(eventually(30s, [&] { return cloud->isConnected(); }));
  cloud->publish(numbered(200), false);
  EXPECT_TRUE(arrive({1, 2, 3, 100, 200}, 20s)) << "arrived: " << testing::PrintToString(arrived());
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("emergency Cloud link made again, a new MQTT client on its store: the MQTT library reported"
                        " a publish failed"),
            std::string::npos)
      << output;
  EXPECT_EQ(cloud->renewals(), 1);
}

// A second failure soon after the first (the new client's connection closed
// as the first one was) is renewed at once too: waiting would let the
// library reconnect and resend freed memory. Each client connects once: no
// client lived to reconnect after its failure.
TEST_F(LinkWatch, WriteFailuresSecondsApartAreEachRenewedBeforeTheNextConnection) {
  auto cloud = endpoint({});
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  cloud->publish(numbered(1), false);
  ASSERT_TRUE(eventually(20s, [&] { return cloud->undeliveredPayloads() == 0; }));

  const auto first = std::chrono::steady_clock::now();
  failNextWrite(*cloud, 100);
  broker.restart();
  ASSERT_TRUE(eventually(10s, [&] { return cloud->isConnected(); }));
  std::this_thread::sleep_until(first + 2s);
  failNextWrite(*cloud, 101);
  EXPECT_LT(std::chrono::steady_clock::now() - first, 8s) << "the second failure must come within the old gap";
  broker.restart();
  EXPECT_TRUE(eventually(30s, [&] { return cloud->isConnected(); }));
  cloud->publish(numbered(200), false);
  EXPECT_TRUE(arrive({1, 100, 101, 200}, 20s)) << "arrived: " << testing::PrintToString(arrived());
  EXPECT_EQ(cloud->renewals(), 2);
  EXPECT_EQ(broker.connections(token), 3u) << broker.log();
}

// A connection that takes payloads and acknowledges none (the broker
// frozen): made again once its quiet spell passes, and again only after the
// gap; what was handed over arrives once the broker answers again.
TEST_F(LinkWatch, AConnectionThatDeliversNothingIsMadeAgain) {
  auto cloud = endpoint(quickJudge());
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  broker.freeze();
  cloud->publish(numbered(1), false);
  ASSERT_TRUE(eventually(10s, [&] { return cloud->renewals() == 1; }));
  // The new client cannot connect to the frozen broker: quiet beyond its
  // limit, but it has made no connection.
  std::this_thread::sleep_for(3s);
  EXPECT_EQ(cloud->renewals(), 1);
  broker.restart();
  cloud->publish(numbered(2), false);
  EXPECT_TRUE(arrive({1, 2}, 30s)) << "arrived: " << testing::PrintToString(arrived());
  EXPECT_EQ(cloud->renewals(), 1);
}

// A broker that cannot be reached is the library's to retry: a new client
// would only restore the store again.
TEST_F(LinkWatch, ABrokerThatCannotBeReachedIsLeftToTheLibrary) {
  broker.stop();
  auto cloud = endpoint(quickJudge());
  cloud->connect();
  cloud->publish(numbered(1), false);
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(cloud->renewals(), 0);
  broker.start();
  cloud->publish(numbered(2), false);
  EXPECT_TRUE(arrive({1, 2}, 30s)) << "arrived: " << testing::PrintToString(arrived());
  EXPECT_EQ(cloud->renewals(), 0);
}

// Every connection is closed by the broker as soon as the payload goes out:
// the link connects and delivers nothing, which the library cannot mend.
// Judged by the connections it makes, whether or not a look finds one
// standing. (The library may also report a write failed on the way, which
// renews too; the quiet renewal must come all the same.)
TEST_F(LinkWatch, ALinkThatConnectsAndDeliversNothingIsMadeAgain) {
  TlsBroker smallPackets({.maxPacketSize = 4096});
  CloudEndpointOptions options = quickJudge();
  // Only the rule for a link that is down at the look can fire in time.
  options.linkTimes.connectedQuiet = 10min;
  auto cloud = endpointOn(smallPackets, options);
  cloud->publish(numbered(1), false);
  StdoutTap tap;
  cloud->connect();
  const std::string quietRenewal = "Cloud link made again, a new MQTT client on its store: nothing delivered";
  EXPECT_TRUE(eventually(20s, [&] { return tap.text().find(quietRenewal) != std::string::npos; })) << tap.text();
}

// With the store's folder replaced by a file, a renewal cannot make a new
// client: payloads are refused meanwhile, not handed to a client that is
// gone, and once the folder is back the next look makes the client and
// what was stored before arrives.
TEST_F(LinkWatch, ARenewalWhoseClientCannotBeMadeRefusesPayloadsUntilItCan) {
  TempDir parent;
  const std::string folder = parent.file("store");
  CloudEndpointOptions options = quickJudge();
  options.onPremPemFile = broker.caFile();
  options.minRetrySeconds = 1;
  CloudSettings settings{.token = token, .telemetryTopic = telemetryTopic,
                         .attributeTopic = "v1/gateway/attributes", .cloudInstance = broker.uri()};
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  auto cloud = createCloudEndpoint(settings, folder, options);
  cloud->connect();
  ASSERT_TRUE(eventually(20s, [&] { return cloud->isConnected(); }));
  broker.freeze();
  testing::internal::CaptureStdout();
  cloud->publish(numbered(1), false);
  // Sent and stored: the broker holds it unacknowledged.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(rename(folder.c_str(), (folder + ".away").c_str()), 0);
  parent.write("store", "not a folder");
  // Quiet for 1 s while connected: a renewal, whose client cannot be made.
  std::this_thread::sleep_for(2500ms);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_NE(output.find("a new MQTT client could not be made"), std::string::npos) << output;
  // Not taken: refused with no client to take it, or, when a look is just
  // trying to make one (holding the publish lock), queued and handed over
  // once a client stands again.
  EXPECT_FALSE(cloud->publish(numbered(2), false));
  EXPECT_FALSE(cloud->isConnected());
  ASSERT_EQ(unlink(folder.c_str()), 0);
  ASSERT_EQ(rename((folder + ".away").c_str(), folder.c_str()), 0);
  broker.restart();
  EXPECT_TRUE(eventually(30s, [&] { return cloud->isConnected(); }));
  EXPECT_TRUE(cloud->publish(numbered(3), false));
  EXPECT_TRUE(arrive({1, 3}, 30s)) << "arrived: " << testing::PrintToString(arrived());
}

}  // namespace
