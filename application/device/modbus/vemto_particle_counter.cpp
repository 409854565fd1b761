/*
 * Polls a particle counter over Modbus and keeps its latest readings until they are collected.
 * fetchData runs on the polling thread: it reads the record count and, when a new record is due,
 * reads each configured register through readRegister, which passes good answers to DecodeData.
 * DecodeData files them as telemetry numbers or attribute texts in mMessages and aMessages under
 * mMessageLock. GetTeleMetryData and GetAttributeData take the same lock and drain those maps
 * through collect. A failed request marks the client disconnected and ends the poll early;
 * recordCount is left as it was, so the record is read again.
 */
#include "application/device/modbus/vemto_particle_counter.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "application/device/modbus/modbus_unit_conversion.h"
#include "application/logging.h"

namespace {

constexpr int recordCountRegister = 8000;
constexpr int recordSelectRegister = 8002;
// A record count at which the sensor is read at every poll.
constexpr uint32_t readAlwaysCount = 45000;
// countPoll writes its summary line once every this many polls.
constexpr uint8_t pollsPerSummaryLine = 60;

// Attribute texts of the status words that "uint16" registers report in place
// of a reading.
struct statusWord {
  const char* name;
  uint16_t word;
  const char* attribute;
};
// Matched on register name and raw word together. A word listed here is filed as an attribute and
// never as a reading, so a temperature word of 0 gives "No Device" rather than 0.0.
const statusWord statusWords[] = {
    {"temperature", 999, "No Device"},     {"temperature", 0, "No Device"},
    {"temperature", 998, "Sensor Error"},  {"relativehumidity", 0, "No Device"},
    {"relativehumidity", 1, "Sensor Error"}, {"co2", 0xFFFF, "No Device"},
    {"co2", 0, "No Device"},               {"co2", 0xFFFE, "Sensor overrange"},
    {"co2", 0xFFFD, "Sensor underrange"},  {"voc", 0xFFFF, "No Device"},
    {"voc", 0, "No Device"},               {"voc", 0xFFFE, "Sensor Error"},
};

// Linear scan where the first match wins. It returns nullptr for a pair that is not listed, and
// decodeWord then goes on to its name checks.
const char* statusAttribute(const std::string& name, uint16_t word) {
  for (const auto& status : statusWords)
    if (name == status.name && word == status.word) return status.attribute;
  return nullptr;
}

// The number a filed text stands for, when it is a finite number at all.
bool finiteNumber(const std::string& text, double& value) {
  // Only a text that strtod consumes whole and that is finite counts: "12.5" gives true, while
  // "12.5x", "" and "inf" give false.
  char* end = nullptr;
  errno = 0;
  value = std::strtod(text.c_str(), &end);
  return end != text.c_str() && *end == '\0' && std::isfinite(value);
}

// Results that mean the request got no answer: -1 or one of these errno numbers. readRegister
// tests for a Modbus exception response before this.
bool failedRequest(int result) {
  return result == -1 || result == ETIMEDOUT || result == ECONNREFUSED || result == ECONNRESET ||
         result == EPIPE;
}

// Number of 16-bit registers read for each datatype. Any other type gives 0, and readRegister
// skips it.
int wordsOf(const std::string& datatype) {
  if (datatype == "float32") return 2;
  if (datatype == "uint16") return 1;
  return 0;
}

}  // namespace

vemtoparticlecounter::vemtoparticlecounter(IMODBUSClient* modbusClient, std::string& deviceType,
                                           std::chrono::milliseconds reconnectWait)
    : MODBUSDevice(modbusClient, deviceType, reconnectWait) {
  makeLog(debug, "vemtoparticlecounter::vemtoparticlecounter(IMODBUSClient*, std::__cxx11::string&)");
}

// The polling thread calls into this object, so it stops before any member goes.
vemtoparticlecounter::~vemtoparticlecounter() { stopReading(); }

