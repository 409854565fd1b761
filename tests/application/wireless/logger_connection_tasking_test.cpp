// When a pending task is carried out, against a wireless server in this
// process: the tasking restarts the logger's memory, so it waits for a visit
// that fetched every record, and the task leaves the tasking file only once
// the position reset is stored. The simulated logger (tests/logger_sim) or
// the test itself plays the logger; the test plays the cloud publisher.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "application/logged_temp_dir.h"
#include "application/wireless/logger_commands.h"
#include "support/logger_server.h"
#include "support/logger_visit.h"
#include "support/scripted_logger.h"

namespace {

using nlohmann::json;

const std::string setSystem = R"({"set":{"system":)";

// A1 has a task waiting, in its device and in the tasking file (beside B2's).
void pendingTask(LoggerServer& server) {
  brenicTaskingStuct task;
  task.log_rate = "5M";
  task.radio_rate = "20M";
  task.sensor_scale = "1";
  task.probe_type = "2";
  // On the I/O thread, which reads the task, as start-up hands it over
  // before that thread runs.
  server.onIoThread([&] {
    server.logger(0).SetTaskingConfigurationStruct(task);
    server.logger(0).setInitTasking(true);
  });
  server.dir().write("wirelessDeviceTaskingConfiguration.json",
                     json{{"tasks", {{{"task_id", "A1"}, {"log_rate", "5M"}}, {{"task_id", "B2"}}}}}.dump());
}

std::vector<std::string> taskIds(const LoggerServer& server) {
  std::vector<std::string> ids;
  const json tasking = json::parse(server.dir().read("wirelessDeviceTaskingConfiguration.json"));
  for (const json& task : tasking["tasks"])
    ids.push_back(task["task_id"]);
  return ids;
}

bool tasked(const LoggerVisit& visit) {
  return std::any_of(visit.commands.begin(), visit.commands.end(),
                     [](const std::string& c) { return c.rfind(setSystem, 0) == 0; });
}

std::multiset<int> recordsOf(const std::vector<json>& published) {
  std::multiset<int> records;
  for (const json& values : published) records.insert(values["user_defined2"].get<int>() - 10000);
  return records;
}

// More records than one visit fetches: the first visit ends as usual and
// the task is carried out at the visit that fetches the rest.
TEST(LoggerTasking, ATaskWaitsForAVisitThatFetchesEveryRecord) {
  LoggerServer server({{"A1"}, {"B2"}}, [](WirelessServerOptions& options) { options.maxRecordsPerVisit = 20; });
  pendingTask(server);
  const json script = {{"sno", "A1"}, {"periods", {{"1", 40}}}};

  LoggerVisit first = visitOnce(server, script);
  EXPECT_FALSE(tasked(first));
  EXPECT_EQ(first.recordQueries.back(), "1/17/8");
  ASSERT_GE(first.commands.size(), 2u);
  EXPECT_EQ(first.commands[first.commands.size() - 2].rfind(R"({"set":{"alarm_ack":)", 0), 0u);
  EXPECT_EQ(first.commands.back(), LoggerCommand::setwifioff);
  std::multiset<int> published = recordsOf(publishAll(server, server.logger(0)));
  EXPECT_EQ(taskIds(server), (std::vector<std::string>{"A1", "B2"}));

  LoggerVisit second = visitOnce(server, script);
  EXPECT_EQ(second.recordQueries.front(), "1/25/8");
  EXPECT_TRUE(tasked(second));
  EXPECT_EQ(second.commands.back(), LoggerCommand::queryStartLogging);
  published.merge(recordsOf(publishAll(server, server.logger(0))));
  std::multiset<int> all;
  for (int r = 1; r <= 40; ++r) all.insert(r);
  EXPECT_EQ(published, all);
  EXPECT_EQ(taskIds(server), std::vector<std::string>{"B2"});
  EXPECT_EQ(json::parse(server.dir().read("wlDeviceRecords.json"))["A1"],
            json::parse(R"({"last_period":1,"last_record":0})"));
}

// What the simulated logger cannot do: a records reply with no records, and
// records logged while the visit fetched.
TEST(LoggerTasking, ATaskWaitsUntilTheLoggerHasNoRecordLeft) {
  LoggerServer server({{"A1"}, {"B2"}});
  pendingTask(server);
  const std::string record = R"({"time":"05-Mar-2024 09:00:00","ch_int":{"v":1,"s":"N"}})";
  {
    ScriptedLogger logger(server.port());
    ASSERT_EQ(toRecordsQuery(logger, "A1", 4), LoggerCommand::recordsQuery(1, 1, 4));
    logger.reply(R"(<{"data":[]}>)");
    EXPECT_EQ(logger.nextCommand().value_or("").rfind(R"({"set":{"alarm_ack":)", 0), 0u);
  }
  publishAll(server, server.logger(0));
  ScriptedLogger logger(server.port());
  ASSERT_EQ(toRecordsQuery(logger, "A1", 4), LoggerCommand::recordsQuery(1, 1, 4));
  logger.reply("<{\"data\":[" + record + "," + record + "," + record + "," + record + "]}>");
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::periodQuery(1));
  logger.reply(R"(<{"period":{"to":{"record":6}}}>)");
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::recordsQuery(1, 5, 2));
  logger.reply("<{\"data\":[" + record + "," + record + "]}>");
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::periodQuery(1));
  logger.reply(R"(<{"period":{"to":{"record":6}}}>)");
  EXPECT_EQ(logger.nextCommand().value_or("").rfind(setSystem, 0), 0u);
}

