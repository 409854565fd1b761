#pragma once

// The fetch-position file: how far each logger's memory has been fetched and
// its records handed over, kept across restarts. One object with an entry per
// logger serial number, {"last_period": P, "last_record": R}, or null before
// the first logger was seen. Written whole and atomically (writeJSON), only
// on the wireless I/O thread, so entries of other loggers are carried along.
// A file or entry that cannot be read (hand-edited, say) is taken as empty,
// with a warning: the logger is then fetched from its first record again,
// which repeats records but loses none.

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "application/device/wireless_device.h"

// The document, or null when the file is missing or not JSON.
nlohmann::json readFetchPositions(const std::string& path);
// The logger's entry, or nothing when it has none or one that is not usable.
std::optional<FetchPosition> fetchPositionOf(const nlohmann::json& positions, const std::string& serial);
// Stores the logger's entry, keeping the others; false when not written.
bool storeFetchPosition(const std::string& path, const std::string& serial, FetchPosition position);
