/*
 * Keeps each logger's fetch position in a map and mirrors it, together with the file's entries for
 * other loggers, into a JSON file. The constructor fills memory_ from the file's usable entries,
 * adopt rereads the file for a logger memory lacks, and update changes a position and calls write.
 * write lays memory_ over document_, syncs the store when asked, replaces the file and, on
 * success, runs the callbacks queued in afterWrite_. failing_ is shared by all of these: it keeps
 * callbacks waiting, makes adopt sync, lets retryFailedWrite write again and limits the error log
 * to one per run of failures.
 */
#include "application/wireless/fetch_positions.h"

#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include "application/device/settings_document.h"
#include "application/logging.h"

namespace {

// Only whether stat succeeds counts, so a missing file gives false and readFetchPositions then
// returns null without a warning.
bool fileExists(const std::string& name) {
  struct stat info {};
  return stat(name.c_str(), &info) == 0;
}

// A whole number from 0 to the signed 32-bit maximum; a fraction is dropped.
std::optional<int32_t> positionNumber(const nlohmann::json& value) {
  // Booleans, strings and null are not numbers to nlohmann::json, so they give nothing. Truncation
  // comes before the range check: 12.9 gives 12, -0.5 truncates to -0.0, which is not below 0 and
  // gives 0, and 3e9 exceeds 2147483647 and gives nothing.
  if (!value.is_number()) return std::nullopt;
  const double number = std::trunc(value.get<double>());
  if (number < 0 || number > std::numeric_limits<int32_t>::max())
    return std::nullopt;
  return static_cast<int32_t>(number);
}

bool before(FetchPosition a, FetchPosition b) {
  // Orders by period, then by record within it: 2/40 lies before 3/1 and 3/1 before 3/2, while
  // equal positions are not before each other.
  return a.period < b.period || (a.period == b.period && a.record < b.record);
}

std::string text(FetchPosition position) {
  return std::to_string(position.period) + "/" + std::to_string(position.record);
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
    // A null document, as readFetchPositions gives for a missing file, yields nothing without a
    // warning; any other non-object is warned about.
    if (!positions.is_null()) makeLog(warning, "Fetch positions are not an object; taken as empty");
    return std::nullopt;
  }
  auto entry = positions.find(serial);
  // An absent key or a null entry is silent. An entry that is not an object leaves both numbers
  // empty and reaches the warning below, as does an object whose last_period or last_record is
  // missing or out of range.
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

FetchPositions::FetchPositions(std::string path, std::function<bool()> syncStore)
    : path_(std::move(path)), syncStore_(std::move(syncStore)), document_(readFetchPositions(path_)) {
  if (!document_.is_object()) return;
  // Entries fetchPositionOf rejects stay only in document_, and write carries them into the file
  // untouched because it overwrites only the keys in memory_.
  for (const auto& [serial, entry] : document_.items())
    if (std::optional<FetchPosition> position = fetchPositionOf(document_, serial)) memory_[serial] = *position;
}

std::optional<FetchPosition> FetchPositions::known(const std::string& serial) const {
  auto found = memory_.find(serial);
  if (found == memory_.end()) return std::nullopt;
  return found->second;
}

FetchPosition FetchPositions::adopt(const std::string& serial) {
  const nlohmann::json file = readFetchPositions(path_);
  if (file.is_object()) {
    if (!document_.is_object()) document_ = nlohmann::json::object();
    // Entries of loggers already in memory are not taken from the file, because memory is the
    // truth. The others replace their copies in document_, so the next write keeps them as the
    // file holds them now.
    for (const auto& [other, entry] : file.items())
      if (!memory_.count(other)) document_[other] = entry;
  }
  if (std::optional<FetchPosition> stored = fetchPositionOf(file, serial)) {
    memory_[serial] = *stored;
    makeLog(debug, "Last period read: " + std::to_string(stored->period));
    makeLog(debug, "Last Record read: " + std::to_string(stored->record));
    return *stored;
  }
  makeLog(notice, "No records found, initilaizing records in the file");
  const FetchPosition start;
  memory_[serial] = start;
  // The start of a memory counts no record as kept; positions of others
  // that a failed write left in memory only do.
  write(failing_);
  makeLog(debug, "Last period set: " + std::to_string(start.period));
  makeLog(debug, "Last Record set: " + std::to_string(start.record));
  return start;
}

void FetchPositions::update(const std::string& serial, FetchPosition position, bool reset, std::function<void()> then) {
  if (then) afterWrite_.push_back(std::move(then));
  std::optional<FetchPosition> current = known(serial);
  if (current && !reset && before(position, *current))
    makeLog(warning, "Fetch position of " + serial + " kept at " + text(*current) + ", not moved back to " +
                         text(position));
  // The position is written when memory has none, when reset and it differs, or otherwise only
  // when it lies strictly beyond. With 3/10 known, 3/11 is written, 3/8 is warned about, and 3/10
  // changes nothing.
  if (!current || (reset ? position != *current : before(*current, position))) {
    memory_[serial] = position;
    return write();
  }
  // Nothing changed, so the file already holds the position unless a write is failing. In that
  // case the callback waits for retryFailedWrite or the next change.
  if (!failing_) runAfterWrite();
}

void FetchPositions::retryFailedWrite() {
  if (failing_) write();
}

void FetchPositions::write(bool sync) {
  // Starting from the last read or written document keeps entries of loggers not in memory. Only
  // the two members of each entry in memory_ are overwritten, so any other members survive.
  nlohmann::json positions = document_.is_object() ? document_ : nlohmann::json::object();
  for (const auto& [serial, position] : memory_) {
    nlohmann::json& entry = positions[serial];
    if (!entry.is_object()) entry = nlohmann::json::object();
    entry["last_period"] = position.period;
    entry["last_record"] = position.record;
  }
  // A failed sync is reported without touching the file. With sync false or no syncStore_, only
  // the file is replaced; an empty result counts as success.
  const std::string why = sync && syncStore_ && !syncStore_()
                              ? std::string("The MQTT library's store could not be synced: ") + std::strerror(errno)
                              : replaceJsonFile(positions, path_);
  if (!why.empty()) {
    // Only the first failure of a run is logged. failing_ and the queued callbacks stay until a
    // write succeeds.
    if (!failing_)
      makeLog(error, why + "; fetch positions are kept in memory and written again at the next change");
    failing_ = true;
    return;
  }
  if (failing_) makeLog(notice, "Fetch positions written to " + path_ + " again");
  failing_ = false;
  document_ = std::move(positions);
  runAfterWrite();
}

void FetchPositions::runAfterWrite() {
  // The queue is moved out before the callbacks run, so a callback that calls update and queues
  // another adds to a fresh afterWrite_ rather than the vector being iterated. clear makes the
  // moved-from vector certainly empty.
  std::vector<std::function<void()>> waiting = std::move(afterWrite_);
  afterWrite_.clear();
  for (const auto& work : waiting) work();
}
