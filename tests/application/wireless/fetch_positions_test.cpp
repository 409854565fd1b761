// The fetch-position file as identification reads and writes it.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/wireless/fetch_positions.h"
#include "application/wireless/logger_commands.h"
#include "support/eventually.h"
#include "support/logger_server.h"
#include "support/scripted_logger.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The logger identifies itself; returns once the gateway asks for its settings.
void identify(LoggerServer& server, const std::string& serial) {
  ScriptedLogger logger(server.port());
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::queryId);
  logger.reply("<" + json{{"id", {{"sno", serial}, {"model", "WX416"}}}}.dump() + ">");
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::queryTaskSettings);
}

json positions(const LoggerServer& server) { return json::parse(server.dir().read("wlDeviceRecords.json")); }

TEST(FetchPositions, AMissingFileIsCreatedWithTheLoggersEntry) {
  LoggerServer server({{"A1"}});
  identify(server, "A1");
  EXPECT_EQ(positions(server), json::parse(R"({"A1":{"last_period":1,"last_record":0}})"));
}

TEST(FetchPositions, StoredEntriesAreReadAndOtherLoggersKept) {
  LoggerServer server({{"A1"}, {"B2"}});
  const json stored = json::parse(R"({"A1":{"last_period":12,"last_record":250},
                                      "B2":{"last_period":3,"last_record":7}})");
  server.dir().write("wlDeviceRecords.json", stored.dump());
  identify(server, "A1");
  EXPECT_EQ(server.logger(0).lastPeriod(), 12u);
  EXPECT_EQ(server.logger(0).lastRecord(), 250u);
  EXPECT_EQ(server.logger(1).lastPeriod(), 1u);  // not identified: untouched
  EXPECT_EQ(positions(server), stored);
}

// Hand-edited or damaged positions are taken as empty: the logger starts
// again from its first record, and the gateway goes on.
TEST(FetchPositions, UnusablePositionsAreTakenAsEmpty) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not JSON", "{\"A1\": {\"last_period\": 4,"},
      {"a text position", R"({"A1":{"last_period":"four","last_record":2},"B2":{"last_period":3,"last_record":7}})"},
      {"no record", R"({"A1":{"last_period":4}})"},
      {"negative", R"({"A1":{"last_period":4,"last_record":-2}})"},
      {"entry not an object", R"({"A1":[4,2]})"},
      {"top level an array", R"([{"A1":{"last_period":4,"last_record":2}}])"},
  };
  for (const auto& [name, content] : cases) {
    SCOPED_TRACE(name);
    LoggerServer server({{"A1"}, {"B2"}});
    server.logger(0).setLastPeriod(9);
    server.dir().write("wlDeviceRecords.json", content);
    identify(server, "A1");
    EXPECT_EQ(server.logger(0).lastPeriod(), 1u);
    EXPECT_EQ(server.logger(0).lastRecord(), 0u);
    EXPECT_EQ(positions(server)["A1"], json::parse(R"({"last_period":1,"last_record":0})"));
  }
}

json entry(int32_t period, int32_t record) { return {{"last_period", period}, {"last_record", record}}; }

// Which positions replace the one in memory, and what the file then holds;
// the other logger's entry is carried along by every write.
TEST(FetchPositions, PositionsMoveForwardOrByAMemoryReset) {
  struct Case {
    const char* name;
    json atStart;  // A1's entry in the file at start-up
    FetchPosition update;
    bool reset;
    FetchPosition expected;
  };
  const std::vector<Case> cases = {
      {"on within a period", entry(2, 40), {2, 48}, false, {2, 48}},
      {"into the next period", entry(2, 40), {3, 0}, false, {3, 0}},
      {"back within a period", entry(2, 40), {2, 8}, false, {2, 40}},
      {"back a period", entry(2, 40), {1, 900}, false, {2, 40}},
      {"back by a restart of the logger's memory", entry(2, 40), {1, 0}, true, {1, 0}},
      {"a logger without a position", nullptr, {1, 8}, false, {1, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    json file = {{"B2", entry(3, 7)}};
    if (!c.atStart.is_null()) file["A1"] = c.atStart;
    dir.write("positions.json", file.dump());
    FetchPositions positions(dir.file("positions.json"));
    bool stored = false;
    positions.update("A1", c.update, c.reset, [&] { stored = true; });
    EXPECT_EQ(positions.known("A1"), c.expected);
    EXPECT_TRUE(stored);
    file["A1"] = entry(c.expected.period, c.expected.record);
    EXPECT_EQ(json::parse(dir.read("positions.json")), file);
  }
}

// The file is read at start-up, and later only for a logger that has no
// position yet; a position in memory is never replaced from the file.
TEST(FetchPositions, TheFileIsReadAtStartUpAndForLoggersNotYetSeen) {
  TempDir dir;
  const std::string path = dir.file("positions.json");
  dir.write("positions.json", json{{"A1", entry(2, 40)}, {"Z9", entry(8, 8)}}.dump());
  FetchPositions positions(path);
  dir.write("positions.json", json{{"A1", entry(1, 3)}, {"B2", entry(3, 7)}}.dump());
  EXPECT_EQ(positions.known("A1"), (FetchPosition{2, 40}));
  EXPECT_FALSE(positions.known("B2"));
  EXPECT_EQ(positions.adopt("B2"), (FetchPosition{3, 7}));
  EXPECT_EQ(positions.adopt("C3"), (FetchPosition{1, 0}));  // no entry: the start, stored
  EXPECT_EQ(json::parse(dir.read("positions.json")),
            (json{{"A1", entry(2, 40)}, {"B2", entry(3, 7)}, {"C3", entry(1, 0)}, {"Z9", entry(8, 8)}}));
}

// While the file cannot be written the positions go on in memory, the
// failure is logged once, and work waiting for a stored position waits. The
// next write rebuilds the file with every logger's position.
TEST(FetchPositions, AFileThatCannotBeWrittenIsRebuiltWithEveryLogger) {
  for (const char* broken : {"a directory", "truncated"}) {
    SCOPED_TRACE(broken);
    TempDir dir;
    const std::string path = dir.file("positions.json");
    dir.write("positions.json", json{{"A1", entry(1, 10)}, {"B2", entry(1, 5)}}.dump());
    FetchPositions positions(path);
    std::filesystem::remove(path);
    if (std::string(broken) == "a directory") {
      std::filesystem::create_directory(path);
    } else {
      dir.write("positions.json", R"({"A1":{"last_per)");
    }
    bool taskRemoved = false;
    testing::internal::CaptureStdout();
    positions.update("A1", {1, 0}, true, [&] { taskRemoved = true; });
    positions.update("A1", {1, 8}, false);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_EQ(positions.known("A1"), (FetchPosition{1, 8}));
    if (std::string(broken) == "a directory") {
      EXPECT_FALSE(taskRemoved);
      const auto first = log.find("fetch positions are kept in memory");
      ASSERT_NE(first, std::string::npos) << log;
      EXPECT_EQ(log.find("fetch positions are kept in memory", first + 1), std::string::npos) << log;
      positions.retryFailedWrite();
      EXPECT_FALSE(taskRemoved);
      std::filesystem::remove(path);
      positions.retryFailedWrite();
    }
    EXPECT_TRUE(taskRemoved);
    EXPECT_EQ(json::parse(dir.read("positions.json")), (json{{"A1", entry(1, 8)}, {"B2", entry(1, 5)}}));
  }
}

}  // namespace