void vemtoparticlecounter::fetchData(IMODBUSClient* modbusClient) {
  std::vector<modbusRegisterStruct> registers = registerMap;
  modbusClient->setMODBUSClient(modbusClient->getModbusCTX(), getClientID());
  // Preset so that a read that leaves them untouched gives a count of 65535. countPoll sees that
  // count before the failure check.
  uint16_t countWords[2] = {0xFFFF, 0};
  int countResult = modbusClient->modbusRead(recordCountRegister, 2, countWords);
  // The sum of the two words, not their 32-bit combination.
  uint32_t pollRecordCount = static_cast<uint32_t>(countWords[0]) + countWords[1];
  // Example: words 3 and 5 give a count of 8.
  countPoll(pollRecordCount);
  makeLog(debug, "recordCountReadResult : " + std::to_string(pollRecordCount));
  // Only -1 counts as a failed count read here. It sets MODBUSError as well as dropping the
  // connection, while a failed register read only drops the connection.
  if (countResult == -1) {
    makeLog(emergency, "singleReadResult is failed...@@@@@@@@@@@");
    modbusClient->setConnection(false);
    modbusClient->setMODBUSError(true);
    return;
  }
  // Registers are read when the count differs from the last poll's, or when the last count stood
  // at readAlwaysCount. The first poll always reads, because recordCount starts at UINT32_MAX and
  // a sum of two 16-bit words is at most 131070.
  if (pollRecordCount != recordCount || recordCount == readAlwaysCount) {
    for (auto& reg : registers) {
      // recordCount stays as it was, so the same record is read again after
      // the reconnection.
      if (!readRegister(modbusClient, countWords, reg)) return;
    }
  }
  // Reached only when every register read returned true, or when no read was due.
  recordCount = pollRecordCount;
}

bool vemtoparticlecounter::readRegister(IMODBUSClient* modbusClient, uint16_t* countWords,
                                        modbusRegisterStruct& reg) {
  // The count words are written back to the select register and the register is read in one
  // request, so the value comes from the record just counted. The method returns false only on a
  // failed request, which ends the poll.
  int words = wordsOf(reg.datatype);
  if (words == 0) return true;  // never read; the loader warns about these
  int result = modbusClient->modbusWriteRead(recordSelectRegister, 2, countWords, reg.registerToRead, words,
                                             reg.readResult.data());
  // Tested before failedRequest, so an exception answer is never taken as a lost connection.
  if (IMODBUSClient::isExceptionResponse(result)) {
    // The sensor answered: this register is left out of the poll, the others
    // are read on the same connection.
    if (refusedRegisters.insert(reg.name).second)
      makeLog(emergency, "Modbus sensor " + serialNumber + " refuses register " + reg.name + " (" +
                             std::to_string(reg.registerToRead) + "): " + modbus_strerror(result) +
                             "; it is left out until it reads again");
    return true;
  }
  if (failedRequest(result)) {
    makeLog(emergency, "modbusWriteRead is failed...&&&&&&&&&&&&&&&&&&&&&&&&");
    modbusClient->setConnection(false);
    return false;
  }
  // A good read clears the refusal, so a later refusal of the same register is logged again.
  refusedRegisters.erase(reg.name);
  DecodeData(reg);
  return true;
}

// Lines of every poll: debug only, or ten sensors would fill a board's storage.
void vemtoparticlecounter::countPoll(uint32_t pollRecordCount) {
  // With pollsPerSummaryLine at 60, the summary goes out on polls 60, 120 and so on, and count
  // runs from 1 to 59 in between.
  makeLog(debug, "Count : " + std::to_string(count));
  if (++count < pollsPerSummaryLine) return;
  makeLog(debug, "Client id: " + std::to_string(getClientID()) + ": " + std::to_string(pollRecordCount));
  count = 0;
}

// Holds mMessageLock for the whole decode, which fileTelemetry and fileAttribute rely on.
// message.first is set first so that they file under this register's name.
void vemtoparticlecounter::DecodeData(modbusRegisterStruct regToRead) {
  makeLog(debug, "virtual void vemtoparticlecounter::DecodeData(modbusRegisterStruct)");
  std::lock_guard<std::mutex> guard(mMessageLock);
  message.first = regToRead.name;
  if (regToRead.datatype == "float32")
    decodeFloat(regToRead);
  else if (regToRead.datatype == "uint16")
    decodeWord(regToRead);
  // Both flags and times are set even when the decoder filed nothing, for example for an unlisted
  // name or a non-finite value. collect still returns null while its map is empty.
  const auto now = std::chrono::steady_clock::now();
  dataChangedAt = now;
  dataChanged = true;
  attributeDataChanged = true;
  attributeDataChangedAt = now;
}

void vemtoparticlecounter::decodeFloat(const modbusRegisterStruct& reg) {
  // Combines the two words in readResult into one float.
  float value = modbus_get_float(reg.readResult.data());
  if (!std::isfinite(value)) {
    makeLog(warning, "Modbus reading " + reg.name + " of " + serialNumber + " is not a number; left out");
    return;
  }
  // A reading that truncates to 0 hPa means the pressure sensor failed.
  if (reg.name == "barometricpressure" && std::fabs(value) < 1.0f) {
    fileAttribute("Sensor Error");
    return;
  }
  // units selects the conversion. fileTelemetry then drops the text if it does not read back as a
  // finite number.
  fileTelemetry(GetUnitConversion(reg.units, value));
  dataChanged = true;
}

