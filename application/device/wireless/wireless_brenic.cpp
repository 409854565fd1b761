/*
 * Keeps one queue, oldest first, of logger records and fetch marks, each with a sequence number
 * from push. The publishing thread takes the oldest waiting record with GetTeleMetryData and must
 * then call TelemetryHandOver on the same thread, because m_takenSequence carries the taken record
 * between the two. The returned notice marks the record handed over, or waiting again if it was
 * refused. settle then drops the handed-over entries at the front and passes the last dropped
 * position to the sink. All queue state is changed only under mMessageLock.
 */
#include "application/device/wireless/wireless_brenic.h"

#include <chrono>

#include "application/logging.h"
#include "application/text/json_text.h"

WirelessDevice::WirelessDevice(IWirelessclient* wirelessClient, std::string& deviceType)
    : client(wirelessClient), device(deviceType), pollrate(3) {
  makeLog(emergency, __PRETTY_FUNCTION__);
}

wirelessBrenic::wirelessBrenic(IWirelessclient* wirelessClient, std::string& deviceType)
    : WirelessDevice(wirelessClient, deviceType),
      telemertyTypeStrings{{ch_int, "user_defined1"}, {ch_ext1, "user_defined2"}, {ch_ext2, "user_defined3"},
                           {ch_ext3, "user_defined4"}, {ch_ext4, "user_defined5"}, {door, "user_defined6"},
                           {battery, "user_defined7"}} {}

// All seven telemertyType values are mapped, so "Out of range" comes only from a value cast
// outside the enum.
std::string wirelessBrenic::GetTelemetryTypeAsString(telemertyType type) const {
  auto found = telemertyTypeStrings.find(type);
  return found == telemertyTypeStrings.end() ? "Out of range" : found->second;
}

// Channels come in ascending map order, so when two channels give the same key ("Out of range"),
// the first one wins.
nlohmann::json wirelessBrenic::telemetryOf(const brenicDataStruct& record) const {
  nlohmann::json values = nlohmann::json::object();
  for (const auto& [channel, text] : record.telemetry) {
    const std::string key = GetTelemetryTypeAsString(channel);
    if (values.contains(key)) continue;
    try {
      values[key] = parseJsonText(text);
    } catch (const JsonTextError&) {
      // A reading that does not parse is dropped, so a record can end up with no values at all.
      makeLog(error, "Reading " + text + " of " + serialNumber + " is not a JSON value; left out");
    }
  }
  return values;
}

nlohmann::json wirelessBrenic::GetTeleMetryData() const {
  std::lock_guard<std::mutex> guard(mMessageLock);
  for (Entry& entry : brenicDataList) {
    // Taken and handed-over entries are skipped, so a refused record is found again here on a
    // later call.
    if (entry.stage != Stage::waiting) continue;
    entry.stage = Stage::taken;
    --m_waiting;
    dataTimeStamp = entry.record.timeStamp;
    nlohmann::json values = telemetryOf(entry.record);
    // An empty record is settled at once and never published; m_takenSequence stays unset, so
    // TelemetryHandOver gives no notice for it.
    if (values.empty()) {
      // Nothing to publish: the record is done with.
      entry.stage = Stage::handedOver;
      settle();
      return nullptr;
    }
    m_takenSequence = entry.sequence;
    makeLog(debug, values.dump());
    return values;
  }
  return nullptr;
}

// Reads and clears the taken sequence, so each take gives at most one notice. The notice keeps a
// raw pointer to this device, so the device must outlive it.
std::function<void(bool)> wirelessBrenic::TelemetryHandOver() const {
  const uint64_t sequence = m_takenSequence;
  m_takenSequence = 0;
  if (sequence == 0) return {};
  auto* self = const_cast<wirelessBrenic*>(this);
  return [self, sequence](bool handedOver) { self->handOver(sequence, handedOver); };
}

std::string wirelessBrenic::GetTimeStamp() const {
  if (dataTimeStamp.empty()) return "";
  try {
    // Converts seconds to milliseconds: "12" gives "12000". std::stoll stops at the first
    // non-digit.
    return std::to_string(std::stoll(dataTimeStamp) * 1000);
  } catch (const std::exception&) {
    // Never queued by the connection handler; publish with the present time.
    auto now = std::chrono::system_clock::now().time_since_epoch();
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
  }
}

