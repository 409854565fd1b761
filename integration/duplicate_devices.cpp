// The clash of two devices announcing one instance (duplicate_devices.h).
#include "integration/duplicate_devices.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "application/logging.h"

namespace {

std::mutex addressesMutex;  // guards lastAddress and loggedPairs
std::map<dword, std::string> lastAddress;
std::set<std::pair<dword, std::pair<std::string, std::string>>> loggedPairs;

constexpr octet bipMacLength = 6;

// A BACnet/IP MAC as address:port, any other as hex octets; a routed
// sender's network number and its address there follow.
std::string addressText(const frSource& s) {
  auto hex = [](const octet* p, octet n) {
    std::string out;
    char two[3];
    for (octet i = 0; i < n && i < 8; ++i) {
      std::snprintf(two, sizeof two, "%02X", p[i]);
      out += two;
    }
    return out;
  };
  std::string text;
  if (s.slen == bipMacLength)
    text = std::to_string(s.sadr[0]) + "." + std::to_string(s.sadr[1]) + "." + std::to_string(s.sadr[2]) + "." +
           std::to_string(s.sadr[3]) + ":" + std::to_string(s.sadr[4] << 8 | s.sadr[5]);
  else
    text = hex(s.sadr, s.slen);
  if (s.snet) text += " network " + std::to_string(s.snet) + " address " + hex(s.sradr, s.srlen);
  return text;
}

// The stack hands fraIAm the binding itself for an instance in its table.
bool inBindingTable(const frBACnetdevice& announced) {
  return &announced >= devlist && &announced < devlist + frMaxDevices;
}

}  // namespace

void noteAnnouncedAddress(const frBACnetdevice& announced) {
  if (!inBindingTable(announced)) return;
  const std::string now = addressText(announced.src);
  std::lock_guard<std::mutex> guard(addressesMutex);
  std::string& before = lastAddress[announced.devinst];
  if (!before.empty() && before != now) {
    const auto pair = before < now ? std::make_pair(before, now) : std::make_pair(now, before);
    if (loggedPairs.insert({announced.devinst, pair}).second)
      makeLog(warning, "BACnet: device instance " + std::to_string(announced.devinst) + " is announced from " +
                           before + " and from " + now + "; requests go to the last one heard");
  }
  before = now;
}

void resetAnnouncedAddresses() {
  std::lock_guard<std::mutex> guard(addressesMutex);
  lastAddress.clear();
  loggedPairs.clear();
}
