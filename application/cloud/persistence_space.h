#pragma once

// The MQTT library keeps every message it is handed in a file of its
// persistence directory until the broker has it. When that file cannot be
// written (a full disk) the library accepts the message all the same: the
// message is lost, and once the broker is back the library's send thread
// crashes on it (a null read). So nothing is handed to the library without
// room for its file, and a reserve besides for the log, the settings files
// and the files the library writes while it sends.

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr uint64_t persistenceReserveBytes = 4 * 1024 * 1024;

// Whether the file system of `directory` has room for a file of `fileBytes`
// (in whole blocks) with persistenceReserveBytes left over, and a few free
// inodes. A directory that cannot be examined counts as room: the library
// then reports its own errors.
bool persistenceHasRoom(const std::string& directory, std::size_t fileBytes);
