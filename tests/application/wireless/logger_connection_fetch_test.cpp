// Record fetching against a wireless server in this process: the simulated
// logger (tests/logger_sim) calls it on loopback, the test then plays the
// cloud publisher by taking each queued record and handing it over.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "application/wireless/fetch_positions.h"
#include "application/wireless/logger_commands.h"
#include "support/logger_server.h"
#include "support/logger_visit.h"
#include "support/scripted_logger.h"

namespace {

using nlohmann::json;

std::optional<FetchPosition> stored(const LoggerServer& server) {
  return fetchPositionOf(readFetchPositions(server.positionsFile()), "A1");
}

TEST(LoggerFetch, ScenariosTable) {
  struct Case {
    const char* name;
    json script;
    std::optional<FetchPosition> before;  // in the file before the visit
    std::vector<std::string> queries;
    // In the file before anything is handed over: not past any queued
    // record; the start at once when the logger's memory was restarted.
    FetchPosition whileQueued;
    std::size_t records;        // published
    FetchPosition after;
  };
  const std::vector<Case> cases = {
      {"first fetch", {{"periods", {{"1", 20}}}}, std::nullopt, {"1/1/8", "1/9/8", "1/17/4"}, {1, 0}, 20, {1, 20}},
      {"into the next period", {{"first", {2, 1}}, {"periods", {{"2", 40}, {"3", 5}}}}, FetchPosition{2, 40},
       {"3/1/5"}, {3, 0}, 5, {3, 5}},
      {"nothing logged yet", {{"periods", json::object()}}, std::nullopt, {}, {1, 0}, 0, {1, 0}},
      {"memory cleared since the last visit", {{"periods", {{"1", 10}}}}, FetchPosition{5, 300},
       {"1/1/8", "1/9/2"}, {1, 0}, 10, {1, 10}},
      {"fewer records than fetched in the current period", {{"periods", {{"1", 11}}}}, FetchPosition{1, 15},
       {"1/1/8", "1/9/3"}, {1, 0}, 11, {1, 11}},
      {"oldest records overwritten", {{"first", {1, 50}}, {"periods", {{"1", 60}}}}, FetchPosition{1, 10},
       {"1/50/8", "1/58/3"}, {1, 10}, 11, {1, 60}},
      {"short replies: nothing skipped", {{"short", 5}, {"periods", {{"1", 20}}}}, std::nullopt,
       {"1/1/8", "1/6/8", "1/11/8", "1/16/5"}, {1, 0}, 20, {1, 20}},
      {"an unreadable record is dropped alone", {{"bad_records", {"1/3"}}, {"periods", {{"1", 10}}}}, std::nullopt,
       {"1/1/8", "1/9/2"}, {1, 0}, 9, {1, 10}},
      // The reading is left out; its record (by its other readings) and the
      // rest of the reply are taken, and the position moves past them.
      {"a number too large for a double leaves out that reading alone",
       {{"overflow", "1/3"}, {"periods", {{"1", 10}}}}, std::nullopt, {"1/1/8", "1/9/2"}, {1, 0}, 10, {1, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggerServer server({{"A1"}});
    if (c.before)
      server.dir().write("wlDeviceRecords.json",
                         json{{"A1", {{"last_period", c.before->period}, {"last_record", c.before->record}}}}.dump());
    json script = c.script;
    script["sno"] = "A1";
    LoggerVisit seen = visitOnce(server, script);
    EXPECT_EQ(seen.recordQueries, c.queries);
    if (c.records > 0) {
      ASSERT_GE(seen.commands.size(), 2u);
      EXPECT_EQ(seen.commands[seen.commands.size() - 2].rfind(R"({"set":{"alarm_ack":{"ch":"all","time":")", 0), 0u);
      EXPECT_EQ(seen.commands.back(), LoggerCommand::setwifioff);
    }
    server.onIoThread([] {});
    EXPECT_EQ(stored(server), c.whileQueued);
    EXPECT_EQ(publishAll(server, server.logger(0)).size(), c.records);
    EXPECT_EQ(stored(server), c.after);
  }
}

TEST(LoggerFetch, OneVisitFetchesAtMostItsLimitAndTheNextOneTheRest) {
  LoggerServer server({{"A1"}});
  const json script = {{"sno", "A1"}, {"periods", {{"1", 3600}}}};
  LoggerVisit first = visitOnce(server, script);
  ASSERT_EQ(first.recordQueries.size(), 443u);
  EXPECT_EQ(first.recordQueries.back(), "1/3537/8");
  EXPECT_EQ(publishAll(server, server.logger(0)).size(), 3544u);
  EXPECT_EQ(stored(server), (FetchPosition{1, 3544}));
  LoggerVisit second = visitOnce(server, script);
  ASSERT_FALSE(second.recordQueries.empty());
  EXPECT_EQ(second.recordQueries.front(), "1/3545/8");
  EXPECT_EQ(second.recordQueries.back(), "1/3593/8");
}

// Channels and battery as the records carry them, read from replies the
// test writes itself.
TEST(LoggerFetch, RecordContents) {
  LoggerServer server({{"A1"}});
  ScriptedLogger logger(server.port());
  auto expect = [&](const std::string& command, const std::string& reply) {
    ASSERT_EQ(logger.nextCommand(), command);
    logger.reply(reply);
  };
  expect(LoggerCommand::queryId, R"(<{"id":{"sno":"A1","model":"WX416"}}>)");
  expect(LoggerCommand::queryTaskSettings, R"(<{"task":{"settings":{}}}>)");
  expect(LoggerCommand::queryStatus, R"(<{"status":{"clock":"05-Mar-2024 10:00:00","logging_status":true,
      "battery_status":"low","from_rec":{"period":1,"rec":1},"to_rec":{"period":1,"rec":4}}}>)");
  expect(LoggerCommand::periodQuery(1), R"(<{"period":{"to":{"record":4}}}>)");
  expect(LoggerCommand::recordsQuery(1, 1, 4), R"(<{"data":[
      {"time":"05-Mar-2024 09:00:00","ch_int":{"v":21.5,"s":"N"},"ch_ext1":{"v":null},"ch_ext2":{"v":3,"s":"F"},
       "ch_ext4":{"v":"open","s":"N"}},
      {"time":"yesterday","ch_int":{"v":1,"s":"N"}},
      {"ch_int":{"v":1,"s":"N"}},
      {"time":"05-Mar-2024 09:03:00","ch_ext3":{"v":-2,"s":"N"}}]}>)");
  ASSERT_TRUE(logger.nextCommand().has_value());  // alarms
  EXPECT_EQ(logger.nextCommand(), LoggerCommand::setwifioff);
  logger.reply(R"(<{"alarm_ack":true}><{"wifi":"off"}>)");
  EXPECT_TRUE(logger.closedByGateway());

