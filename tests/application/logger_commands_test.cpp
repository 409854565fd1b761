// The commands sent to the loggers, octet for octet, and the time texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "application/logger_commands.h"

namespace {

// 05-Mar-2024 14:07:09 UTC
constexpr std::time_t now = 1709647629;

TEST(LoggerCommands, GoldenOctets) {
  // Each command is compared as exact text, so it must have no spaces and keep its keys in this
  // order.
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
  for (const auto& [built, expected] : golden) EXPECT_EQ(built, expected);
}

TEST(LoggerCommands, TimesAreUtcWithEnglishMonths) {
  // Time 0 must give the epoch itself, so the text is formed in UTC with no local offset.
  EXPECT_EQ(loggerTime(0), "01-Jan-1970 00:00:00");
  EXPECT_EQ(loggerTime(now), "05-Mar-2024 14:07:09");
  EXPECT_EQ(parseLoggerTime("05-Mar-2024 14:07:09"), now);
  // 1704067199 is the last second of 2023, which checks a year boundary.
  EXPECT_EQ(parseLoggerTime("31-Dec-2023 23:59:59"), 1704067199);
  // Refused in turn: empty text, a one-digit day with no time, a month name that is not English,
  // trailing text after the time, and day 32.
  for (const char* bad : {"", "5-Mar-2024", "05-Mrz-2024 14:07:09", "05-Mar-2024 14:07:09 UTC", "32-Mar-2024 00:00:00"})
    EXPECT_FALSE(parseLoggerTime(bad)) << bad;
}

}  // namespace
