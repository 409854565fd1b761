#pragma once

// A remote BACnet device that the gateway reads: its configured objects by
// name, and the run-time state that the polling loop, the COV subscriptions
// and the read synchronizer share.
//
// Threads and locks: the objects and their properties are made once by the
// loader, before any other thread sees the device, and never change; their
// values follow the rule of bacnet_object_ref.h. `mInvokeID` is guarded by
// `m_invokeIDMutex`, for one operation (lock order: docs/architecture.md).
// The flags, `poll` and `lastAnswerAtMs` are atomic, each written by one
// thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "application/device/bacnet/bacnet_object_ref.h"
#include "application/device/idevice.h"
#include "integration/cov_process_ids.h"

class bacnetDevice : public Idevice {
 public:
  bacnetDevice() = default;
  bacnetDevice(uint32_t DeviceInstance, std::string DeviceToken);
  ~bacnetDevice() override = default;

  bacnetDevice(const bacnetDevice&) = delete;
  bacnetDevice& operator=(const bacnetDevice&) = delete;

  // The Present_Values marked since they were last taken, the latest of
  // each object, by object name; null when none. Takes them and the readings
  // they replaced.
  nlohmann::json GetTeleMetryData() const override;
  // Every Present_Value not yet taken, the replaced ones included, each
  // under the time it was received or at most a second after it, grouped by
  // "ts", oldest first; takes them (bacnet_device_telemetry.cpp gives the
  // rule of the times).
  std::vector<TimedReadings> TakeTelemetry() const override;
  // The other marked properties as texts, keyed by object name and suffix;
  // null when none. Takes the marks of what it returns.
  nlohmann::json GetAttributeData() const override;
  // `lastAnswerAtMs` in decimal: when the device's last answer was
  // received. The readings carry times of their own (TakeTelemetry).
  std::string GetTimeStamp() const override;

  // What a key of the invoke-id map was recorded for: the object (none for
  // the read of Protocol_Services_Supported) and, for a request, its number
  // (request_owners.h; 0 for a subscription or a request without one).
  struct InvokeRecord {
    BACnetObjRef* object;
    uint64_t request;
  };
  // The map's keys are of two kinds: the invoke ids (0 to 255) of the
  // polling loop's requests, and from firstProcessID (256) the subscriber
  // process identifiers of COV subscriptions.
  static constexpr bool isInvokeIdKey(uint32_t key) { return key < firstProcessID; }
  static_assert(firstProcessID > UINT8_MAX, "every invoke id lies below the process identifiers");
  // Adds (key, object) after any entries with the same key; the key, cut to
  // 16 bits, is an invoke id or a subscriber process identifier.
  void SetMapInvokeID(uint32_t iid, BACnetObjRef* ObjProp, uint64_t request = 0);
  // Copies, to walk without the lock: the objects only, or whole records.
  std::multimap<uint16_t, BACnetObjRef*> GetMapInvokeID() const;
  std::multimap<uint16_t, InvokeRecord> GetInvokeRecords() const;
  // Copies the records of these keys only (ascending, no repeats).
  std::multimap<uint16_t, InvokeRecord> GetInvokeRecords(const std::vector<uint16_t>& keys) const;
  // The object of the first entry with that key, or null.
  BACnetObjRef* GetObjPropertyForInvokeId(uint8_t IID) const;
  // Removes every entry with that key; none is no error.
  void DeleteInvokeID(uint16_t invokeID);
  // Removes the entries of that key recorded for request `request` or for an
  // earlier one: the stack handed the invoke id out again, so those requests
  // have ended.
  void DeleteRequest(uint16_t invokeID, uint64_t request);
  // Removes the entries of that key recorded for request `request` alone (a
  // request that timed out): an earlier request's answer under the key may
  // still wait to be applied, and a later request is still open. Returns
  // how many went.
  std::size_t DeleteTimedOutRequest(uint16_t invokeID, uint64_t request);

  // Notes when the device's last answer was received: `receivedAtMs`, or
  // for an answer that was not dated when it came (0) `wallClockMs` now.
  // Returns the time noted, under which the answer's values are stored.
  int64_t UpdateTimeStamp(int64_t receivedAtMs);
  // Seconds, 1 to 28800; anything else gives 28799.
  void SetCOVLifeTime(uint64_t DeviceCOVLifetime);

  // Milliseconds since the epoch: when the last answer applied to the
  // device was received, the time stamp its payloads carry; 0 until then
  // (CurrentTimeStamp, though it holds no current time).
  std::atomic<int64_t> lastAnswerAtMs{0};
  // The wall clock in milliseconds since the epoch, where UpdateTimeStamp
  // dates an undated answer: the system clock unless a test steps it, so it
  // jumps when the system's time is set, and a stall of the process counts
  // whole. Set before other threads see the device.
  std::function<int64_t()> wallClockMs = systemWallClockMs;
  // BACnet device instance.
  uint32_t instance = 0;
  std::string token;
  // Lifetime in seconds of the device's COV subscriptions.
  uint64_t covlifetime = 300;
  // The polling loop's cycle counter for this device.
  std::atomic<uint64_t> poll{0};
  // The objects by name, in ascending byte order of the names.
  std::map<std::string, std::unique_ptr<BACnetObjRef>> mObjRef;
  // ReadPropertyMultiple is supported.
  std::atomic<bool> supportRPM{false};
  // The answer to the read of Protocol_Services_Supported has been applied.
  std::atomic<bool> PSS{false};
  // The polling loop has issued a ReadPropertyMultiple.
  std::atomic<bool> RPMIssued{false};
  // SubscribeCOV is supported.
  std::atomic<bool> supportCOV{false};
  // "isCovEnabled": the objects may be watched by COV subscriptions.
  std::atomic<bool> COVEnabled{false};

 private:
  static int64_t systemWallClockMs();
  void logDeletion(uint16_t invokeID) const;

  std::multimap<uint16_t, InvokeRecord> mInvokeID;
  mutable std::mutex m_invokeIDMutex;
};
