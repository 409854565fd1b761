/*
 * Takes occupancy counts out of MQTT messages and offers them as telemetry. The consuming thread
 * calls decodeJson, which filters by topic, parses the payload, checks each "Occupancy" count and
 * passes it to takeOccupancy. The publishing thread calls GetTeleMetryData, which returns the
 * count only when it changed or the force-push interval ran out. The key, count, change flag and
 * change time are shared between the two threads under dataLock.
 */
#include "application/device/mqtt/people_counter.h"

#include <limits>

#include "application/logging.h"
#include "application/text/json_text.h"

namespace {

constexpr const char* liveCountsTopic = "live_counts";
constexpr const char* peopleCountKey = "people_count";
constexpr const char* occupancyName = "Occupancy";

bool isOccupancy(const nlohmann::json& element) {
  if (!element.is_object()) return false;
  auto name = element.find("name");
  return name != element.end() && name->is_string() && *name == occupancyName;
}

// A head count is a whole number that fits the published 32-bit value;
// anything else (negative, fractional, text) would be published wrong.
bool isCount(const nlohmann::json& count) {
  if (count.is_number_unsigned())
    return count.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
  if (count.is_number_integer()) return count.get<int64_t>() == 0;  // "-0"; others are negative
  if (count.is_number_float()) {
    double value = count.get<double>();
    // The range is checked before the cast back to uint64_t, so the cast only sees values that
    // fit. It drops any fraction, so 12.0 passes and 12.5 fails.
    return value >= 0 && value <= std::numeric_limits<uint32_t>::max() && value == static_cast<uint64_t>(value);
  }
  return false;
}

}  // namespace

PeopleCounter::PeopleCounter(VarloMQTTClient* mqttClient, const std::string& trustStore)
    : MQTTDevice(mqttClient, trustStore) {
  makeLog(debug, "PeopleCounter::PeopleCounter(VarloMQTTClient*)");
}

PeopleCounter::~PeopleCounter() { stopReading(); }

void PeopleCounter::setForcePushTimeout(uint32_t seconds) {
  std::lock_guard<std::mutex> guard(dataLock);
  forcePushTimeout = seconds;
}

void PeopleCounter::setClock(Clock clock) {
  std::lock_guard<std::mutex> guard(dataLock);
  now = std::move(clock);
}

void PeopleCounter::decodeJson(const std::string& topic, const std::string& msg) {
  makeLog(debug, "virtual void PeopleCounter::decodeJson(const string&, const string&)");
  // This is a substring match: any topic containing "live_counts" is decoded, and other topics are
  // ignored without a log line.
  if (topic.find(liveCountsTopic) == std::string::npos) return;

  const std::string dropped = "People counter " + serialNumber + " dropped a message on \"" + topic + "\": ";
  nlohmann::json payload;
  try {
    payload = parseJsonText(msg);
  } catch (const JsonTextError& e) {
    makeLog(warning, dropped + "not JSON (" + e.what() + ")");
    return;
  }
  // A payload that is not an object counts as having no "counts", so find is never called on an
  // array or scalar.
  auto counts = payload.is_object() ? payload.find("counts") : payload.end();
  if (counts == payload.end() || !counts->is_array()) {
    makeLog(warning, dropped + "no \"counts\" array");
    return;
  }
  bool found = false;
  // Every valid Occupancy element is taken in order, so when a message holds several, the last one
  // is the count that stays.
  for (const auto& element : *counts) {
    if (!isOccupancy(element)) continue;
    found = true;
    auto count = element.find("count");
    if (count == element.end() || !isCount(*count)) {
      makeLog(warning, dropped + "the \"Occupancy\" count is not a whole number from 0 to 4294967295");
      continue;
    }
    takeOccupancy(*count);
  }
  if (!found) makeLog(warning, dropped + "no \"Occupancy\" count");
}

// The key is set by the first count taken, so a counter that never sent one
// publishes nothing, not a made-up 0.
void PeopleCounter::takeOccupancy(const nlohmann::json& count) {
  // isCount has already bounded the value to uint32_t, so both conversions are exact. A float such
  // as 7.0 goes through double.
  auto value = count.is_number_float() ? static_cast<uint32_t>(count.get<double>()) : count.get<uint32_t>();
  std::lock_guard<std::mutex> guard(dataLock);
  message.first = peopleCountKey;
  // An equal count leaves the change time alone, so repeats do not postpone the force push. A
  // first count of 0 matches the initial 0, so it sets the key but raises no change flag. It is
  // then offered only once the force-push check passes.
  if (value == message.second) return;
  message.second = value;
  dataChangedAt = now();
  dataChanged = true;
}

nlohmann::json PeopleCounter::GetTeleMetryData() const {
  std::lock_guard<std::mutex> guard(dataLock);
  if (message.first.empty()) return nullptr;
  const auto at = now();
  // The comparison is strictly greater. With a timeout of 60 and the last offer at t, an unchanged
  // count goes out at the first poll after t+60 s. A timeout of 0 offers it at every poll once any
  // time has passed.
  bool forcePushDue = at - dataChangedAt > std::chrono::seconds(forcePushTimeout);
  if (!dataChanged && !forcePushDue) return nullptr;
  // Offering restarts the interval, so a count just pushed waits a full timeout before it is
  // forced out again.
  dataChangedAt = at;
  dataChanged = false;
  return nlohmann::json{{message.first, message.second}};
}

nlohmann::json PeopleCounter::GetAttributeData() const { return nullptr; }

// Wall-clock milliseconds since the epoch, unlike the steady clock used for force pushes. The text
// is stored under the lock and returned by value.
std::string PeopleCounter::GetTimeStamp() const {
  auto now = std::chrono::system_clock::now().time_since_epoch();
  auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::lock_guard<std::mutex> guard(dataLock);
  dataTimeStamp = std::to_string(milliseconds);
  return dataTimeStamp;
}