void wirelessBrenic::push(Entry entry) {
  // Sequences start at 1, so 0 can mean "nothing taken". Marks get a sequence but are not counted
  // in m_waiting.
  entry.sequence = ++m_lastSequence;
  if (entry.isRecord) ++m_waiting;
  brenicDataList.push_back(std::move(entry));
}

// A single record goes through the batch path, so it is queued under one lock.
void wirelessBrenic::setDeviceData(brenicDataStruct record) { appendDeviceData({std::move(record)}); }

void wirelessBrenic::appendDeviceData(std::list<brenicDataStruct> records) {
  std::lock_guard<std::mutex> guard(mMessageLock);
  for (auto& record : records) {
    Entry entry;
    entry.position = record.position;
    entry.record = std::move(record);
    push(std::move(entry));
  }
}

uint32_t wirelessBrenic::getDeviceDataSize() const {
  std::lock_guard<std::mutex> guard(mMessageLock);
  return m_waiting;
}

// Counts every queued record, whatever its stage. A handed-over record stays counted until the
// entries before it have settled.
uint32_t wirelessBrenic::unpublishedRecords() const {
  std::lock_guard<std::mutex> guard(mMessageLock);
  uint32_t count = 0;
  for (const Entry& entry : brenicDataList) count += entry.isRecord;
  return count;
}

void wirelessBrenic::setPositionSink(PositionSink sink) {
  std::lock_guard<std::mutex> guard(mMessageLock);
  m_positionSink = std::move(sink);
}

void wirelessBrenic::markFetchedTo(FetchPosition position, std::function<void()> then) {
  mark(position, false, std::move(then));
}

void wirelessBrenic::markMemoryReset(FetchPosition position, std::function<void()> then) {
  mark(position, true, std::move(then));
}

// A mark starts out handed over, so it settles once everything before it has settled, and at once
// when the queue is empty.
void wirelessBrenic::mark(FetchPosition position, bool reset, std::function<void()> then) {
  std::lock_guard<std::mutex> guard(mMessageLock);
  Entry entry;
  entry.position = position;
  entry.stage = Stage::handedOver;
  entry.isRecord = false;
  entry.reset = reset;
  entry.then = std::move(then);
  push(std::move(entry));
  settle();
}

void wirelessBrenic::handOver(uint64_t sequence, bool handedOver) {
  std::lock_guard<std::mutex> guard(mMessageLock);
  for (Entry& entry : brenicDataList) {
    if (entry.sequence != sequence) continue;
    // A notice for an entry that is no longer taken changes nothing and does not settle.
    if (entry.stage != Stage::taken) return;
    if (handedOver) {
      entry.stage = Stage::handedOver;
    } else {
      makeLog(warning, "A record of " + serialNumber + " was not handed over; it is published again");
      entry.stage = Stage::waiting;
      ++m_waiting;
    }
    break;
  }
  settle();
}

// Only the contiguous handed-over entries at the front can settle, so a taken record holds back
// every position after it.
void wirelessBrenic::settle() const {
  bool reachedMark = false;
  bool settledAny = false;
  // A reset is a mark, so the position after it is always handed on.
  bool reset = false;
  FetchPosition position;
  std::vector<std::function<void()>> thens;
  while (!brenicDataList.empty() && brenicDataList.front().stage == Stage::handedOver) {
    Entry& front = brenicDataList.front();
    position = front.position;
    settledAny = true;
    reset = reset || front.reset;
    if (front.isRecord) {
      ++m_settledSinceStore;
    } else {
      reachedMark = true;
    }
    if (front.then) thens.push_back(std::move(front.then));
    brenicDataList.pop_front();
  }
  if (!settledAny) return;
  // The position is reported at a mark, when the queue empties, or every positionStoreInterval
  // records. For example, 20 records handed over in order report at the 8th, the 16th, and the
  // 20th (the queue is empty then).
  if (!reachedMark && !brenicDataList.empty() && m_settledSinceStore < positionStoreInterval) return;
  m_settledSinceStore = 0;
  std::function<void()> then;
  if (!thens.empty()) {
    // All collected callbacks are chained into one, in queue order.
    then = [thens = std::move(thens)] {
      for (const auto& step : thens) step();
    };
  }
  // Handed on under the lock, so that positions reach the sink in order.
  if (m_positionSink) {
    m_positionSink(serialNumber, position, reset, std::move(then));
  } else if (then) {
    then();
  }
}
