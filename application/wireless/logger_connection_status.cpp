// What a visit does, decided by the logger's task settings and status: set
// its clock, restart its logging, fetch its records, or nothing.
#include <iostream>

#include "application/logging.h"
#include "application/wireless/logger_commands.h"
#include "application/wireless/logger_connection.h"

const std::map<int, std::string> con_handler::m_mapBatteryStatusStrings = {{10, "dead"}, {30, "low"}, {75, "ok"}};

// Looks the word up among the three known levels and falls back to 75 for any other text, so "low"
// gives 30 while "full" or an empty status gives 75.
int con_handler::getBatterystatusAsValue(const std::string& status) {
  for (const auto& [level, word] : m_mapBatteryStatusStrings)
    if (word == status) return level;
  return 75;
}

// Always returns true: a null reply only leaves m_bManualStart false, the same as a reply whose
// manual_start flag is off.
bool con_handler::handle_read_settings_response(const LoggerReply& reply) {
  makeLog(debug, reply.trimmed);
  bool manualStart = false;
  if (reply.document.is_null()) {
    makeLog(notice, "Invalid or NULL response from device: " + deviceID);
  } else {
    manualStart = replyFlag(reply.document, {"task", "settings", "manual_start"});
    makeLog(notice, std::string("Manual start value: ") + (manualStart ? "TRUE" : "FALSE"));
  }
  makeLog(notice, std::string("Query Settings response - manual start was set to ") + (manualStart ? "TRUE" : "FALSE") +
                      " by user, on the device " + deviceID);
  m_bManualStart = manualStart;
  return true;
}

void con_handler::onStatus(const LoggerReply& reply) {
  // A pending tasking sets the clock and starts the logging itself, after
  // the records have been fetched.
  if (getWirelessDeviceTaskingStatus()) return handle_read_status(reply);
  // Both checks run before any branch so that a logger with logging off has m_bLoggingInterrupted
  // refreshed from this reply before the logging case is judged.
  const bool clockUnset = handle_read_clock(reply);
  const bool loggingOff = handle_read_logging(reply);
  const int tries = context->options.repairTries;
  // An unset clock is repaired before interrupted logging. Each repair is tried at most
  // repairTries times; with repairTries 2, the third reply still showing an unset clock logs a
  // warning and the visit goes on to the fetch.
  if (clockUnset) {
    if (m_clockSets < tries) {
      ++m_clockSets;
      resetDeviceClock();
      setState(CLOCK_RESPONSE);
      return;
    }
    makeLog(warning, "Logger " + deviceID + " still shows an unset clock after " + std::to_string(tries) +
                         " settings; going on without it");
  } else if (loggingOff && m_bLoggingInterrupted) {
    if (m_loggingStarts < tries) {
      ++m_loggingStarts;
      startLogging();
      setState(LOGGING_RESPONSE);
      return;
    }
    makeLog(warning, "Logger " + deviceID + " still shows interrupted logging after " + std::to_string(tries) +
                         " starts; going on without it");
  }
  handle_read_status(reply);
}

bool con_handler::handle_read_clock(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  makeLog(debug, reply.raw);
  const std::string clock = replyMember(reply.document, {"status", "clock"}).get<std::string>();
  makeLog(debug, clock);
  // The clock counts as unset when its text holds the epoch date.
  return clock.find("01-Jan-1970") != std::string::npos;
}

bool con_handler::handle_read_logging(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  // Returns true only when logging is off; with logging on, m_bLoggingInterrupted keeps whatever
  // value it had.
  if (replyMember(reply.document, {"status", "logging_status"}).get<bool>()) return false;
  checkLoogingInterrupted(reply.document);
  return true;
}

void con_handler::checkLoogingInterrupted(const nlohmann::json& status) {
  m_bLoggingInterrupted = replyFlag(status, {"status", "logging_interrupted"});
}

void con_handler::handle_read_status(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  makeLog(debug, "Status Response: " + reply.trimmed);
  // The battery status is stored before the publish check, so it is updated even in a visit that
  // skips the fetch.
  const std::string battery = replyMember(reply.document, {"status", "battery_status"}).get<std::string>();
  std::cout << "Device battery status is : " << battery << std::endl;
  setBatteryStatus(battery);
  if (isDataPublishInProgress()) return endDialogue();
  fetchDataRecords(reply);
}

