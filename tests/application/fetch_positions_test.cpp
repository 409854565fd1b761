// The fetch-position file as identification reads and writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/device/settings_document.h"
#include "application/fetch_positions.h"
#include "application/logger_commands.h"
#include "support/eventually.h"
#include "support/logger_server.h"
#include "support/scripted_logger.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// The logger identifies itself; returns once the gateway asks for its settings.
void identify(LoggerServer& server, const std::string& serial) {
  // The reply is framed in angle brackets, as every logger reply in these tests is, and carries
  // the serial that selects the entry in the positions file.
  ScriptedLogger logger(server.port());
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::queryId);
  logger.reply("<" + json{{"id", {{"sno", serial}, {"model", "WX416"}}}}.dump() + ">");
  // The tests read the positions file straight after this returns, so they rely on identification
  // having read and rewritten the file before the settings query goes out.
  ASSERT_EQ(logger.nextCommand(), LoggerCommand::queryTaskSettings);
}

// json::parse throws if the file is missing or is not JSON, which fails the calling test.
json positions(const LoggerServer& server) { return json::parse(server.dir().read("wlDeviceRecords.json")); }

TEST(FetchPositions, AMissingFileIsCreatedWithTheLoggersEntry) {
  LoggerServer server({{"A1"}});
  identify(server, "A1");
  // A new entry means nothing has been fetched yet: period 1, record 0.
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
  // B2 never connects, so it keeps its default period of 1 even though the file holds 3 for it.
  EXPECT_EQ(server.logger(1).lastPeriod(), 1u);  // not identified: untouched
  // Writing A1's unchanged position back leaves the file equal to what was stored, B2's entry
  // included.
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
    // Period 9 is set beforehand so that the 1 expected below can only come from the reset, not
    // from a default.
    server.logger(0).setLastPeriod(9);
    server.dir().write("wlDeviceRecords.json", content);
    identify(server, "A1");
    EXPECT_EQ(server.logger(0).lastPeriod(), 1u);
    EXPECT_EQ(server.logger(0).lastRecord(), 0u);
    EXPECT_EQ(positions(server)["A1"], json::parse(R"({"last_period":1,"last_record":0})"));
  }
}

TEST(FetchPositions, StoringKeepsEveryOtherEntry) {
  TempDir dir;
  const std::string path = dir.file("positions.json");
  ASSERT_TRUE(storeFetchPosition(path, "A1", {2, 40}));
  ASSERT_TRUE(storeFetchPosition(path, "B2", {1, 8}));
  // The third store overwrites A1 in place; B2, written between the two, must survive it.
  ASSERT_TRUE(storeFetchPosition(path, "A1", {3, 0}));
  EXPECT_EQ(readFetchPositions(path),
            json::parse(R"({"A1":{"last_period":3,"last_record":0},"B2":{"last_period":1,"last_record":8}})"));
  EXPECT_EQ(fetchPositionOf(readFetchPositions(path), "B2"), (FetchPosition{1, 8}));
  // A serial with no entry gives an empty optional rather than a zero position.
  EXPECT_FALSE(fetchPositionOf(readFetchPositions(path), "C3"));
  // Fractional numbers are cut toward zero, not refused: 2.9 becomes 2 and 5.5 becomes 5.
  EXPECT_EQ(fetchPositionOf(json::parse(R"({"A1":{"last_period":2.9,"last_record":5.5}})"), "A1"),
            (FetchPosition{2, 5}));
}

}  // namespace
