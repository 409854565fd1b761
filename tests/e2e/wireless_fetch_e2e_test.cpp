// Logger records at the cloud broker through the whole gateway: the sandbox
// runs vaza with two configured loggers, simulated loggers in the LAN
// namespace hold logged records, and the cloud broker records what arrives.
// The gateway publishes one record per logger per second, so this test runs
// for about two minutes.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "support/eventually.h"
#include "support/sandbox.h"
#include "support/temp_dir.h"
#include "support/wireless_e2e.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr long long baseTime = 1709640000;

// How often each record (period * 10000 + record, as the simulator numbers
// them in "user_defined2") reached the cloud.
std::map<long long, int> arrivals(const Sandbox& box, const std::string& serial) {
  std::map<long long, int> seen;
  for (const auto& [ts, values] : cloudRecords(box, serial)) ++seen[values.value("user_defined2", 0LL)];
  return seen;
}

bool allArrived(const std::map<long long, int>& seen, const std::set<long long>& expected) {
  for (long long record : expected)
    if (!seen.count(record)) return false;
  return true;
}

std::set<long long> records(int period, int count) {
  std::set<long long> numbers;
  for (int r = 1; r <= count; ++r) numbers.insert(period * 10000LL + r);
  return numbers;
}

int sent(const Sandbox& box, const std::string& name, const std::string& what) {
  int n = 0;
  for (const auto& command : loggerCommands(box, name)) n += command.find(what) != std::string::npos;
  return n;
}

// Two loggers fetched side by side; the gateway is killed in the middle of
// one fetch and started again: every record still arrives, a few twice at
// most, and the position on disk never ran ahead of what had arrived.
TEST(WirelessFetchE2e, EveryRecordReachesTheCloudAcrossAKilledGateway) {
  SKIP_WITHOUT_SANDBOX();
  TempDir dir;
  Sandbox box;
  box.writeSettings("tuko.json", wirelessGatewaySettings());
  box.writeSettings("wirelessDeviceConfiguration.json", wirelessDevices({{"LOG-1", "WX416"}, {"LOG-2", "WX414"}}));
  box.startBroker();
  box.subscribe(wirelessTelemetryTopic);
  startSimulatedLogger(box, dir, "one",
                       {{"sno", "LOG-1"}, {"periods", {{"1", 120}}}, {"battery_status", "low"},
                        {"reply_delay_ms", 300}, {"visits", 1000}, {"revisit_ms", 1000}});
  startSimulatedLogger(box, dir, "two",
                       {{"sno", "LOG-2"}, {"periods", {{"1", 20}, {"2", 10}}}, {"visits", 1000}, {"revisit_ms", 1000}});
  box.startGateway();

  // In the middle of the first logger's fetch, after some records arrived.
  ASSERT_TRUE(eventually(60s, [&] { return sent(box, "one", R"("data")") >= 8 && !arrivals(box, "LOG-1").empty(); }))
      << box.gatewayOutput();
  box.killGateway();
  const json positions = json::parse(box.readSettings("wlDeviceRecords.json"));
  const auto before = arrivals(box, "LOG-1");
  const long long highest = before.rbegin()->first;
  EXPECT_EQ(positions["LOG-1"]["last_period"], 1);
  EXPECT_LE(10000 + positions["LOG-1"]["last_record"].get<long long>(), highest);
  box.startGateway();

  const std::set<long long> one = records(1, 120);
  std::set<long long> two = records(1, 20);
  two.merge(records(2, 10));
  ASSERT_TRUE(eventually(240s, [&] {
    return allArrived(arrivals(box, "LOG-1"), one) && allArrived(arrivals(box, "LOG-2"), two);
  })) << box.gatewayOutput();

  int repeated = 0;
  for (const auto& [record, times] : arrivals(box, "LOG-1")) {
    EXPECT_TRUE(one.count(record)) << record;
    EXPECT_LE(times, 2) << record;
    repeated += times - 1;
  }
  EXPECT_LE(repeated, 16);
  for (const auto& [ts, values] : cloudRecords(box, "LOG-1")) {
    const long long record = values.value("user_defined2", 0LL) - 10000;
    EXPECT_EQ(ts, (baseTime + record * 60) * 1000) << values;
    EXPECT_EQ(values["user_defined7"], 30) << values;  // battery "low"
    EXPECT_EQ(values["user_defined1"], 20.0 + (record % 10) / 2.0) << values;
    EXPECT_FALSE(values.contains("user_defined3")) << values;  // no reading
  }
  for (const auto& [record, times] : arrivals(box, "LOG-2")) EXPECT_LE(times, 2) << record;

  EXPECT_TRUE(box.waitForOutput("Alarms were acknowledged for all the channels, Device ID: LOG-2"));
  EXPECT_GE(sent(box, "two", R"({"set":{"alarm_ack":{"ch":"all","time":")"), 1);
  EXPECT_GE(sent(box, "two", R"({"set":{"wifi":"off"}})"), 1);
  ASSERT_TRUE(eventually(20s, [&] {
    json stored = json::parse(box.readSettings("wlDeviceRecords.json"), nullptr, false);
    return stored.is_object() && stored.value("LOG-1", json()) == json{{"last_period", 1}, {"last_record", 120}} &&
           stored.value("LOG-2", json()) == json{{"last_period", 2}, {"last_record", 10}};
  })) << box.readSettings("wlDeviceRecords.json");
}

}  // namespace
