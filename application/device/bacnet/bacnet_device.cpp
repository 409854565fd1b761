/*
 * Implements a remote BACnet device's bookkeeping. A mutex-guarded multimap links invoke ids or
 * subscriber process identifiers to the object and request number recorded for them. It is read
 * through copies and pruned by key, by request up to a number, or by one timed-out request. It
 * also keeps the last answer's time stamp and clamps the COV lifetime.
 */
#include "application/device/bacnet/bacnet_device.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "application/logging.h"

bacnetDevice::bacnetDevice(uint32_t DeviceInstance, std::string DeviceToken)
    : instance(DeviceInstance), token(std::move(DeviceToken)) {}

void bacnetDevice::SetMapInvokeID(uint32_t iid, BACnetObjRef* ObjProp, uint64_t request) {
  // Keys above 65535 are cut to 16 bits, e.g. 65792 is stored as 256.
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  // A multimap inserts after the entries of an equal key.
  mInvokeID.emplace(static_cast<uint16_t>(iid), InvokeRecord{ObjProp, request});
}

std::multimap<uint16_t, BACnetObjRef*> bacnetDevice::GetMapInvokeID() const {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  std::multimap<uint16_t, BACnetObjRef*> objects;
  // The source is walked in key order, so hinting at the end appends cheaply and keeps equal keys
  // in insertion order.
  for (const auto& [key, record] : mInvokeID) objects.emplace_hint(objects.end(), key, record.object);
  return objects;
}

std::multimap<uint16_t, bacnetDevice::InvokeRecord> bacnetDevice::GetInvokeRecords() const {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  return mInvokeID;
}

std::multimap<uint16_t, bacnetDevice::InvokeRecord> bacnetDevice::GetInvokeRecords(
    const std::vector<uint16_t>& keys) const {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  std::multimap<uint16_t, InvokeRecord> records;
  for (uint16_t key : keys) {
    auto [entry, last] = mInvokeID.equal_range(key);
    // With keys ascending, each key's records go after those of earlier keys, so the end hint
    // stays correct.
    for (; entry != last; ++entry) records.emplace_hint(records.end(), *entry);
  }
  return records;
}

BACnetObjRef* bacnetDevice::GetObjPropertyForInvokeId(uint8_t IID) const {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  // The uint8_t argument can reach only keys 0 to 255, the invoke ids, never a subscriber process
  // identifier.
  auto entry = mInvokeID.find(IID);
  return entry == mInvokeID.end() ? nullptr : entry->second.object;
}

void bacnetDevice::logDeletion(uint16_t invokeID) const {
  makeLog(debug, "Deleting expired iid: " + std::to_string(invokeID) + " for device: " + std::to_string(instance));
}

void bacnetDevice::DeleteInvokeID(uint16_t invokeID) {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  // Logged even when the key has no entries.
  logDeletion(invokeID);
  mInvokeID.erase(invokeID);
}

void bacnetDevice::DeleteRequest(uint16_t invokeID, uint64_t request) {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  logDeletion(invokeID);
  // Erases entries whose request is at most `request`, so entries recorded with 0 always go; e.g.
  // requests 3 and 5 under the key, with `request` 4, leave only 5.
  auto [entry, last] = mInvokeID.equal_range(invokeID);
  while (entry != last) entry = entry->second.request <= request ? mInvokeID.erase(entry) : std::next(entry);
}

std::size_t bacnetDevice::DeleteTimedOutRequest(uint16_t invokeID, uint64_t request) {
  std::lock_guard<std::mutex> guard(m_invokeIDMutex);
  std::size_t removed = 0;
  auto [entry, last] = mInvokeID.equal_range(invokeID);
  while (entry != last) {
    // Only an exact match is removed; earlier and later requests under the key stay.
    if (entry->second.request != request) {
      ++entry;
      continue;
    }
    entry = mInvokeID.erase(entry);
    ++removed;
  }
  // Logged only when something was removed, unlike DeleteInvokeID.
  if (removed) logDeletion(invokeID);
  return removed;
}

int64_t bacnetDevice::systemWallClockMs() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count();
}

int64_t bacnetDevice::UpdateTimeStamp(int64_t receivedAtMs) {
  // A zero time marks an undated answer, which is then dated by wallClockMs at this moment.
  const int64_t at = receivedAtMs != 0 ? receivedAtMs : wallClockMs();
  lastAnswerAtMs = at;
  return at;
}

void bacnetDevice::SetCOVLifeTime(uint64_t DeviceCOVLifetime) {
  // For example 0 or 30000 becomes 28799, while 300 stays 300.
  covlifetime = (DeviceCOVLifetime >= 1 && DeviceCOVLifetime <= 28800) ? DeviceCOVLifetime : 28799;
}

// The atomic is read once and printed in decimal milliseconds.
std::string bacnetDevice::GetTimeStamp() const { return std::to_string(lastAnswerAtMs.load()); }