  wirelessBrenic& device = server.logger(0);
  ASSERT_EQ(device.getDeviceDataSize(), 2u);
  EXPECT_EQ(device.GetTeleMetryData(), json::parse(R"({"user_defined1":21.5,"user_defined5":"open","user_defined7":30})"));
  EXPECT_EQ(device.GetTimeStamp(), "1709629200000");
  EXPECT_EQ(device.GetTeleMetryData(), json::parse(R"({"user_defined4":-2,"user_defined7":30})"));
  EXPECT_EQ(device.lastRecord(), 4u);
}

// Readings too large for a double are left out of their record, which is
// told once in the log; the reply's records are all taken and the fetch ends
// as usual.
TEST(LoggerFetch, ReadingsTooLargeForANumberAreLeftOutOfTheirRecord) {
  LoggedTempDir dir;
  LoggerServer server({{"A1"}});
  ScriptedLogger logger(server.port());
  ASSERT_EQ(toRecordsQuery(logger, "A1", 2), LoggerCommand::recordsQuery(1, 1, 2));
  logger.reply(R"(<{"data":[
      {"time":"05-Mar-2024 09:00:00","ch_int":{"v":1e999,"s":"N"},"ch_ext1":{"v":-2E+400,"s":"N"},
       "ch_ext2":{"v":4,"s":"N"}},
      {"time":"05-Mar-2024 09:01:00","ch_int":{"v":21.5,"s":"N"}}]}>)");
  ASSERT_EQ(logger.nextCommand().value_or("").rfind(R"({"set":{"alarm_ack":)", 0), 0u);
  EXPECT_EQ(logger.nextCommand(), LoggerCommand::setwifioff);
  logger.reply(R"(<{"alarm_ack":true}><{"wifi":"off"}>)");
  EXPECT_TRUE(logger.closedByGateway());

  const std::vector<json> published = publishAll(server, server.logger(0));
  ASSERT_EQ(published.size(), 2u);
  EXPECT_EQ(published[0], json::parse(R"({"user_defined3":4,"user_defined7":75})"));
  EXPECT_EQ(published[1], json::parse(R"({"user_defined1":21.5,"user_defined7":75})"));
  EXPECT_EQ(stored(server), (FetchPosition{1, 2}));
  EXPECT_EQ(dir.count("holds readings too large for a number"), 1) << dir.log();
  EXPECT_NE(dir.log().find("Record 1/1 of A1 holds readings too large for a number, left out: ch_int 1e999, "
                           "ch_ext1 -2E+400"),
            std::string::npos)
      << dir.log();
}