// The task leaves the tasking file only once the file of positions holds the
// reset: a restart in between repeats the task rather than fetching the
// logger's new memory from its old position.
TEST(LoggerTasking, ATaskStaysInTheFileWhileTheResetPositionCannotBeWritten) {
  LoggerServer server({{"A1"}, {"B2"}}, [](WirelessServerOptions& options) {
    std::ofstream(options.positionsFile) << R"({"A1":{"last_period":1,"last_record":2}})";
  });
  std::filesystem::remove(server.positionsFile());
  std::filesystem::create_directory(server.positionsFile());
  pendingTask(server);
  LoggerVisit visit = visitOnce(server, {{"sno", "A1"}, {"periods", {{"1", 5}}}});
  EXPECT_EQ(visit.recordQueries, std::vector<std::string>{"1/3/3"});
  ASSERT_EQ(visit.commands.back(), LoggerCommand::queryStartLogging);
  EXPECT_EQ(publishAll(server, server.logger(0)).size(), 3u);
  EXPECT_EQ(taskIds(server), (std::vector<std::string>{"A1", "B2"}));

  // Writable again: the next visit stores the positions, and the task goes.
  std::filesystem::remove(server.positionsFile());
  visit = visitOnce(server, {{"sno", "A1"}, {"periods", {{"1", 2}}}});
  EXPECT_EQ(visit.recordQueries, std::vector<std::string>{"1/1/2"});
  EXPECT_EQ(taskIds(server), std::vector<std::string>{"B2"});
  EXPECT_EQ(publishAll(server, server.logger(0)).size(), 2u);
  EXPECT_EQ(json::parse(server.dir().read("wlDeviceRecords.json"))["A1"],
            json::parse(R"({"last_period":1,"last_record":2})"));
}

// The channels a model's tasking sends, in the order sent.
std::vector<std::string> channelsSent(const LoggerVisit& visit) {
  const std::string channelCommand = R"({"set":{"task":{"ch_)";
  std::vector<std::string> channels;
  for (const std::string& command : visit.commands)
    if (command.rfind(channelCommand, 0) == 0) channels.push_back(json::parse(command)["set"]["task"].begin().key());
  return channels;
}

