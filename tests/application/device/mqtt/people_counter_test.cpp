// The people counter's reading of "live_counts" messages and its decision of
// what is due, fed directly (its client is never connected).
#include "application/device/mqtt/people_counter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "application/device/mqtt/mqtt_device_loader.h"
#include "support/temp_dir.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* topic = "site/door1/live_counts";
// Longer than any uptime: the steady clock, and with it the force-push
// interval of a count never published, starts at boot.
constexpr uint32_t never = 0xFFFFFFFF;

std::string occupancy(const std::string& count) {
  return R"({"counts":[{"name":"Entries","count":40},{"name":"Occupancy","count":)" + count + "}]}";
}

json peopleCount(uint32_t count) { return json{{"people_count", count}}; }

class PeopleCounterTest : public ::testing::Test {
 protected:
  PeopleCounterTest()
      : client(std::make_unique<VarloMQTTClient>("ssl://127.0.0.1:1", "varlo-unit", persistence.path())),
        counter(std::make_unique<PeopleCounter>(client.get(), persistence.file("ca.crt"))) {
    counter->setForcePushTimeout(never);
  }
  ~PeopleCounterTest() override { counter.reset(); }

  // Read only by counters given a scripted clock.
  std::chrono::steady_clock::time_point now = std::chrono::steady_clock::time_point() + 1h;
  TempDir persistence;
  std::unique_ptr<VarloMQTTClient> client;
  std::unique_ptr<PeopleCounter> counter;
};

TEST_F(PeopleCounterTest, ChangedCountIsDueOnceThenNothingUntilItChangesAgain) {
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  counter->decodeJson(topic, occupancy("5"));
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(5));
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  counter->decodeJson(topic, occupancy("5"));
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  counter->decodeJson(topic, occupancy("7"));
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(7));
  EXPECT_TRUE(counter->GetAttributeData().is_null());
}

// Time is stepped by hand: more than the interval since the count was last
// offered, not the interval itself, makes an unchanged count due; an equal
// count received meanwhile does not start the interval again.
TEST_F(PeopleCounterTest, UnchangedCountIsDueAgainAfterTheForcePushInterval) {
  counter->setClock([this] { return now; });
  counter->setForcePushTimeout(60);
  counter->decodeJson(topic, occupancy("5"));
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(5));
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  now += 30s;
  counter->decodeJson(topic, occupancy("5"));
  now += 30s;
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  now += 1ms;
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(5));
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  // The next interval runs from that offer.
  now += 60s;
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  now += 1ms;
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(5));
}

// The stored count starts at 0, so a first 0 is no change: it goes out with
// the force push.
TEST_F(PeopleCounterTest, FirstCountOfZeroGoesOutWithTheForcePush) {
  counter->decodeJson(topic, occupancy("0"));
  EXPECT_TRUE(counter->GetTeleMetryData().is_null());
  counter->setForcePushTimeout(0);
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(0));
}

TEST_F(PeopleCounterTest, TakesEveryOccupancyElementInTurn) {
  struct Case {
    const char* payload;
    uint32_t count;
  };
  const Case cases[] = {
      {R"({"counts":[{"name":"Occupancy","count":3},{"name":"Occupancy","count":4}]})", 4},
      {R"({"counts":[{"name":"Occupancy","count":"x"},{"name":"Occupancy","count":6}]})", 6},
      {R"({"counts":[7,{"count":1},{"name":"Occupancy","count":8}],"extra":true})", 8},
      {R"({"counts":[{"name":"Occupancy","count":9.0}]})", 9},
      {R"({"counts":[{"name":"Occupancy","count":4294967295}]})", 4294967295u},
  };
  for (const auto& c : cases) {
    counter->decodeJson(topic, c.payload);
    EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(c.count)) << c.payload;
  }
}

// None of these may set the key (a counter that never sent a count publishes
// nothing, not a 0) nor disturb a stored count.
TEST_F(PeopleCounterTest, MalformedOrForeignMessagesChangeNothing) {
  const std::pair<std::string, std::string> messages[] = {
      {topic, ""},
      {topic, "not json"},
      {topic, R"({"counts":)" + std::string(100000, '[') + std::string(100000, ']') + "}"},
      {topic, R"({"counts":[{"name":"Occupancy","count":12})"},
      {topic, "null"},
      {topic, "[]"},
      {topic, "{}"},
      {topic, R"({"counts":{"name":"Occupancy","count":12}})"},
      {topic, R"({"counts":[{"name":"Entries","count":12}]})"},
      {topic, R"({"counts":[{"name":"occupancy","count":12}]})"},
      {topic, R"({"counts":[{"name":"Occupancy"}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":"12"}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":null}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":-3}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":7.5}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":4294967296}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":1e300}]})"},
      {topic, R"({"counts":[{"name":"Occupancy","count":1e999}]})"},
      {"site/door1/totals", occupancy("12")},
  };
  counter->setForcePushTimeout(0);
  for (const auto& [messageTopic, payload] : messages) {
    counter->decodeJson(messageTopic, payload);
    EXPECT_TRUE(counter->GetTeleMetryData().is_null()) << payload;
  }
  counter->setForcePushTimeout(never);
  counter->decodeJson(topic, occupancy("5"));
  ASSERT_EQ(counter->GetTeleMetryData(), peopleCount(5));
  for (const auto& [messageTopic, payload] : messages) {
    counter->decodeJson(messageTopic, payload);
    EXPECT_TRUE(counter->GetTeleMetryData().is_null()) << payload;
  }
  counter->setForcePushTimeout(0);
  EXPECT_EQ(counter->GetTeleMetryData(), peopleCount(5));
}

TEST_F(PeopleCounterTest, TimeStampIsTheTimeOfTheCallInMilliseconds) {
  auto before = std::chrono::duration_cast<std::chrono::milliseconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  std::string stamp = counter->GetTimeStamp();
  auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_GE(std::stoll(stamp), before);
  EXPECT_LE(std::stoll(stamp), after);
}

// Counts are taken on the consuming thread while the publisher collects: the
// publisher never sees an older count after a newer one, and ends on the last.
TEST_F(PeopleCounterTest, CollectingWhileCountsArriveEndsOnTheLatestCount) {
  constexpr uint32_t last = 2000;
  std::thread consumer([this] {
    for (uint32_t count = 1; count <= last; ++count) counter->decodeJson(topic, occupancy(std::to_string(count)));
  });
  uint32_t seen = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 10s; seen != last && std::chrono::steady_clock::now() < deadline;) {
    json data = counter->GetTeleMetryData();
    if (data.is_null()) continue;
    uint32_t count = data.at("people_count").get<uint32_t>();
    EXPECT_GT(count, seen);
    seen = count;
  }
  consumer.join();
  EXPECT_EQ(seen, last);
}

TEST(PeopleCounterClientId, IsTheGatewayIdWithTheSerialNumberKeptToSafeCharacters) {
  EXPECT_EQ(peopleCounterClientId("PC-0042_a.b"), "varlo-PC-0042_a.b");
  EXPECT_EQ(peopleCounterClientId("../x y/%"), "varlo-..%2Fx%20y%2F%25");
  EXPECT_NE(peopleCounterClientId("a/b"), peopleCounterClientId("a_b"));
}

}  // namespace