// A records reply that is not a list of records ends the visit without
// moving the position: the next visit asks for the same records.
TEST(LoggerFetch, RepliesThatAreNotAListOfRecordsAreAskedForAgain) {
  const char* const replies[] = {
      R"(<{"data":"str"}>)",
      R"(<{"data":[1,2,3,4]}>)",
      R"(<{"data":7}>)",
      R"(<{"data":{"a":{"time":"05-Mar-2024 09:00:00","ch_int":{"v":1,"s":"N"}}}}>)",
      R"(<{"data":[{"time":"05-Mar-2024 09:00:00","ch_int":{"v":1,"s":"N"}},2]}>)",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    LoggerServer server({{"A1"}});
    {
      ScriptedLogger logger(server.port());
      ASSERT_EQ(toRecordsQuery(logger, "A1", 4), LoggerCommand::recordsQuery(1, 1, 4));
      logger.reply(reply);
      EXPECT_EQ(logger.nextCommand(), std::nullopt);
      EXPECT_TRUE(logger.closedByGateway());
    }
    EXPECT_EQ(server.logger(0).getDeviceDataSize(), 0u);
    EXPECT_EQ(server.logger(0).lastRecord(), 0u);
    ScriptedLogger again(server.port());
    EXPECT_EQ(toRecordsQuery(again, "A1", 4), LoggerCommand::recordsQuery(1, 1, 4));
  }
}

// The alarm acknowledgement and the wifi-off command go out back to back; the
// logger may answer both in one write, enclosed or not.
TEST(LoggerFetch, TwoRepliesInOneWriteAreTakenInTurn) {
  const char* const replies[] = {
      R"({"alarm_ack":true}{"wifi":"off"})",
      R"({"alarm_ack":true} {"wifi":"off"})",
      R"({"alarm_ack":true}<{"wifi":"off"}>)",
      R"(<{"alarm_ack":true}><{"wifi":"off"}>)",
  };
  for (const char* reply : replies) {
    SCOPED_TRACE(reply);
    LoggerServer server({{"A1"}});
    ScriptedLogger logger(server.port());
    ASSERT_EQ(toRecordsQuery(logger, "A1", 1), LoggerCommand::recordsQuery(1, 1, 1));
    logger.reply(R"(<{"data":[{"time":"05-Mar-2024 09:00:00","ch_int":{"v":1,"s":"N"}}]}>)");
    ASSERT_EQ(logger.nextCommand().value_or("").rfind(R"({"set":{"alarm_ack":)", 0), 0u);
    ASSERT_EQ(logger.nextCommand(), LoggerCommand::setwifioff);
    testing::internal::CaptureStdout();
    logger.reply(reply);
    EXPECT_TRUE(logger.closedByGateway());
    server.onIoThread([] {});
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Alarms were acknowledged for all the channels, Device ID: A1"), std::string::npos) << log;
    EXPECT_EQ(log.find("Malformed"), std::string::npos) << log;
  }
}

// The position file made a directory, then truncated, while two loggers
// visit: each visit goes on from the position in memory, no record is
// fetched twice, and the rebuilt file holds both loggers.
TEST(LoggerFetch, PositionsHoldWhileTheFileCannotBeUsed) {
  LoggerServer server({{"A1"}, {"B2"}}, [](WirelessServerOptions& options) {
    std::ofstream(options.positionsFile) << R"({"A1":{"last_period":1,"last_record":10},
                                                "B2":{"last_period":1,"last_record":5}})";
  });
  const std::string path = server.positionsFile();
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  std::map<std::string, std::multiset<int>> published;
  auto visit = [&](const std::string& serial, int held) {
    LoggerVisit seen = visitOnce(server, {{"sno", serial}, {"periods", {{"1", held}}}});
    for (const json& values : publishAll(server, server.logger(serial == "A1" ? 0 : 1)))
      published[serial].insert(values["user_defined2"].get<int>() - 10000);
    return seen.recordQueries;
  };
  EXPECT_EQ(visit("A1", 30), (std::vector<std::string>{"1/11/8", "1/19/8", "1/27/4"}));
  EXPECT_EQ(visit("A1", 38), (std::vector<std::string>{"1/31/8"}));
  EXPECT_EQ(visit("B2", 12), (std::vector<std::string>{"1/6/7"}));
  EXPECT_EQ(visit("A1", 38), std::vector<std::string>{});
  EXPECT_TRUE(std::filesystem::is_directory(path));

  std::filesystem::remove(path);
  server.dir().write("wlDeviceRecords.json", R"({"A1":{"last_per)");
  EXPECT_EQ(visit("B2", 15), (std::vector<std::string>{"1/13/3"}));
  EXPECT_EQ(json::parse(server.dir().read("wlDeviceRecords.json")),
            json::parse(R"({"A1":{"last_period":1,"last_record":38},"B2":{"last_period":1,"last_record":15}})"));

  std::multiset<int> a1;
  std::multiset<int> b2;
  for (int r = 11; r <= 38; ++r) a1.insert(r);
  for (int r = 6; r <= 15; ++r) b2.insert(r);
  EXPECT_EQ(published["A1"], a1);
  EXPECT_EQ(published["B2"], b2);
}

}  // namespace
