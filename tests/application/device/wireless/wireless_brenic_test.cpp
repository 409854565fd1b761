// The wireless logger device: its record queue as the publisher takes it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "application/device/wireless/wireless_brenic.h"

namespace {

using nlohmann::json;

class Brenic : public ::testing::Test {
 protected:
  Wirelessclient client{10050};
  std::string type = "Wireless Environment Sensor";
  wirelessBrenic logger{&client, type};
};

brenicDataStruct record(const std::string& time, std::map<telemertyType, std::string> values, int32_t number = 1) {
  return brenicDataStruct{time, std::move(values), {1, number}};
}

TEST_F(Brenic, RecordsComeOutOneACallOldestFirstWithTheirOwnTime) {
  EXPECT_TRUE(logger.GetTeleMetryData().is_null());
  EXPECT_EQ(logger.GetTimeStamp(), "");
  logger.appendDeviceData({record("1700000000", {{ch_int, "21.5"}, {battery, "75"}})});
  logger.appendDeviceData({record("1700000060", {{ch_ext2, R"("open")"}}), record("1700000120", {{ch_ext4, "7"}})});
  EXPECT_EQ(logger.getDeviceDataSize(), 3u);
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined1":21.5,"user_defined7":75})"));
  EXPECT_EQ(logger.GetTimeStamp(), "1700000000000");
  EXPECT_EQ(logger.GetTimeStamp(), "1700000000000");
  EXPECT_EQ(logger.getDeviceDataSize(), 2u);
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined3":"open"})"));
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined5":7})"));
  EXPECT_EQ(logger.GetTimeStamp(), "1700000120000");
  EXPECT_EQ(logger.getDeviceDataSize(), 0u);
  EXPECT_TRUE(logger.GetTeleMetryData().is_null());
  EXPECT_EQ(logger.GetTimeStamp(), "1700000120000");
  EXPECT_TRUE(logger.GetAttributeData().is_null());
}

TEST_F(Brenic, RecordsThatBreakTheQueuesRulesDoNotStopTheOthers) {
  logger.appendDeviceData({record("1700000000", {}), record("soon", {{ch_int, "not json"}, {ch_ext1, "3"}}),
                           record("1700000060", {{ch_int, "1"}})});
  EXPECT_TRUE(logger.GetTeleMetryData().is_null());  // nothing in it: consumed
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined2":3})"));
  EXPECT_FALSE(logger.GetTimeStamp().empty());  // the present time stands in
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined1":1})"));
}

// The position that survives a restart never passes a record the MQTT
// library does not hold.
TEST_F(Brenic, PositionsFollowHandedOverRecordsOnly) {
  std::vector<std::string> stored;
  logger.setPositionSink([&](const std::string&, FetchPosition at, bool reset, std::function<void()> then) {
    stored.push_back(std::to_string(at.period) + "/" + std::to_string(at.record) + (reset ? " reset" : ""));
    if (then) then();
  });
  std::list<brenicDataStruct> batch;
  for (int n = 1; n <= 10; ++n) batch.push_back(record("1700000000", {{ch_int, std::to_string(n)}}, n));
  logger.appendDeviceData(batch);
  bool thenRan = false;
  logger.markFetchedTo({1, 10}, [&] { thenRan = true; });
  EXPECT_TRUE(stored.empty());

  auto take = [&] {
    EXPECT_FALSE(logger.GetTeleMetryData().is_null());
    return logger.TelemetryHandOver();
  };
  auto first = take();
  auto second = take();
  second(true);  // out of order: the first is still on its way
  EXPECT_TRUE(stored.empty());
  first(false);  // refused: offered again, before the others
  EXPECT_EQ(logger.GetTeleMetryData(), json::parse(R"({"user_defined1":1})"));
  logger.TelemetryHandOver()(true);
  EXPECT_EQ(logger.unpublishedRecords(), 8u);
  for (int n = 3; n <= 9; ++n) take()(true);
  EXPECT_EQ(stored, std::vector<std::string>{"1/8"});  // every 8 records while draining
  EXPECT_FALSE(thenRan);
  take()(true);
  EXPECT_EQ(stored, (std::vector<std::string>{"1/8", "1/10"}));
  EXPECT_TRUE(thenRan);
  EXPECT_EQ(logger.unpublishedRecords(), 0u);

  // A mark with nothing before it is stored at once.
  logger.markFetchedTo({2, 0});
  EXPECT_EQ(stored.back(), "2/0");

  // A memory reset waits behind the records queued before it, and the
  // position after it goes on as a reset even when records follow at once.
  logger.appendDeviceData({brenicDataStruct{"1700000000", {{ch_int, "1"}}, {2, 1}}});
  logger.markMemoryReset({1, 0});
  logger.appendDeviceData({record("1700000000", {{ch_int, "2"}}, 1)});
  EXPECT_EQ(stored.back(), "2/0");
  take()(true);
  EXPECT_EQ(stored.back(), "1/0 reset");
  take()(true);
  EXPECT_EQ(stored.back(), "1/1");
}

TEST_F(Brenic, ChannelKeys) {
  EXPECT_EQ(logger.GetTelemetryTypeAsString(ch_int), "user_defined1");
  EXPECT_EQ(logger.GetTelemetryTypeAsString(battery), "user_defined7");
  EXPECT_EQ(logger.GetTelemetryTypeAsString(static_cast<telemertyType>(7)), "Out of range");
}

TEST(WirelessClient, KeepsItsSettingsAndQueueWithoutConnecting) {
  Wirelessclient client(4464);
  EXPECT_EQ(client.getIPAddress(), "127.0.0.1");
  EXPECT_EQ(client.getTCPPort(), 4464);
  EXPECT_FALSE(client.getConnection());
  EXPECT_EQ(client.wirelessRead(), 1);
  client.eraseFirstMessgaeFromQueue();
  for (const char* text : {"one", "two", "three"}) client.insertMessgaeQueue({text, 3});
  client.eraseFirstMessgaeFromQueue();
  ASSERT_EQ(client.queuedMessages().size(), 2u);
  EXPECT_EQ(client.queuedMessages()[0].messageData, "two");
  client.setConnection(true);
  client.setIPaddress("not an address");
  client.EstablishConnection();  // marked connected: touches nothing
}

}  // namespace