// Each model's channel steps and the lines they log (a task that describes no
// channel: every channel command is the model's default).
TEST(LoggerTasking, TheChannelStepsFollowTheModel) {
  struct Case {
    const char* model;
    std::vector<std::string> channels;
    std::vector<std::string> successes;
    int defaultsLogged;
  };
  const Case cases[] = {
      {"WX416", {"ch_int", "ch_ext1"}, {"ch_int", "ch_ex1"}, 0},
      {"WX414", {"ch_int", "ch_ext1", "ch_ext2", "ch_ext3"}, {"ch_int", "ch_ext1", "ch_ext2", "ch_ex3"}, 1},
      {"WX412",
       {"ch_int", "ch_ext1", "ch_ext2", "ch_ext3", "ch_ext4"},
       {"ch_int", "ch_ext1", "ch_ext2", "ch_ext3", "ch_ext4"},
       1},
      {"WX415",
       {"ch_int", "ch_ext1", "ch_ext2", "ch_ext3", "ch_ext4"},
       {"ch_int", "ch_ext1", "ch_ext2", "ch_ext3", "ch_ext4"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.model);
    LoggedTempDir log;
    LoggerServer server({{"A1", c.model}, {"B2"}});
    pendingTask(server);
    LoggerVisit visit = visitOnce(server, {{"sno", "A1"}, {"model", c.model}, {"periods", {{"1", 2}}}});
    EXPECT_EQ(channelsSent(visit), c.channels);
    EXPECT_EQ(visit.commands.back(), LoggerCommand::queryStartLogging);
    for (const std::string& channel : c.successes)
      EXPECT_EQ(log.count("notice Device ID: A1 Task Channel " + channel + " settings - Success!!\n"), 1) << channel;
    EXPECT_EQ(log.count(" Task Channel "), static_cast<int>(c.successes.size()));
    // The ch_ext1 and ch_ext2 commands go out at level 5, the others at 6.
    for (const std::string& channel : c.channels) {
      const bool louder = channel == "ch_ext1" || channel == "ch_ext2";
      EXPECT_EQ(log.count(std::string(louder ? "notice" : "debug") +
                          R"( Device ID: A1 Sending Command: {"set":{"task":{")" + channel + "\""),
                1)
          << channel;
    }
    EXPECT_EQ(log.count("notice State Chaged to: {"), c.defaultsLogged);
    EXPECT_EQ(log.count("notice Device ID: A1 Task Configuration complete!!!!!\n"), 1);
    publishAll(server, server.logger(0));
    EXPECT_EQ(taskIds(server), std::vector<std::string>{"B2"});
  }
}

// A channel step that is not confirmed ends the tasking with its own line,
// and the task stays for the next visit.
TEST(LoggerTasking, ARefusedChannelStepLogsItsFailureAndKeepsTheTask) {
  const std::pair<const char*, const char*> cases[] = {
      {"ch_int", " Task Ch_int setting - FAILED!!"},   {"ch_ext1", " Task Ch_ext1 setting - FAILED!!"},
      {"ch_ext2", " Task Ch_ext2 setting - FAILED!!"}, {"ch_ext3", " Task Ch_ext3 setting - FAILED!!"},
      {"ch_ext4", " Task Ch_ext4 setting - FAILED!!"},
  };
  for (const auto& [channel, failure] : cases) {
    SCOPED_TRACE(channel);
    LoggedTempDir log;
    LoggerServer server({{"A1", "WX412"}, {"B2"}});
    pendingTask(server);
    LoggerVisit visit =
        visitOnce(server, {{"sno", "A1"}, {"model", "WX412"}, {"periods", {{"1", 2}}}, {"refuse", {channel}}});
    ASSERT_FALSE(channelsSent(visit).empty());
    EXPECT_EQ(channelsSent(visit).back(), channel);
    EXPECT_EQ(log.count(std::string("notice Device ID: A1") + failure + "\n"), 1);
    EXPECT_EQ(log.count(" setting - FAILED!!"), 1);
    EXPECT_EQ(log.count("Task Configuration complete"), 0);
    publishAll(server, server.logger(0));
    EXPECT_EQ(taskIds(server), (std::vector<std::string>{"A1", "B2"}));
  }
}

}  // namespace
