// The clash of two devices announcing one instance (duplicate_devices.h).
#include "integration/duplicate_devices.h"

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "application/logging.h"
#include "integration/address_text.h"
#include "integration/stack_results.h"

namespace {

using Clock = std::chrono::steady_clock;
using duplicateDevices::recentPairsKept;
using duplicateDevices::warningInterval;

// A sender is kept and compared as its address, without its text.
struct AddressPair {
  PeerAddress low, high;
  bool operator==(const AddressPair&) const = default;
};

// What one instance's I-Ams have shown.
struct Watch {
  PeerAddress last;
  bool heard = false;
  // The pairs warned about or counted, the oldest overwritten first.
  std::array<AddressPair, recentPairsKept> recent{};
  std::size_t recentHeld = 0;
  std::size_t nextSlot = 0;
  // The latest clash of a pair not remembered; not on a line yet while
  // `unreported`.
  PeerAddress before, after;
  bool unreported = false;
  // I-Ams from another address than the one before, since the last line.
  std::uint64_t clashes = 0;
  bool logged = false;
  Clock::time_point lastLine;

  // False when the pair is remembered already.
  bool remember(const AddressPair& pair) {
    for (std::size_t i = 0; i < recentHeld; ++i)
      if (recent[i] == pair) return false;
    recent[nextSlot] = pair;
    nextSlot = (nextSlot + 1) % recent.size();
    if (recentHeld < recent.size()) ++recentHeld;
    return true;
  }
};

std::mutex watchesMutex;  // guards watches
std::map<dword, Watch> watches;

// A BACnet/IP MAC as address:port, any other as hex octets; a routed
// sender's network number and its address there follow.
std::string addressText(const PeerAddress& a) {
  return ::addressText(a.mac.data(), a.macLength, a.network, a.routedMac.data(), a.routedMacLength);
}

// The stack hands fraIAm the binding itself for an instance in its table.
bool inBindingTable(const frBACnetdevice& announced) {
  return &announced >= devlist && &announced < devlist + frMaxDevices;
}

void warn(dword instance, Watch& w, Clock::time_point now) {
  std::string line = "BACnet: device instance " + std::to_string(instance) + " is announced from " +
                     addressText(w.before) + " and from " + addressText(w.after) +
                     "; requests go to the last one heard";
  if (w.clashes > 1)
    line += "; " + std::to_string(w.clashes) + " I-Ams from a changed address since the last such line";
  makeLog(warning, line);
  w.unreported = false;
  w.clashes = 0;
  w.logged = true;
  w.lastLine = now;
}

// Instances leave the binding table when their slots are reused: their
// watches go once twice as many are held as the table has slots.
void forgetUnbound() {
  if (watches.size() <= 2 * frMaxDevices) return;
  std::set<dword> bound;
  for (const frBACnetdevice& d : devlist) bound.insert(d.devinst);
  std::erase_if(watches, [&](const auto& entry) { return !bound.contains(entry.first); });
}

}  // namespace

void noteAnnouncedAddress(const frBACnetdevice& announced) { noteAnnouncedAddress(announced, Clock::now()); }

void noteAnnouncedAddress(const frBACnetdevice& announced, Clock::time_point now) {
  if (!inBindingTable(announced)) return;
  const PeerAddress from = peerAddress(announced.src);
  std::lock_guard<std::mutex> guard(watchesMutex);
  Watch& w = watches[announced.devinst];
  if (w.heard && w.last != from) {
    ++w.clashes;
    const AddressPair pair = w.last < from ? AddressPair{w.last, from} : AddressPair{from, w.last};
    if (w.remember(pair)) {
      w.before = w.last;
      w.after = from;
      w.unreported = true;
    }
  }
  w.last = from;
  w.heard = true;
  if (w.unreported && (!w.logged || now - w.lastLine >= warningInterval)) warn(announced.devinst, w, now);
  forgetUnbound();
}

std::size_t announcedPairsHeld() {
  std::lock_guard<std::mutex> guard(watchesMutex);
  std::size_t held = 0;
  for (const auto& [instance, w] : watches) held += w.recentHeld;
  return held;
}

void resetAnnouncedAddresses() {
  std::lock_guard<std::mutex> guard(watchesMutex);
  watches.clear();
}
