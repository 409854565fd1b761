// The commands sent to the loggers, octet for octet, and the time texts.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "application/wireless/logger_commands.h"

namespace {

// 05-Mar-2024 14:07:09 UTC
constexpr std::time_t now = 1709647629;

// Each builder's text is compared octet for octet with what the loggers are sent, so key order,
// nesting and the absence of spaces all count; a builder giving equal JSON in another order or
// spacing fails here.
TEST(LoggerCommands, GoldenOctets) {
  const std::vector<std::pair<std::string, std::string>> golden = {
      {LoggerCommand::queryId, R"({"query":"id"})"},
      {LoggerCommand::queryTaskSettings, R"({"query":{"task":"settings"}})"},
      {LoggerCommand::queryStatus, R"({"query":"status"})"},
      {LoggerCommand::setClock(now), R"({"set":{"clk":"05-Mar-2024 14:07:09"}})"},
      {LoggerCommand::queryStartLogging, R"({"set":{"task":"start"}})"},
      {LoggerCommand::periodQuery(12), R"({"query":{"period":12}})"},
      {LoggerCommand::recordsQuery(1, 9, 8), R"({"query":{"data":{"period":1,"record":9,"count":8}}})"},
      {LoggerCommand::acknowledgeAlarms(now), R"({"set":{"alarm_ack":{"ch":"all","time":"05-Mar-2024 14:07:09"}}})"},
      {LoggerCommand::setwifioff, R"({"set":{"wifi":"off"}})"},
      {LoggerCommand::querySaveTask, R"({"set":{"task":"save"}})"},
      {LoggerCommand::queryInitTask, R"({"set":{"task":"init"}})"},
  };
  // EXPECT_EQ does not stop the test, so every pair is checked and each mismatch is reported, not
  // only the first.
  for (const auto& [built, expected] : golden) EXPECT_EQ(built, expected);
}

TEST(LoggerCommands, TimesAreUtcWithEnglishMonths) {
  // The zero of the clock pins the format: two-digit day, English three-letter month, four-digit
  // year and 24-hour time, all taken in UTC whatever the local zone.
  EXPECT_EQ(loggerTime(0), "01-Jan-1970 00:00:00");
  EXPECT_EQ(loggerTime(now), "05-Mar-2024 14:07:09");
}

// A record time is taken only when it names a real moment; anything else
// makes the record unreadable rather than moving it to another date.
TEST(LoggerCommands, RecordTimesAreTakenOnlyWhenRealDatesAndTimes) {
  // Rows with a value map a text to its epoch seconds. The rest cover a day too large for its
  // month, February 29 in a common year and in a century year not divisible by 400, fields out of
  // range or signed, a blank for a leading zero, lower-case or other month names, other
  // separators, trailing or missing text, the empty string and a moment before the epoch.
  const std::pair<const char*, std::optional<std::time_t>> cases[] = {
      {"05-Mar-2024 14:07:09", now},
      {"31-Dec-2023 23:59:59", 1704067199},
      {"01-Jan-1970 00:00:00", 0},
      {"29-Feb-2024 12:00:00", 1709208000},
      {"29-Feb-2000 00:00:00", 951782400},
      {"31-Feb-2020 23:00:00", std::nullopt},
      {"29-Feb-2023 00:00:00", std::nullopt},
      {"29-Feb-2100 00:00:00", std::nullopt},
      {"31-Apr-2024 00:00:00", std::nullopt},
      {"00-Mar-2024 00:00:00", std::nullopt},
      {"32-Mar-2024 00:00:00", std::nullopt},
      {"01-Jan-2020 -1:-5:-9", std::nullopt},
      {"01-Jan-2020 24:00:00", std::nullopt},
      {"01-Jan-2020 23:60:00", std::nullopt},
      {"01-Jan-2020 23:59:60", std::nullopt},
      {"01-Jan-2020 +1:05:09", std::nullopt},
      {" 5-Mar-2024 14:07:09", std::nullopt},
      {"31-Dec-1969 23:59:59", std::nullopt},
      {"05-mar-2024 14:07:09", std::nullopt},
      {"05-Mrz-2024 14:07:09", std::nullopt},
      {"05-Mar-2024T14:07:09", std::nullopt},
      {"05-Mar-2024 14:07:09 UTC", std::nullopt},
      {"5-Mar-2024", std::nullopt},
      {"", std::nullopt},
  };
  // Streaming the text names the failing row.
  for (const auto& [text, expected] : cases) EXPECT_EQ(parseLoggerTime(text), expected) << text;
}

}  // namespace
