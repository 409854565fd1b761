// Record fetching against a wireless server in this process: the simulated
// logger (tests/logger_sim) calls it on loopback, the test then plays the
// cloud publisher by taking each queued record and handing it over.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/fetch_positions.h"
#include "application/logger_commands.h"
#include "support/command.h"
#include "support/logger_server.h"
#include "support/scripted_logger.h"

namespace {

using nlohmann::json;

// The commands the simulator reports receiving, with the record queries among them picked out for
// easy comparison.
struct Visit {
  std::vector<std::string> commands;
  std::vector<std::string> recordQueries;  // "period/record/count"
};

// One visit of the simulated logger; returns once the gateway has closed it.
Visit visit(LoggerServer& server, json script) {
  // The script is written to the server's directory for the simulator to read and is limited to
  // one visit, so runCommand returns after a single connection.
  script["visits"] = 1;
  server.dir().write("logger.json", script.dump());
  CommandResult run = runCommand({VAZA_LOGGER_SIM, "--connect", "127.0.0.1:" + std::to_string(server.port()),
                                  "--script", server.dir().file("logger.json")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  Visit result;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // Only lines that begin with "CMD " are commands; any other output from the simulator is
    // skipped.
    if (line.rfind("CMD ", 0) != 0) continue;
    result.commands.push_back(line.substr(4));
    // Parsing with exceptions switched off turns a command that is not JSON into a discarded
    // value, which is kept only as text.
    json command = json::parse(result.commands.back(), nullptr, false);
    if (command.is_object() && command.contains("query") && command["query"].contains("data")) {
      const json& data = command["query"]["data"];
      result.recordQueries.push_back(std::to_string(data["period"].get<int>()) + "/" +
                                     std::to_string(data["record"].get<int>()) + "/" +
                                     std::to_string(data["count"].get<int>()));
    }
  }
  return result;
}

// Takes every queued record as the publisher would and hands it over.
std::vector<json> publishAll(LoggerServer& server, wirelessBrenic& logger) {
  std::vector<json> published;
  // Null values are skipped without a hand-over, so only records that were actually published move
  // the stored position forward.
  while (logger.getDeviceDataSize() > 0) {
    json values = logger.GetTeleMetryData();
    if (values.is_null()) continue;
    published.push_back(values);
    if (auto handOver = logger.TelemetryHandOver()) handOver(true);
  }
  // The empty task runs after every position write already queued on the I/O thread, so the file
  // can be read safely afterwards.
  server.onIoThread([] {});  // the position writes queued so far are done
  return published;
}

std::optional<FetchPosition> stored(const LoggerServer& server) {
  // Returns an empty optional when A1 has no entry in the file.
  return fetchPositionOf(readFetchPositions(server.positionsFile()), "A1");
}

TEST(LoggerFetch, ScenariosTable) {
  struct Case {
    const char* name;
    json script;
    std::optional<FetchPosition> before;  // in the file before the visit
    std::vector<std::string> queries;
    FetchPosition whileQueued;  // in the file before anything is handed over
    std::size_t records;        // published
    FetchPosition after;
  };
  // Queries ask for at most 8 records each. For 20 records that gives 1/1/8, 1/9/8 and 1/17/4,
  // since 17 + 4 - 1 = 20. A stored position beyond what the logger holds (5/300, or 1/15 against
  // 11 records) starts the fetch again at record 1. A stored record older than the logger's first
  // one (10 against 50) starts at 50 and ends at 60. Short replies of 5 move the next query on by
  // 5. A dropped record still counts as fetched, so the position reaches 10 with only 9 records
  // published.
  const std::vector<Case> cases = {
      {"first fetch", {{"periods", {{"1", 20}}}}, std::nullopt, {"1/1/8", "1/9/8", "1/17/4"}, {1, 0}, 20, {1, 20}},
      {"into the next period", {{"first", {2, 1}}, {"periods", {{"2", 40}, {"3", 5}}}}, FetchPosition{2, 40},
       {"3/1/5"}, {3, 0}, 5, {3, 5}},
      {"nothing logged yet", {{"periods", json::object()}}, std::nullopt, {}, {1, 0}, 0, {1, 0}},
      {"memory cleared since the last visit", {{"periods", {{"1", 10}}}}, FetchPosition{5, 300},
       {"1/1/8", "1/9/2"}, {5, 300}, 10, {1, 10}},
      {"fewer records than fetched in the current period", {{"periods", {{"1", 11}}}}, FetchPosition{1, 15},
       {"1/1/8", "1/9/3"}, {1, 15}, 11, {1, 11}},
      {"oldest records overwritten", {{"first", {1, 50}}, {"periods", {{"1", 60}}}}, FetchPosition{1, 10},
       {"1/50/8", "1/58/3"}, {1, 10}, 11, {1, 60}},
      {"short replies: nothing skipped", {{"short", 5}, {"periods", {{"1", 20}}}}, std::nullopt,
       {"1/1/8", "1/6/8", "1/11/8", "1/16/5"}, {1, 0}, 20, {1, 20}},
      {"an unreadable record is dropped alone", {{"bad_records", {"1/3"}}, {"periods", {{"1", 10}}}}, std::nullopt,
       {"1/1/8", "1/9/2"}, {1, 0}, 9, {1, 10}},
      // The whole reply is refused and the dialogue ends: nothing queued,
      // nothing counted as fetched.
      {"a number too large for a double refuses its reply", {{"overflow_once", "1/3"}, {"periods", {{"1", 10}}}},
       std::nullopt, {"1/1/8"}, {1, 0}, 0, {1, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggerServer server({{"A1"}});
    // The starting position goes into the file before the simulator connects, so identification
    // reads it.
    if (c.before) storeFetchPosition(server.positionsFile(), "A1", *c.before);
    json script = c.script;
    script["sno"] = "A1";
    Visit seen = visit(server, script);
    EXPECT_EQ(seen.recordQueries, c.queries);
    // Whenever records were fetched, the dialogue ends with an alarm acknowledgement and then
    // Wi-Fi off.
    if (c.records > 0) {
      ASSERT_GE(seen.commands.size(), 2u);
      EXPECT_EQ(seen.commands[seen.commands.size() - 2].rfind(R"({"set":{"alarm_ack":{"ch":"all","time":")", 0), 0u);
      EXPECT_EQ(seen.commands.back(), LoggerCommand::setwifioff);
    }
    // Nothing handed over yet: the file is not past any queued record.
    server.onIoThread([] {});
    // While records are still queued, the file keeps the earlier position, so a restart before
    // hand-over fetches those records again.
    EXPECT_EQ(stored(server), c.whileQueued);
    EXPECT_EQ(publishAll(server, server.logger(0)).size(), c.records);
    EXPECT_EQ(stored(server), c.after);
  }
}

TEST(LoggerFetch, OneVisitFetchesAtMostItsLimitAndTheNextOneTheRest) {
  LoggerServer server({{"A1"}});
  const json script = {{"sno", "A1"}, {"periods", {{"1", 3600}}}};
  Visit first = visit(server, script);
  // 443 queries of 8 records cover 3544 records, the last starting at 3537 (3537 + 7 = 3544),
  // which shows the limit for one visit.
  ASSERT_EQ(first.recordQueries.size(), 443u);
  EXPECT_EQ(first.recordQueries.back(), "1/3537/8");
  EXPECT_EQ(publishAll(server, server.logger(0)).size(), 3544u);
  EXPECT_EQ(stored(server), (FetchPosition{1, 3544}));
  Visit second = visit(server, script);
  ASSERT_FALSE(second.recordQueries.empty());
  // The next visit picks up right after the last handed-over record, and its final query, 3593/8,
  // ends at record 3600.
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
  // The period reply gives its last record as 4, so the records query asks for 1/1/4.
  expect(LoggerCommand::periodQuery(1), R"(<{"period":{"to":{"record":4}}}>)");
  // Only the first and fourth entries are queued. The second has an unreadable time and the third
  // is not an object. Within the first entry, the channel with a null value and the channel
  // flagged "F" are left out.
  expect(LoggerCommand::recordsQuery(1, 1, 4), R"(<{"data":[
      {"time":"05-Mar-2024 09:00:00","ch_int":{"v":21.5,"s":"N"},"ch_ext1":{"v":null},"ch_ext2":{"v":3,"s":"F"},
       "ch_ext4":{"v":"open","s":"N"}},
      {"time":"yesterday","ch_int":{"v":1,"s":"N"}},
      7,
      {"time":"05-Mar-2024 09:03:00","ch_ext3":{"v":-2,"s":"N"}}]}>)");
  // The content of the alarm command is not checked here, only that some command arrives.
  ASSERT_TRUE(logger.nextCommand().has_value());  // alarms
  EXPECT_EQ(logger.nextCommand(), LoggerCommand::setwifioff);
  // Both replies arrive in a single write, each framed in its own angle brackets.
  logger.reply(R"(<{"alarm_ack":true}><{"wifi":"off"}>)");
  EXPECT_TRUE(logger.closedByGateway());

  wirelessBrenic& device = server.logger(0);
  ASSERT_EQ(device.getDeviceDataSize(), 2u);
  // The low battery reported in the status appears as user_defined7 = 30 in every record.
  EXPECT_EQ(device.GetTeleMetryData(), json::parse(R"({"user_defined1":21.5,"user_defined5":"open","user_defined7":30})"));
  // This is the time of the record just taken, in milliseconds: 05-Mar-2024 09:00:00 UTC is
  // 1709629200 s.
  EXPECT_EQ(device.GetTimeStamp(), "1709629200000");
  EXPECT_EQ(device.GetTeleMetryData(), json::parse(R"({"user_defined4":-2,"user_defined7":30})"));
  // The position reaches 4 even though two of the four entries were dropped.
  EXPECT_EQ(device.lastRecord(), 4u);
}

}  // namespace
