#pragma once

// The loggers' fetch positions: how far each logger's memory has been fetched
// and its records handed over. The positions in memory are the truth while
// the gateway runs; the fetch-position file is their copy for a restart, one
// object with an entry per logger serial number,
// {"last_period": P, "last_record": R}, or null before the first logger was
// seen. The file is read at start-up and again for a logger that has no
// position yet; it is rewritten whole (every logger's entry, and the entries
// it held for others) whenever a position changes, atomically (writeJSON),
// and only on the wireless I/O thread. A position moves only forward, except
// when the logger's memory was restarted.
//
// The file counts the records before a position as kept, and the MQTT
// library holds them only in files it has not synced (persistence_sync.h): so
// every write of the file is preceded by one sync of the library's store
// (syncStore), and a sync that fails counts as a failed write. Only the
// first entry of a new logger, written while every earlier write succeeded,
// counts nothing new and goes without one.
//
// A file or entry that cannot be read (hand-edited, say) is taken as empty,
// with a warning: a logger without a position is then fetched from its first
// record, which repeats records but loses none. A write that fails is logged
// once, until one succeeds again; work that relies on a position being in
// the file (removing a finished task) waits for that write.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/wireless/wireless_device.h"

// The document, or null when the file is missing or not JSON.
nlohmann::json readFetchPositions(const std::string& path);
// The logger's entry, or nothing when it has none or one that is not usable.
std::optional<FetchPosition> fetchPositionOf(const nlohmann::json& positions, const std::string& serial);

class FetchPositions {
 public:
  // Reads the file. `syncStore` makes the MQTT library's store durable;
  // false when it could not (none: nothing to sync).
  explicit FetchPositions(std::string path, std::function<bool()> syncStore = {});

  // The logger's position in memory, if it has one.
  std::optional<FetchPosition> known(const std::string& serial) const;
  // For a logger without a position in memory: its entry in the file, read
  // now, or else the start of its memory, which is stored.
  FetchPosition adopt(const std::string& serial);
  // A position safe to keep (see PositionSink): taken when it lies beyond the
  // one in memory, or when `reset`; the file is rewritten when it changed.
  // `then` runs once the file holds the position.
  void update(const std::string& serial, FetchPosition position, bool reset, std::function<void()> then = {});
  // Writes the positions again when the last write failed.
  void retryFailedWrite();

 private:
  // `sync`: sync the store first.
  void write(bool sync = true);
  void runAfterWrite();

  std::string path_;
  std::function<bool()> syncStore_;
  // The file's entries as last read or written, for loggers not in memory.
  nlohmann::json document_;
  std::map<std::string, FetchPosition> memory_;
  std::vector<std::function<void()>> afterWrite_;
  bool failing_ = false;
};
