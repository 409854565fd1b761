#pragma once

// Visits of the simulated logger (tests/logger_sim) to a LoggerServer, and
// the test playing the cloud publisher for the records they leave queued.
//
//   LoggerVisit seen = visitOnce(server, {{"sno", "A1"}, {"periods", {{"1", 20}}}});
//   publishAll(server, server.logger(0));

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/logger_server.h"
#include "support/scripted_logger.h"

struct LoggerVisit {
  std::vector<std::string> commands;
  std::vector<std::string> recordQueries;  // "period/record/count"
};

// One visit with this script; returns once the gateway has closed it.
LoggerVisit visitOnce(LoggerServer& server, nlohmann::json script);

// Takes every queued record as the publisher would and hands it over; returns
// the telemetry published, once the position writes it caused are done.
std::vector<nlohmann::json> publishAll(LoggerServer& server, wirelessBrenic& logger);

// A logger played by the test: identity, settings, a status with records 1
// to `toRecord` of period 1 and the period reply answered; returns the
// gateway's next command ("(closed)" when none came).
std::string toRecordsQuery(ScriptedLogger& logger, const std::string& serial, int toRecord);
