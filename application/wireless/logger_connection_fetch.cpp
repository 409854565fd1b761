// Record fetching: the logger's memory is read period by period, in batches,
// from the position after the last record fetched; each record is queued
// with its own position, and the position becomes durable only once the
// records before it are with the MQTT library (see wireless_device.h). The
// position in memory follows every batch queued, so the next visit goes on
// after them however this one ends.
#include "application/logging.h"
#include "application/text/json_text.h"
#include "application/wireless/logger_commands.h"
#include "application/wireless/logger_connection.h"

namespace {

constexpr int32_t batchSize = 8;

const std::pair<const char*, telemertyType> channels[] = {
    {"ch_int", ch_int}, {"ch_ext1", ch_ext1}, {"ch_ext2", ch_ext2}, {"ch_ext3", ch_ext3}, {"ch_ext4", ch_ext4}};

// The records of a reply: an array of objects, or none for null; nothing
// when the reply holds anything else.
std::optional<std::vector<nlohmann::json>> recordsOf(const nlohmann::json& data) {
  if (data.is_null()) return std::vector<nlohmann::json>{};
  if (!data.is_array()) return std::nullopt;
  for (const nlohmann::json& element : data)
    if (!element.is_object()) return std::nullopt;
  return std::vector<nlohmann::json>(data.begin(), data.end());
}

std::string position(int32_t period, int32_t record) { return std::to_string(period) + "/" + std::to_string(record); }

}  // namespace

void con_handler::queryForRecordsinOnePeriod(int32_t periodNum) {
  makeLog(debug, __PRETTY_FUNCTION__);
  sendQuery(LoggerCommand::periodQuery(periodNum));
  waitforResponse();
}

// A logger holds less than the gateway fetched when its memory was cleared;
// its first stored record lies beyond the position when old records were
// overwritten. Either way the fetch starts at its first stored record.
void con_handler::startFetchAt(int32_t firstPeriod, int32_t firstRecord) {
  const bool beyondLogger = m_lastPeriod > m_curPeriod || (m_lastPeriod == m_curPeriod && m_lastRecord > m_curRecord);
  const bool beforeLogger =
      m_lastPeriod < firstPeriod || (m_lastPeriod == firstPeriod && m_lastRecord < firstRecord - 1);
  if (beyondLogger || beforeLogger) {
    makeLog(warning, "Logger " + deviceID + " holds records " + position(firstPeriod, firstRecord) + " to " +
                         position(m_curPeriod, m_curRecord) + ", the gateway was at " +
                         position(m_lastPeriod, m_lastRecord) + "; fetching from its first record");
    const bool memoryRestarted = beyondLogger;
    m_lastPeriod = firstPeriod;
    m_lastRecord = std::max(firstRecord - 1, 0);
    keepFetchPosition();
    if (WirelessDevice* logger = findDevice(); logger != nullptr && memoryRestarted)
      logger->markMemoryReset({m_lastPeriod, m_lastRecord});
  }
  queryForRecordsinOnePeriod(m_lastPeriod);
  setState(PERIOD_RESPONSE);
}

void con_handler::handle_read_RecordsInAPeriodResponse(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  makeLog(debug, reply.raw);
  m_curRecord = replyMember(reply.document, {"period", "to", "record"}).get<int32_t>();
  makeLog(debug, "Last record was: " + std::to_string(m_lastRecord) + " Device ID: " + deviceID);
  makeLog(debug, "current record is: " + std::to_string(m_curRecord) + " Device ID: " + deviceID);
  if (m_curRecord < m_lastRecord) {
    makeLog(warning, "Logger " + deviceID + " holds " + std::to_string(m_curRecord) + " records in period " +
                         std::to_string(m_lastPeriod) + ", fewer than fetched; the period is taken as finished");
    m_curRecord = m_lastRecord;
  }
  const int32_t limit = context->options.maxRecordsPerVisit;
  if (m_curRecord - m_lastRecord <= limit) {
    m_iMaxRecordsPerHour = m_curRecord;
  } else {
    m_iMaxRecordsPerHour = m_lastRecord + limit;
    makeLog(notice, "m_iMaxRecordsPerHour Set to: " + std::to_string(m_iMaxRecordsPerHour) + " Device ID: " + deviceID);
  }
  if (m_curRecord != m_lastRecord) {
    queryPreviosRecords();
    return setState(RECORD_RESPONSE);
  }
  periodFinished(true);
}