void vemtoparticlecounter::decodeWord(const modbusRegisterStruct& reg) {
  // Only the first word is used, because a uint16 register is read as one word.
  const uint16_t word = reg.readResult[0];
  // A word listed for the name is filed as an attribute first. Otherwise only temperature and
  // errorStatus give readings, and any other uint16 name files nothing.
  if (const char* attribute = statusAttribute(reg.name, word)) {
    fileAttribute(attribute);
  } else if (reg.name == "temperature") {
    // Rounded to single precision like the sensor's own float readings.
    fileTelemetry(formatFixed(std::strtof(GetUnitConversion(reg.units, static_cast<float>(word)).c_str(), nullptr)));
  } else if (reg.name == "errorStatus") {
    decodeErrorStatus(word);
  }
}

// Only exact matches are published. A word with two bits set, such as 5, matches no entry and is
// only logged.
void vemtoparticlecounter::decodeErrorStatus(uint16_t word) {
  // Each error bit is published as a decimal digit: 4 (laser) as 100.
  const std::pair<uint16_t, double> published[] = {
      {noerror, 0}, {flwerr, 1}, {internlerr, 10}, {lasererr, 100}, {toderr, 1000}};
  for (const auto& [status, value] : published) {
    if (word == status) {
      fileTelemetry(formatFixed(value));
      return;
    }
  }
  makeLog(emergency, "Error Status Reg value is different from the preset values: " + std::to_string(word));
}

// Stores the text, not the parsed number; collect parses the text again when building telemetry.
void vemtoparticlecounter::fileTelemetry(const std::string& text) {
  double value = 0;
  if (!finiteNumber(text, value)) {
    makeLog(warning, "Modbus reading " + message.first + " of " + serialNumber + " is out of range; left out");
    return;
  }
  message.second = text;
  mMessages.insert(message);
}

// Attributes are filed as given, with no number check.
void vemtoparticlecounter::fileAttribute(const std::string& text) {
  message.second = text;
  aMessages.insert(message);
}

nlohmann::json vemtoparticlecounter::collect(messageMap& messages, std::atomic<bool>& changed, steadyTime& changedAt,
                                             bool asNumbers) const {
  nlohmann::json result;  // null: nothing due
  const auto now = std::chrono::steady_clock::now();
  // A collection is due when its flag is set or when more than forcePushTimeout (300) seconds have
  // passed since the last one.
  const bool due = changed || now - changedAt > std::chrono::seconds(forcePushTimeout);
  if (due && !messages.empty()) {
    result = nlohmann::json::object();
    // Telemetry texts that do not parse are left out of the object, while attributes are sent as
    // text.
    for (const auto& [name, text] : messages) {
      double value = 0;
      if (!asNumbers)
        result[name] = text;
      else if (finiteNumber(text, value))
        result[name] = value;
    }
    changedAt = now;
    changed = false;
  }
  // The map is emptied even when nothing was due, so values filed in the meantime are dropped
  // rather than carried to the next call.
  messages.clear();
  return result;
}

nlohmann::json vemtoparticlecounter::GetTeleMetryData() const {
  std::lock_guard<std::mutex> guard(mMessageLock);
  nlohmann::json telemetry = collect(mMessages, dataChanged, dataChangedAt, true);
  if (!telemetry.is_null()) makeLog(debug, telemetry.dump());
  return telemetry;
}

nlohmann::json vemtoparticlecounter::GetAttributeData() const {
  makeLog(debug, "virtual nlohmann::json vemtoparticlecounter::GetAttributeData() const");
  std::lock_guard<std::mutex> guard(mMessageLock);
  return collect(aMessages, attributeDataChanged, attributeDataChangedAt, false);
}

std::string vemtoparticlecounter::GetTimeStamp() const {
  makeLog(debug, "virtual std::__cxx11::string vemtoparticlecounter::GetTimeStamp() const");
  // Wall-clock milliseconds since the Unix epoch, written as decimal text and kept in
  // dataTimeStamp under the lock.
  auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
  std::lock_guard<std::mutex> guard(mMessageLock);
  dataTimeStamp = std::to_string(milliseconds);
  return dataTimeStamp;
}
