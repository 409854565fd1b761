/*
 * Lets tests drive a LoggerServer as a logger would and then play its cloud publisher. visitOnce
 * writes a script into the server's directory, runs the logger simulator against the server's port
 * and rebuilds what the gateway asked from the simulator's output. publishAll drains the queued
 * records through the logger object and then waits on the server's I/O thread. toRecordsQuery
 * answers the expected opening commands strictly in order, so a test can check which command
 * follows them.
 */
#include "support/logger_visit.h"

#include <gtest/gtest.h>

#include <sstream>

#include "application/wireless/logger_commands.h"
#include "support/command.h"

using nlohmann::json;

LoggerVisit visitOnce(LoggerServer& server, json script) {
  // Overrides any "visits" value the caller put in the script, so the simulator makes one visit.
  script["visits"] = 1;
  server.dir().write("logger.json", script.dump());
  CommandResult run = runCommand({VAZA_LOGGER_SIM, "--connect", "127.0.0.1:" + std::to_string(server.port()),
                                  "--script", server.dir().file("logger.json")});
  EXPECT_EQ(run.exitCode, 0) << run.output;
  LoggerVisit result;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) {
    // rfind at position 0 is a prefix test; substr(4) strips "CMD " so the stored text is the bare
    // command.
    if (line.rfind("CMD ", 0) != 0) continue;
    result.commands.push_back(line.substr(4));
    // Parsing without exceptions turns a non-JSON command into a discarded value, which fails
    // is_object; such a command stays in commands but adds no record query.
    json command = json::parse(result.commands.back(), nullptr, false);
    if (command.is_object() && command.contains("query") && command["query"].contains("data")) {
      const json& data = command["query"]["data"];
      // For data {"period":1,"record":5,"count":10} this yields "1/5/10"; get<int> throws if one
      // of the three fields is missing or not a number.
      result.recordQueries.push_back(std::to_string(data["period"].get<int>()) + "/" +
                                     std::to_string(data["record"].get<int>()) + "/" +
                                     std::to_string(data["count"].get<int>()));
    }
  }
  return result;
}

std::vector<json> publishAll(LoggerServer& server, wirelessBrenic& logger) {
  std::vector<json> published;
  while (logger.getDeviceDataSize() > 0) {
    json values = logger.GetTeleMetryData();
    // A null value is neither published nor handed over.
    if (values.is_null()) continue;
    published.push_back(values);
    // The handover is only confirmed when the logger supplies a handover function.
    if (auto handOver = logger.TelemetryHandOver()) handOver(true);
  }
  server.onIoThread([] {});  // the position writes queued so far are done
  return published;
}

std::string toRecordsQuery(ScriptedLogger& logger, const std::string& serial, int toRecord) {
  const std::pair<std::string, std::string> steps[] = {
      {LoggerCommand::queryId, "<" + json{{"id", {{"sno", serial}, {"model", "WX416"}}}}.dump() + ">"},
      {LoggerCommand::queryTaskSettings, R"(<{"task":{"settings":{}}}>)"},
      {LoggerCommand::queryStatus,
       "<" + json{{"status", {{"clock", "05-Mar-2024 10:00:00"}, {"logging_status", true}, {"battery_status", "ok"},
                              {"from_rec", {{"period", 1}, {"rec", 1}}},
                              {"to_rec", {{"period", 1}, {"rec", toRecord}}}}}}.dump() + ">"},
      {LoggerCommand::periodQuery(1), "<" + json{{"period", {{"to", {{"record", toRecord}}}}}}.dump() + ">"},
  };
  for (const auto& [command, reply] : steps) {
    // A wrong command is recorded as a failure but the reply is still sent, so the remaining steps
    // run and later checks still report.
    EXPECT_EQ(logger.nextCommand(), command);
    logger.reply(reply);
  }
  return logger.nextCommand().value_or("(closed)");
}