// `justAsked`: the logger's last record is the one it gave in the period
// reply just taken, not one given before records were fetched.
void con_handler::periodFinished(bool justAsked) {
  if (m_lastPeriod < m_curPeriod) {
    ++m_lastPeriod;
    m_lastRecord = 0;
    keepFetchPosition();
    if (WirelessDevice* logger = findDevice()) logger->markFetchedTo({m_lastPeriod, m_lastRecord});
    queryForRecordsinOnePeriod(m_lastPeriod);
    return setState(PERIOD_RESPONSE);
  }
  if (m_lastPeriod == m_curPeriod) {
    // A tasking restarts the logger's memory: records logged while this
    // visit fetched are asked for before.
    if (!justAsked && getWirelessDeviceTaskingStatus()) {
      queryForRecordsinOnePeriod(m_lastPeriod);
      return setState(PERIOD_RESPONSE);
    }
    return fetchComplete(true);
  }
  endDialogue();
}

void con_handler::keepFetchPosition() {
  if (WirelessDevice* logger = findDevice()) {
    logger->setLastPeriod(static_cast<uint32_t>(m_lastPeriod));
    logger->setLastRecord(static_cast<uint32_t>(m_lastRecord));
  }
}

// Never asks for fewer than one record: the callers ask only while records
// are missing.
void con_handler::queryPreviosRecords() {
  m_requestedCount = std::min(batchSize, m_curRecord - m_lastRecord);
  const std::string query = LoggerCommand::recordsQuery(m_lastPeriod, m_lastRecord + 1, m_requestedCount);
  makeLog(debug, "this is query: " + query + " Device ID: " + deviceID);
  sendQuery(query);
  waitforResponse();
}

void con_handler::handle_read_PreviousRecordResponse(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  std::optional<std::vector<nlohmann::json>> records = recordsOf(replyMember(reply.document, {"data"}));
  if (!records) {
    makeLog(notice, "Records reply of logger " + deviceID + " is not a list of records; records " +
                        position(m_lastPeriod, m_lastRecord + 1) + " on are asked for at its next visit");
    return endDialogue();
  }
  std::vector<nlohmann::json>& elements = *records;
  if (elements.size() > static_cast<std::size_t>(m_requestedCount)) elements.resize(m_requestedCount);
  if (elements.empty()) {
    makeLog(notice, "Logger " + deviceID + " sent none of records " + position(m_lastPeriod, m_lastRecord + 1) +
                        " on; they are asked for at its next visit");
    return fetchComplete(false);
  }
  std::list<brenicDataStruct> batch;
  for (std::size_t i = 0; i < elements.size(); ++i) {
    const FetchPosition at{m_lastPeriod, m_lastRecord + static_cast<int32_t>(i) + 1};
    if (auto record = recordOf(elements[i], at)) batch.push_back(std::move(*record));
  }
  if (WirelessDevice* logger = findDevice()) logger->appendDeviceData(std::move(batch));
  // Records the reply held count as fetched, readable or not; those it did
  // not hold are asked for again.
  m_lastRecord += static_cast<int32_t>(elements.size());
  keepFetchPosition();
  if (m_lastRecord < m_curRecord) {
    if (m_lastRecord > m_iMaxRecordsPerHour) return fetchComplete(false);
    queryPreviosRecords();
    return setState(RECORD_RESPONSE);
  }
  periodFinished(false);
}

