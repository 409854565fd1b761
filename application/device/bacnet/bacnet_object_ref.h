#pragma once

// A configured object of a remote BACnet device, its polled properties, and
// the value store that decides which received values are worth publishing.
//
// Locking: an object's `mutexLock` guards the `value`, `valueChanged`,
// `valueChangedAt`, `valueReceivedAtMs`, `replaced` and `publishedAtMs` of
// its properties; the store takes it on the read synchronizer's thread, the
// telemetry and attribute builders on the cloud publishing thread (lock
// order: docs/architecture.md). Everything else of an object is fixed once
// the device is loaded, except the two atomic flags.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bacnet/stack/protocol_numbers.h"
#include "integration/object_property_value.h"

// One polled property of an object, with the last value stored for it.
struct PropertyRef {
  PropertyRef(uint32_t devicePropertyID, uint32_t deviceObjectInstance);

  // The last value stored, not the last one received: an unchanged value
  // that is not stored leaves the reference for the next comparison.
  PropertyValue value;
  uint32_t propertyID;
  // Steady clock: when `value` was last stored (at first, when made).
  std::chrono::steady_clock::time_point valueChangedAt;
  // Stored and not yet published.
  bool valueChanged = false;
  uint32_t objectInstance;
  // System clock, milliseconds since the epoch: when `value` was received,
  // as SetPropertyValueMap was given it; stored with it.
  int64_t valueReceivedAtMs = 0;
  // A reading with the time it was received.
  struct Replaced {
    PropertyValue value;
    int64_t receivedAtMs;
  };
  // Present_Values that a newer one replaced before the publisher took them,
  // oldest first, so that every reading of a device that changes faster
  // than the publisher passes still goes out; at most replacedKept.
  std::vector<Replaced> replaced;
  static constexpr std::size_t replacedKept = 32;
  // The "ts" under which the last reading of this property went out: the
  // next one goes out after it, unless the clock was set back
  // (bacnet_device_telemetry.cpp).
  int64_t publishedAtMs = 0;
};

// What an object holds, the cost that grows with a site (x86-64; a 32-bit
// board takes less): this object (136 B: its value lock 40 B, its name 32 B),
// its node in the device's map by name (about 72 B), its property vector,
// and one PropertyRef of 136 B per polled property, 72 B of it the last value
// (a variant as large as a Priority_Array of 16 Reals), a replaced reading
// 80 B more while one waits. An object watched by COV adds its subscription
// (integration/cov_subscriptions.h: about 100 B in the table, 50 B in its
// index) and its record in the device's invoke-id map (about 56 B).
class BACnetObjRef {
 public:
  // `objectType` must be a text of the object-type table (else
  // std::out_of_range); `objectCOV` a decimal number that fits a float (else
  // std::invalid_argument), as covIncrement reads it.
  BACnetObjRef(std::string objectName, const std::string& objectType, uint32_t objectInstance,
               std::vector<std::unique_ptr<PropertyRef>> objectProperty, uint32_t objectPriority,
               const std::string& objectCOV, uint32_t forcePushTimeOut, uint64_t covLifeTime);

  BACnetObjRef(const BACnetObjRef&) = delete;
  BACnetObjRef& operator=(const BACnetObjRef&) = delete;

  // Raises std::out_of_range for a text that is not in the table.
  void SetObjectType(const std::string& objectType);

  // Type in the upper 10 bits, instance in the lower 22.
  uint32_t objectIdentifier() const { return frObjectId(type, instance); }

  // Stores the values of one result of this object, received at
  // `receivedAtMs` (system clock, milliseconds since the epoch; the result's
  // own receivedAtMs is not read), and marks the changes (see
  // bacnet_object_ref_value_store.cpp for the rules); `now` is the steady
  // clock's, for force push. Never fails on a value.
  void SetPropertyValueMap(const objectPropertyValStruct& pv, int64_t receivedAtMs,
                           std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // The same, received at the result's receivedAtMs, or now when that is 0.
  void SetPropertyValueMap(const objectPropertyValStruct& pv);

  // Object type in the upper 10 bits of the object identifier, instance in
  // the lower 22.
  uint16_t type = 0;
  uint32_t instance = 0;
  // In configuration order.
  std::vector<std::unique_ptr<PropertyRef>> propertyRef;
  uint32_t priority = 0;
  // The object's key in its device and the first part of its cloud keys.
  std::string name;
  // COV increment; changes are compared against its absolute value.
  float cov = 0;
  // May be watched by a COV subscription; cleared by the read synchronizer.
  std::atomic<bool> objectCOVSupport{true};
  // Seconds after which an unchanged analog value is stored again.
  uint32_t ForcePushTimeout = 0;
  // A COV subscription has been made for the object; then an unchanged
  // analog value is also stored again once `covlifetime` has passed.
  std::atomic<bool> covSubscription{false};
  uint64_t covlifetime = 0;
  std::mutex mutexLock;
};

// The BACnet object type number of an "object-type" text, compared exactly,
// or nothing for a text that is not in the table.
std::optional<uint16_t> objectTypeNumber(const std::string& text);
// The "object-type" text of a type number; empty for a number not in the table.
std::string objectTypeName(uint16_t type);

// A "cov" text as a float: leading blanks and a sign allowed, reading stops
// at the first character that cannot continue the number. Nothing when the
// text does not begin with a decimal number or the number is not a finite
// float (too large, "inf", "nan").
std::optional<float> covIncrement(const std::string& text);
