#pragma once

// Two devices that announce one device instance from different addresses:
// each I-Am rebinds the instance to its sender, so the gateway's requests go
// to whichever spoke last. fraIAm hands every I-Am here; for an instance in
// the binding table, an address that differs from the one it last came from
// is a clash, logged at the warning level with both addresses.
//
// One host can send I-Ams for an instance from any number of ports, so both
// the memory and the log stay bounded: each instance remembers only its
// last address and the last recentPairsKept pairs it saw (a new pair takes
// the place of the oldest), and writes at most one line every
// warningInterval. Only instances in the binding table are watched; the
// watches of instances that left it go once twice as many are held as the
// table has slots. The first clash of a pair
// not remembered is logged at once when no line of that instance came
// within the interval; later clashes are counted and reported on one line,
// with their count, once the interval has passed. Two devices that merely
// take turns (a pair remembered) add no line.
//
// Called on the main thread under the work lock (as fraIAm is).

#include <chrono>
#include <cstddef>

#include "bacnet/stack/transactions.h"

namespace duplicateDevices {
inline constexpr std::size_t recentPairsKept = 8;
inline constexpr std::chrono::seconds warningInterval{60};
}  // namespace duplicateDevices

void noteAnnouncedAddress(const frBACnetdevice& announced);
// The same at a given moment of the steady clock.
void noteAnnouncedAddress(const frBACnetdevice& announced, std::chrono::steady_clock::time_point now);
// The address pairs remembered over all instances.
std::size_t announcedPairsHeld();
// Forgets the addresses seen and the pairs logged (tests).
void resetAnnouncedAddresses();