// One record; nothing when it cannot be read, which drops it alone.
std::optional<brenicDataStruct> con_handler::recordOf(const nlohmann::json& element, FetchPosition at) const {
  try {
    brenicDataStruct record;
    record.position = at;
    const std::string time = element.at("time").get<std::string>();
    const std::optional<std::time_t> seconds = parseLoggerTime(time);
    if (!seconds) {
      makeLog(emergency, "Invalid Wireless Device adta records: time " + time + " of record " +
                             position(at.period, at.record) + " of " + deviceID + " not readable");
      return std::nullopt;
    }
    record.timeStamp = std::to_string(*seconds);
    // Readings the logger sent as numbers no double holds (1e999): left out
    // like a reading without a value, and told once for the record.
    std::string unrepresentable;
    for (const auto& [name, channel] : channels) {
      const nlohmann::json value = replyMember(element, {name, "v"});
      if (value.is_null()) continue;
      if (isUnrepresentableNumber(value)) {
        unrepresentable += std::string(unrepresentable.empty() ? "" : ", ") + name + " " +
                           unrepresentableNumberText(value);
        continue;
      }
      if (replyMember(element, {name, "s"}).get<std::string>() == "F") {
        makeLog(notice, std::string(channel == ch_int ? "Rejecting a faulty value: " + value.dump() + " from sensor " +
                                                            name + " of: "
                                                      : std::string("Rejecting a faulty value from sensor ") + name +
                                                            " for: ") +
                            deviceID);
        continue;
      }
      record.telemetry[channel] = value.dump();
    }
    if (!unrepresentable.empty())
      makeLog(warning, "Record " + position(at.period, at.record) + " of " + deviceID +
                           " holds readings too large for a number, left out: " + unrepresentable);
    if (!m_strBatteryStatus.empty()) record.telemetry[battery] = std::to_string(getBatterystatusAsValue(m_strBatteryStatus));
    return record;
  } catch (const nlohmann::json::exception& e) {
    makeLog(emergency, std::string("Invalid Wireless Device adta records: ") + e.what() + " (record " +
                           position(at.period, at.record) + " of " + deviceID + ")");
    return std::nullopt;
  }
}

// A tasking restarts the logger's memory, so a logger is tasked only in a
// visit that fetched all it holds; otherwise at a later visit.
void con_handler::fetchComplete(bool reachedLast) {
  exitOnFetchComplete();
  if (getWirelessDeviceTaskingStatus()) {
    if (reachedLast) return startTasking();
    makeLog(notice, "Logger " + deviceID +
                        " holds records not fetched yet; its task waits for a visit that fetches them all");
  }
  finishFetchVisit();
}

void con_handler::finishFetchVisit() {
  acknoledgePendingAlaram();
  wifiOff();
}

void con_handler::exitOnFetchComplete() {
  makeLog(debug, __PRETTY_FUNCTION__);
  if (WirelessDevice* logger = findDevice()) {
    logger->setLastPeriod(static_cast<uint32_t>(m_lastPeriod));
    logger->setLastRecord(static_cast<uint32_t>(m_lastRecord));
    makeLog(notice, "Fetch complete, last record read: " + std::to_string(m_lastRecord) + " with Period: " +
                        std::to_string(m_lastPeriod) + ", for Device: " + deviceID);
    logger->markFetchedTo({m_lastPeriod, m_lastRecord});
  }
  m_iMaxRecordsPerHour = 0;
}

void con_handler::acknoledgePendingAlaram() {
  const std::string command = LoggerCommand::acknowledgeAlarms(context->options.clock());
  makeLog(debug, "Device ID: " + deviceID + " Sending Command: " + command);
  ask(command, ACKNOWLEDGE_ALARMS_RESPONSE);
}

void con_handler::wifiOff() {
  makeLog(debug, __PRETTY_FUNCTION__);
  sendQuery(LoggerCommand::setwifioff);
  makeLog(notice, "WIFI is turing OFF");
}

bool con_handler::handle_read_alarm_ack_reponse(const LoggerReply& reply) {
  makeLog(debug, __PRETTY_FUNCTION__);
  makeLog(debug, reply.trimmed);
  if (reply.document.is_null()) {
    makeLog(notice, "Invalid or NULL response from device: " + deviceID);
    return false;
  }
  return replyFlag(reply.document, {"alarm_ack"});
}

// The wifi-off reply is read and ignored.
void con_handler::afterAlarmAcknowledgement(const LoggerReply& reply) {
  if (handle_read_alarm_ack_reponse(reply)) {
    makeLog(notice, "Alarms were acknowledged for all the channels, Device ID: " + deviceID);
  } else {
    makeLog(notice, "Failed to acknowledge alarms for the device: " + deviceID);
  }
  setState(END_RECORD);
  waitforResponse();
}

void con_handler::readDeviceRecordsFromJson() {
  makeLog(debug, __PRETTY_FUNCTION__);
  FetchPositions& positions = context->positions;
  positions.retryFailedWrite();
  // A logger seen before in this run goes on from its position in memory,
  // whatever the file holds.
  if (positions.known(deviceID)) return;
  const FetchPosition position = positions.adopt(deviceID);
  m_lastPeriod = position.period;
  m_lastRecord = position.record;
  if (WirelessDevice* logger = findDevice()) {
    logger->setLastPeriod(static_cast<uint32_t>(m_lastPeriod));
    logger->setLastRecord(static_cast<uint32_t>(m_lastRecord));
  }
}