// When the logger is not found, m_strBatteryStatus keeps its old value; recordOf adds a battery
// reading only while it is non-empty.
void con_handler::setBatteryStatus(std::string status) {
  WirelessDevice* logger = findDevice();
  if (logger == nullptr) return;
  logger->SetBatteryStatus(status);
  m_strBatteryStatus = std::move(status);
}

// Records of an earlier visit that the MQTT library does not hold yet: the
// logger is fetched again once they are all handed over.
bool con_handler::isDataPublishInProgress() const {
  WirelessDevice* logger = findDevice();
  // Any count of records still waiting for the MQTT library skips this visit's fetch.
  if (logger == nullptr || logger->unpublishedRecords() == 0) return false;
  makeLog(emergency, "Device data publish in progress, for device: " + deviceID +
                         ". Skipping it for current cycle, filed up data will be fecthed on the next cycle.");
  return true;
}

void con_handler::resetDeviceClock() {
  sendQuery(LoggerCommand::setClock(context->options.clock()));
  waitforResponse();
}

void con_handler::startLogging() {
  makeLog(debug, __PRETTY_FUNCTION__);
  sendQuery(LoggerCommand::queryStartLogging);
  waitforResponse();
}

namespace {

// A null reply counts as unconfirmed; otherwise the flag at the given path decides.
bool confirmation(const LoggerReply& reply, const std::string& deviceID, std::initializer_list<const char*> path) {
  makeLog(notice, reply.raw);
  if (reply.document.is_null()) {
    makeLog(notice, "Invalid or NULL response from device: " + deviceID);
    return false;
  }
  return replyFlag(reply.document, path);
}

}  // namespace

bool con_handler::validateSetClockResponse(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  return confirmation(reply, deviceID, {"set", "clk", "save"});
}

bool con_handler::validateSetLoggingResponse(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  return confirmation(reply, deviceID, {"task", "start"});
}

// A confirmed repair asks for the status again, so onStatus checks the logger anew. Its repair
// counters keep the number of repeats bounded.
void con_handler::afterRepair(bool confirmed, const char* success) {
  if (!confirmed) return endDialogue();
  makeLog(notice, success);
  ask(LoggerCommand::queryStatus, STATUS_RESPONSE);
}

void con_handler::fetchDataRecords(const LoggerReply& reply) {
  makeLog(debug, "fetchDataRecords: " + reply.trimmed);
  // from_rec is the first record the logger holds and to_rec its last. startFetchAt uses both to
  // check the gateway's stored position against that range.
  const int32_t firstPeriod = replyMember(reply.document, {"status", "from_rec", "period"}).get<int32_t>();
  const int32_t firstRecord = replyMember(reply.document, {"status", "from_rec", "rec"}).get<int32_t>();
  makeLog(debug, "First Period: " + std::to_string(firstPeriod) + ", First Record: " + std::to_string(firstRecord));
  m_curPeriod = replyMember(reply.document, {"status", "to_rec", "period"}).get<int32_t>();
  m_curRecord = replyMember(reply.document, {"status", "to_rec", "rec"}).get<int32_t>();
  makeLog(debug, "Cur Period: " + std::to_string(m_curPeriod) + ", Cur Record: " + std::to_string(m_curRecord));
  // A last position of 0/0 means the logger has logged nothing. A pending task is then started at
  // once, since there is nothing to fetch first.
  if (m_curPeriod == 0 && m_curRecord == 0) {
    if (getWirelessDeviceTaskingStatus()) return startTasking();
    makeLog(debug, "Skipping data fetch as the logging was not started, wait until manual start from user!");
    return endDialogue();
  }
  // When the logger is not found, the fetch goes on from the position already in m_lastPeriod and
  // m_lastRecord.
  if (WirelessDevice* logger = findDevice()) {
    m_lastRecord = static_cast<int32_t>(logger->lastRecord());
    m_lastPeriod = static_cast<int32_t>(logger->lastPeriod());
  }
  makeLog(debug, "Last Period: " + std::to_string(m_lastPeriod) + ", Last Record: " + std::to_string(m_lastRecord));
  startFetchAt(firstPeriod, firstRecord);
}
