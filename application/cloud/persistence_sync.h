#pragma once

// The MQTT library writes each message it is handed to a file of its own in
// the persistence directory and closes it without a sync: until the kernel
// writes it back (up to half a minute later on a board's SD card), a power
// cut loses it, though publish said it was taken. Whatever counts a payload
// as kept once the library holds it, before the broker has acknowledged it
// (a logger's fetch position moving past the records handed over), first
// makes the store durable with syncPersistence: one sync of the store's file
// system covers every file the library wrote since the last one, however
// many.

#include <string>

// syncfs of the file system that holds `directory`. True when it is on disk,
// or when the directory does not exist (the library has stored nothing
// there); false, with errno kept, when the sync failed.
bool syncPersistence(const std::string& directory);
