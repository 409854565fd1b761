// The cloud publisher over a recording endpoint: payload texts, batches of 25,
// which device answers are asked for, and the two publishing threads.
#include "application/cloud/cloud_manager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "application/device/wireless/wireless_brenic.h"
#include "application/logged_temp_dir.h"
#include "support/eventually.h"
#include "support/recording_publisher.h"

namespace {

using namespace std::chrono_literals;
using Payloads = RecordingPublisher::Payloads;
using json = nlohmann::json;

using Publisher = RecordingPublisher;
// Settings that carry a token, so the manager may create its endpoint; tests that need none take a
// copy and clear the token.
CloudSettings withToken() { return cloudSettingsWithToken(); }

// The list holds raw pointers that do not own the devices, so the vector of owners passed in must
// outlive every use of the list.
std::vector<Idevice*> pointers(std::vector<std::unique_ptr<ScriptedDevice>>& devices) {
  std::vector<Idevice*> list;
  for (auto& device : devices) list.push_back(device.get());
  return list;
}

// Serials run from S1 to S<count>, each with telemetry {"t": i} and null attributes;
// numberedDevices(3) gives S1, S2 and S3 with t 1, 2 and 3.
std::vector<std::unique_ptr<ScriptedDevice>> numberedDevices(int count) {
  std::vector<std::unique_ptr<ScriptedDevice>> devices;
  for (int i = 1; i <= count; ++i)
    devices.push_back(std::make_unique<ScriptedDevice>("S" + std::to_string(i), json{{"t", i}}, nullptr));
  return devices;
}

struct PayloadCase {
  const char* name;
  std::vector<std::tuple<std::string, json, json>> devices;  // serial, telemetry, attributes
  // Each pair is a payload's text and a flag that is true for an attribute payload and false for
  // telemetry.
  Payloads expected;
};

class PayloadText : public testing::TestWithParam<PayloadCase> {};

// The test sorts only the expected list, so a case may list its payloads in any order, and
// publishOnce must return its pairs in that same sorted order for the comparison to hold.
TEST_P(PayloadText, IsByteExact) {
  std::vector<std::unique_ptr<ScriptedDevice>> devices;
  for (const auto& [serial, telemetry, attributes] : GetParam().devices)
    devices.push_back(std::make_unique<ScriptedDevice>(serial, telemetry, attributes));
  Publisher publisher;
  Payloads expected = GetParam().expected;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(publisher.publishOnce(pointers(devices)), expected);
}

// In every expected text the first key is followed by a space and later keys are not, and value
// keys come out in key order ("a" before "b" though given "b" first). A null telemetry or null
// attributes sends nothing of that kind, while an empty object is still sent. Each case's name
// becomes the test's name, so names must be unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, PayloadText,
    testing::Values(
        PayloadCase{"OneDeviceTelemetryOnly",
                    {{"SER", json{{"t", 1}}, nullptr}},
                    {{R"({"SER": [{"ts":1234,"values":{"t":1}}]})", false}}},
        PayloadCase{"TwoDevicesSecondWithoutBlank",
                    {{"SER1", json{{"t", 1}}, nullptr}, {"SER2", json{{"b", true}, {"a", 2.5}}, nullptr}},
                    {{R"({"SER1": [{"ts":1234,"values":{"t":1}}],"SER2":[{"ts":1234,"values":{"a":2.5,"b":true}}]})",
                      false}}},
        PayloadCase{"AttributesOnly", {{"SER", nullptr, json{{"a", "x"}}}}, {{R"({"SER": {"a":"x"}})", true}}},
        PayloadCase{"BothKinds",
                    {{"S1", json{{"t", 1}}, json{{"a", "x"}}}, {"S2", nullptr, json{{"u", "°C"}}}},
                    {{R"({"S1": [{"ts":1234,"values":{"t":1}}]})", false}, {R"({"S1": {"a":"x"},"S2":{"u":"°C"}})", true}}},
        PayloadCase{"EmptyObjectIsSent", {{"SER", json::object(), nullptr}}, {{R"({"SER": [{"ts":1234,"values":{}}]})", false}}},
        PayloadCase{"NothingDueSendsNothing", {{"S1", nullptr, nullptr}, {"S2", nullptr, nullptr}}, {}},
        PayloadCase{"QuoteInSerialIsEscaped",
                    {{"A\"B", json{{"t", 1}}, nullptr}},
                    {{R"({"A\"B": [{"ts":1234,"values":{"t":1}}]})", false}}}),
    [](const testing::TestParamInfo<PayloadCase>& info) { return std::string(info.param.name); });

// With null telemetry the device is not asked for its time stamp, yet it is still asked once for
// attributes.
TEST(CloudManager, NullTelemetryIsNotAskedForTimeStampButForAttributes) {
  ScriptedDevice device("SER", nullptr, nullptr);
  Publisher publisher;
  publisher.publishOnce({&device});
  EXPECT_EQ(device.telemetryCalls, 1);
  EXPECT_EQ(device.timeStampCalls, 0);
  EXPECT_EQ(device.attributeCalls, 1);
}

// (count + 24) / 25 rounds up: 25 devices give 1 payload, 26 give 2 and 51 give 3.
TEST(CloudManager, BatchesHoldTwentyFiveDevices) {
  for (int count : {25, 26, 51}) {
    auto devices = numberedDevices(count);
    Publisher publisher;
    Payloads payloads = publisher.publishOnce(pointers(devices));
    ASSERT_EQ(payloads.size(), static_cast<std::size_t>((count + 24) / 25)) << count;
    std::size_t keys = 0;
    for (const auto& [payload, attributeFlag] : payloads) {
      EXPECT_FALSE(attributeFlag);
      json parsed = json::parse(payload);
      EXPECT_LE(parsed.size(), 25u);
      keys += parsed.size();
    }
    // Each payload is at most 25 keys and the keys add up to the device count, so no device is
    // dropped or sent twice; each device is also asked exactly once.
    EXPECT_EQ(keys, static_cast<std::size_t>(count));
    for (auto& device : devices) EXPECT_EQ(device->telemetryCalls, 1);
  }
  // With 26 devices the last one goes alone into a second batch, which keeps the leading-space
  // form of a first key.
  auto devices = numberedDevices(26);
  Publisher publisher;
  Payloads payloads = publisher.publishOnce(pointers(devices));
  EXPECT_NE(std::find(payloads.begin(), payloads.end(),
                      std::pair<std::string, bool>(R"({"S26": [{"ts":1234,"values":{"t":26}}]})", false)),
            payloads.end());
}

TEST(CloudManager, WithoutTokenNoEndpointAndNoDeviceIsAsked) {
  ScriptedDevice device("SER", json{{"t", 1}}, json{{"a", 1}});
  ScriptedDevice logger("LOG", json{{"t", 1}}, nullptr);
  CloudSettings noToken = withToken();
  noToken.token.clear();
  // The first period paces the list given to SetDevice and the second the list given to
  // SetWirelessDevice; 300 ms spans many 20 ms periods, yet without a token neither list is ever
  // asked.
  Publisher publisher(noToken, 20ms, 20ms);
  publisher.manager.SetDevice({&device});
  publisher.manager.SetWirelessDevice({&logger});
  publisher.manager.Initialize();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(publisher.factoryCalls, 0);
  EXPECT_TRUE(publisher.manager.getCloudDevice().empty());
  EXPECT_EQ(device.telemetryCalls + device.attributeCalls + logger.telemetryCalls + logger.attributeCalls, 0);
}

TEST(CloudManager, EndpointThatCannotBeCreatedLeavesThePublisherRunningWithoutIt) {
  ScriptedDevice logger("LOG", json{{"t", 1}}, nullptr);
  // The factory's exception must not escape Initialize, since the test goes on; the manager keeps
  // running without an endpoint and asks the logger nothing.
  CloudManager<RecordingEndpoint> manager([] { return withToken(); },
                                          [](const CloudSettings&) -> std::unique_ptr<RecordingEndpoint> {
                                            throw std::runtime_error("refused");
                                          },
                                          20ms, 20ms);
  manager.SetWirelessDevice({&logger});
  manager.Initialize();
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(manager.getCloudDevice().empty());
  EXPECT_EQ(logger.telemetryCalls, 0);
}

TEST(CloudManager, EachThreadPublishesItsOwnListAtItsOwnPeriod) {
  ScriptedDevice device("SER", json{{"t", 1}}, nullptr);
  ScriptedDevice logger("LOG", json{{"r", 7}}, nullptr, "99");
  auto started = std::chrono::steady_clock::now();
  {
    // A 10 s field period against 50 ms for the wireless list: within 400 ms the field device is
    // never asked, so its first pass waits a whole period rather than running at start, while the
    // logger gets at least 3 passes.
    Publisher publisher(withToken(), 10s, 50ms);
    publisher.manager.SetDevice({&device});
    publisher.manager.SetWirelessDevice({&logger});
    publisher.manager.Initialize();
    EXPECT_EQ(publisher.endpoint().connects, 1);
    std::this_thread::sleep_for(400ms);
    // Publishes still under way are waited out before the recorded payloads are read; the first
    // one carries the logger's own time stamp 99.
    publisher.manager.waitForPendingPublishes();
    EXPECT_EQ(device.telemetryCalls, 0);
    EXPECT_GE(logger.telemetryCalls, 3);
    Payloads payloads = publisher.endpoint().payloads();
    ASSERT_FALSE(payloads.empty());
    EXPECT_EQ(payloads[0], std::make_pair(std::string(R"({"LOG": [{"ts":99,"values":{"r":7}}]})"), false));
  }
  // Tearing down does not wait out the 10 s sleep.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
}

// A field device whose readings take 150 ms to gather, with the time of each.
class SlowDevice : public ScriptedDevice {
 public:
  SlowDevice() : ScriptedDevice("SLOW", json{{"t", 1}}, nullptr) {}
  // The start time is recorded under the lock and the 150 ms sleep happens outside it, so the test
  // thread can poll starts while a pass is still gathering.
  nlohmann::json GetTeleMetryData() const override {
    {
      std::lock_guard<std::mutex> guard(lock);
      starts.push_back(std::chrono::steady_clock::now());
    }
    std::this_thread::sleep_for(150ms);
    return ScriptedDevice::GetTeleMetryData();
  }
  // The lock and starts are mutable because GetTeleMetryData is const.
  mutable std::mutex lock;
  mutable std::vector<std::chrono::steady_clock::time_point> starts;
};

// Passes of 150 ms at a period of 200 ms: each starts a period after the
// previous one started, not a period after it ended.
TEST(CloudManager, FieldDevicePassesStartAPeriodApartHoweverLongEachTakes) {
  // The starts are copied under the lock while the publisher still exists; its teardown at the end
  // of the block ends the passes.
  SlowDevice device;
  std::vector<std::chrono::steady_clock::time_point> starts;
  {
    Publisher publisher(withToken(), 200ms, 10s);
    publisher.manager.SetDevice({&device});
    publisher.manager.Initialize();
    ASSERT_TRUE(eventually(10s, [&] {
      std::lock_guard<std::mutex> guard(device.lock);
      return device.starts.size() >= 6;
    }));
    std::lock_guard<std::mutex> guard(device.lock);
    starts = device.starts;
  }
  // Six starts give five intervals. Counted from each start they take 5 × 200 = 1000 ms; counted
  // from each end they would take 5 × (150 + 200) = 1750 ms. The bound of 1300 ms lies between,
  // with 60 ms of slack per interval.
  const auto span = starts[5] - starts[0];
  EXPECT_LT(span, 5 * 260ms) << "5 passes took " << std::chrono::duration_cast<std::chrono::milliseconds>(span).count()
                             << " ms";
}

}  // namespace

namespace {

// A wireless logger's records leave one per pass, oldest first, and the
// logger hears of each hand-over: its position follows.
TEST(CloudManager, WirelessRecordsGoOnePerPassAndTheirHandOverReachesTheLogger) {
  Wirelessclient client(10050);
  std::string type = "Wireless Environment Sensor";
  wirelessBrenic logger(&client, type);
  logger.SetSerialNumber("LOG-1");
  std::mutex lock;
  std::vector<int32_t> stored;
  logger.setPositionSink([&](const std::string&, FetchPosition at, bool, std::function<void()>) {
    std::lock_guard<std::mutex> guard(lock);
    stored.push_back(at.record);
  });
  std::list<brenicDataStruct> records;
  // Three records with time stamps of 1700000000 + n seconds, value n and position {1, n}, all
  // marked fetched up to {1, 3}.
  for (int n = 1; n <= 3; ++n)
    records.push_back({std::to_string(1700000000 + n), {{ch_int, std::to_string(n)}}, {1, n}});
  logger.appendDeviceData(records);
  logger.markFetchedTo({1, 3});
  {
    Publisher publisher(withToken(), 10s, 20ms);
    publisher.manager.SetWirelessDevice({&logger});
    publisher.manager.Initialize();
    ASSERT_TRUE(eventually(5s, [&] {
      std::lock_guard<std::mutex> guard(lock);
      return !stored.empty();
    }));
    publisher.manager.waitForPendingPublishes();
    Payloads payloads = publisher.endpoint().payloads();
    // One record per pass, oldest first; the seconds string gains "000" so ts is in milliseconds,
    // and the value is sent under the key user_defined1.
    ASSERT_EQ(payloads.size(), 3u);
    for (int n = 1; n <= 3; ++n)
      EXPECT_EQ(payloads[n - 1].first, R"({"LOG-1": [{"ts":)" + std::to_string(1700000000 + n) +
                                           "000,\"values\":{\"user_defined1\":" + std::to_string(n) + "}}]}");
  }
  // The logger hears of the hand-over exactly once, with the last record 3, and no record is left
  // unpublished.
  EXPECT_EQ(stored, std::vector<int32_t>{3});
  EXPECT_EQ(logger.unpublishedRecords(), 0u);
}

}  // namespace

// A broker closes the connection for a topic it refuses: such a topic is never
// used, and a level-0 line for each names the key and what follows.
struct RefusedTopicCase {
  const char* name;
  std::string telemetryTopic;
  std::string attributeTopic;
  // Whether an endpoint is created at all; attributes says whether attribute payloads are then
  // published.
  bool endpoint;
  bool attributes;
  std::vector<std::string> logged;  // one line with each
};

// std::string("v1\0t", 4) needs its length, since a plain literal would stop at the NUL and leave
// "v1".
TEST(CloudManager, ATopicABrokerRefusesIsNeverUsed) {
  const std::string telemetry = "v1/gateway/telemetry";
  const std::string attributes = "v1/gateway/attributes";
  const char* noAttributes =
      "\"attributetopic\" \"\" cannot be published to: it is empty; attributes are not published";
  const RefusedTopicCase cases[] = {
      {"attribute topic missing or empty", telemetry, "", true, false, {noAttributes}},
      {"attribute topic a wildcard", telemetry, "#", true, false,
       {"\"attributetopic\" \"#\" cannot be published to: it holds the wildcard '#'; attributes are not published"}},
      {"attribute topic with a wildcard level", telemetry, "v1/+/attributes", true, false, {"\"attributetopic\""}},
      {"telemetry topic empty", "", attributes, false, false,
       {"\"telemetrytopic\" \"\" cannot be published to: it is empty; the gateway has no cloud endpoint"}},
      {"telemetry topic with NUL", std::string("v1\0t", 4), attributes, false, false, {"\"telemetrytopic\""}},
      // Both named at once, and the attribute line does not promise telemetry.
      {"both refused", "", "#", false, false,
       {"\"telemetrytopic\" \"\" cannot be published to: it is empty; the gateway has no cloud endpoint",
        "\"attributetopic\" \"#\" cannot be published to: it holds the wildcard '#'; attributes are not published "
        "to the cloud, nor is anything else"}},
      {"both usable", telemetry, attributes, true, true, {}},
  };
  // Each case gets a fresh captured log and a fresh device, so counts from one case never reach
  // the next.
  for (const RefusedTopicCase& c : cases) {
    LoggedTempDir logged;
    ScriptedDevice device("SER", json{{"t", 1}}, json{{"a", "x"}});
    CloudSettings settings = withToken();
    settings.telemetryTopic = c.telemetryTopic;
    settings.attributeTopic = c.attributeTopic;
    Publisher publisher(settings, 20ms, 20ms);
    publisher.manager.CreateCloudDevice();
    ASSERT_EQ(publisher.manager.getCloudDevice().size(), c.endpoint ? 1u : 0u) << c.name;
    for (const std::string& line : c.logged) EXPECT_EQ(logged.count(line), 1) << c.name << "\n" << logged.log();
    // Besides each expected line appearing once, the total of refusal lines must equal their
    // number, so no other topic is refused; a partial line such as "\"attributetopic\"" checks
    // only the key.
    EXPECT_EQ(logged.count("cannot be published to"), static_cast<int>(c.logged.size())) << c.name << "\n"
                                                                                            << logged.log();
    // Without an endpoint nothing may claim telemetry is sent, and even after Initialize and 200
    // ms of 20 ms periods the device is asked nothing.
    if (!c.endpoint) {
      EXPECT_EQ(logged.count("telemetry is"), 0) << c.name << "\n" << logged.log();
      // No endpoint, as without a token: no device is asked for anything.
      publisher.manager.SetDevice({&device});
      publisher.manager.Initialize();
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(device.telemetryCalls + device.attributeCalls, 0) << c.name;
      continue;
    }
    // A refused attribute topic still lets telemetry out, and the device is then not even asked
    // for attributes.
    Payloads expected = {{R"({"SER": [{"ts":1234,"values":{"t":1}}]})", false}};
    if (c.attributes) expected.push_back({R"({"SER": {"a":"x"}})", true});
    EXPECT_EQ(publisher.publishOnce({&device}), expected) << c.name;
    EXPECT_EQ(device.attributeCalls, c.attributes ? 1 : 0) << c.name;
  }
}
