/*
 * Reads and updates the fetch-position file and seeds a connection's period and record counters
 * from it. readFetchPositions and fetchPositionOf turn a missing, unreadable or malformed file or
 * entry into nothing, while storeFetchPosition rewrites the whole file with one entry replaced.
 * readDeviceRecordsFromJson uses them to load the connected logger's position, or, when there is
 * none, to store and set period 1, record 0.
 */
#include "application/fetch_positions.h"

#include <sys/stat.h>

#include <cmath>
#include <limits>

#include "application/brenic_connection_handler.h"
#include "application/device/settings_document.h"
#include "application/logging.h"

namespace {

bool fileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

// A whole number from 0 to the signed 32-bit maximum; a fraction is dropped.
std::optional<int32_t> positionNumber(const nlohmann::json& value) {
  if (!value.is_number()) return std::nullopt;
  // Examples: 12.9 gives 12, and -0.5 truncates to -0.0, which passes the check as 0. 2147483648
  // is refused. A boolean is not a number here, so true is refused.
  const double number = std::trunc(value.get<double>());
  if (number < 0 || number > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(number);
}

}  // namespace

nlohmann::json readFetchPositions(const std::string& path) {
  if (!fileExists(path)) return nullptr;
  try {
    return loadJSON(path);
  } catch (const LoaderError&) {
    makeLog(warning, "Fetch positions in " + path + " are not readable; taken as empty");
    return nullptr;
  }
}

std::optional<FetchPosition> fetchPositionOf(const nlohmann::json& positions, const std::string& serial) {
  if (!positions.is_object()) {
    if (!positions.is_null()) makeLog(warning, "Fetch positions are not an object; taken as empty");
    return std::nullopt;
  }
  auto entry = positions.find(serial);
  // A null entry counts as no entry and logs no warning. An entry that is not an object, such as a
  // bare number, leaves both values empty and is warned about below.
  if (entry == positions.end() || entry->is_null()) return std::nullopt;
  std::optional<int32_t> period;
  std::optional<int32_t> record;
  if (entry->is_object()) {
    period = positionNumber(entry->value("last_period", nlohmann::json()));
    record = positionNumber(entry->value("last_record", nlohmann::json()));
  }
  if (!period || !record) {
    makeLog(warning, "Fetch position of " + serial + " is not usable (" + entry->dump() + "); taken as empty");
    return std::nullopt;
  }
  return FetchPosition{*period, *record};
}

bool storeFetchPosition(const std::string& path, const std::string& serial, FetchPosition position) {
  nlohmann::json positions = readFetchPositions(path);
  // A missing, unreadable or non-object file starts a new object, so whatever it held is dropped
  // on this write.
  if (!positions.is_object()) positions = nlohmann::json::object();
  // operator[] creates the entry when the serial has none.
  nlohmann::json& entry = positions[serial];
  if (!entry.is_object()) entry = nlohmann::json::object();
  entry["last_period"] = position.period;
  entry["last_record"] = position.record;
  return writeJSON(positions, path);
}

void con_handler::readDeviceRecordsFromJson() {
  makeLog(debug, __PRETTY_FUNCTION__);
  const std::string& path = context->options.positionsFile;
  // The file is first created holding null; the result of that write is not checked.
  if (!fileExists(path)) writeJSON(nullptr, path);
  WirelessDevice* logger = findDevice();
  std::optional<FetchPosition> stored = fetchPositionOf(readFetchPositions(path), deviceID);
  if (!stored) {
    makeLog(notice, "No records found, initilaizing records in the file");
    m_lastPeriod = 1;
    m_lastRecord = 0;
    storeFetchPosition(path, deviceID, FetchPosition{m_lastPeriod, m_lastRecord});
    // The file entry is written even when findDevice found no logger; only the logger's own
    // counters then stay unset.
    if (logger != nullptr) {
      logger->setLastPeriod(1);
      logger->setLastRecord(0);
      makeLog(debug, "Last period set: " + std::to_string(m_lastPeriod));
      makeLog(debug, "Last Record set: " + std::to_string(m_lastRecord));
    }
    return;
  }
  // With a stored position but no logger, the counters are left as they were.
  if (logger == nullptr) return;
  m_lastPeriod = stored->period;
  m_lastRecord = stored->record;
  // positionNumber only admits values from 0 up, so the cast keeps them unchanged.
  logger->setLastPeriod(static_cast<uint32_t>(m_lastPeriod));
  logger->setLastRecord(static_cast<uint32_t>(m_lastRecord));
  makeLog(debug, "Last period read: " + std::to_string(m_lastPeriod));
  makeLog(debug, "Last Record read: " + std::to_string(m_lastRecord));
}
