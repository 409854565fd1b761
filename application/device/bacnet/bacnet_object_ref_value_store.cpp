// The value store: which received values of an object are stored and marked
// for publication.
//
// The first value a property receives is stored, and so is a value whose type
// differs from the stored one. After that, by type:
//   float          |old - new| > |cov|                           force push
//   double         |old - new| >= |cov|                          force push
//   long           |old - new| >= |cov|                          -
//   unsigned long, unsigned char, string, date, time: any difference
//   PriorityArray  (Priority_Array only) a slot that differs: two NaN are
//                  equal, a NaN against a number differs, two numbers differ
//                  by more than 1e-10
// A NaN against a number is a change; two NaN are not. A Present_Value
// stored over one not yet published keeps the older one, with the time it
// was received, for the publisher.
// Force push stores an unchanged value once more than ForcePushTimeout seconds, or with a COV
// subscription more than covlifetime seconds, have passed since the last
// stored value. Other types (date-time, state texts, error words, services
// supported), Protocol_Services_Supported itself and properties the object
// does not poll are dropped.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "application/device/bacnet/bacnet_object_ref.h"
#include "application/logging.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

using Clock = std::chrono::steady_clock;

template <typename T>
constexpr bool isStoredType =
    std::is_same_v<T, float> || std::is_same_v<T, double> || std::is_same_v<T, long> ||
    std::is_same_v<T, unsigned long> || std::is_same_v<T, unsigned char> || std::is_same_v<T, std::string> ||
    std::is_same_v<T, frDate> || std::is_same_v<T, frTime> || std::is_same_v<T, PriorityArray>;

struct Comparison {
  bool changed;
  // An unchanged value may still be stored by the force-push rule.
  bool forcePushable;
};

// Whether two readings differ by more than the increment (or by at least it,
// when `inclusive`); a reading going to or coming from NaN always does.
bool differs(double stored, double received, double increment, bool inclusive) {
  if (std::isnan(stored) || std::isnan(received)) return std::isnan(stored) != std::isnan(received);
  const double difference = std::fabs(stored - received);
  return inclusive ? difference >= increment : difference > increment;
}

bool slotDiffers(float stored, float received) {
  if (std::isnan(stored) || std::isnan(received)) return std::isnan(stored) != std::isnan(received);
  return std::fabs(stored - received) > 1e-10f;
}

Comparison compare(float stored, float received, double increment) {
  return {differs(stored, received, increment, false), true};
}
Comparison compare(double stored, double received, double increment) {
  return {differs(stored, received, increment, true), true};
}
Comparison compare(long stored, long received, double increment) {
  return {differs(static_cast<double>(stored), static_cast<double>(received), increment, true), false};
}
Comparison compare(const PriorityArray& stored, const PriorityArray& received, double) {
  for (std::size_t slot = 0; slot < stored.size(); ++slot)
    if (slotDiffers(stored[slot], received[slot])) return {true, false};
  return {false, false};
}
Comparison compare(const frDate& stored, const frDate& received, double) {
  return {std::memcmp(&stored, &received, sizeof stored) != 0, false};
}
Comparison compare(const frTime& stored, const frTime& received, double) {
  return {std::memcmp(&stored, &received, sizeof stored) != 0, false};
}
template <typename T>
Comparison compare(const T& stored, const T& received, double) {
  return {stored != received, false};
}

// A Present_Value that the publisher has not taken yet is kept when a newer
// one takes its place: a device may send several readings between two
// passes of the publisher, and one batch of results may carry several.
void keepUnpublished(PropertyRef& ref) {
  if (!ref.valueChanged || ref.propertyID != frPropPresentValue) return;
  if (ref.replaced.size() == PropertyRef::replacedKept) ref.replaced.erase(ref.replaced.begin());
  ref.replaced.push_back({ref.value, ref.valueReceivedAtMs});
}

int64_t receivedAt(const objectPropertyValStruct& pv) {
  if (pv.receivedAtMs != 0) return pv.receivedAtMs;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

void BACnetObjRef::SetPropertyValueMap(const objectPropertyValStruct& pv) { SetPropertyValueMap(pv, receivedAt(pv)); }

void BACnetObjRef::SetPropertyValueMap(const objectPropertyValStruct& pv, int64_t receivedAtMs, Clock::time_point now) {
  const double increment = std::fabs(static_cast<double>(cov));
  // Each value is stored together with its time, under the lock the
  // publisher takes readings under (bacnet_device_telemetry.cpp).
  std::lock_guard<std::mutex> guard(mutexLock);
  for (const auto& [property, received] : pv.propertyResult) {
    if (property == frPropProtocolServicesSupported) continue;
    if (std::holds_alternative<PriorityArray>(received) && property != frPropPriorityArray) continue;
    PropertyRef* ref = nullptr;
    for (const auto& candidate : propertyRef) {
      if (candidate->propertyID == property) {
        ref = candidate.get();
        break;
      }
    }
    if (ref == nullptr) continue;

    std::visit(
        [&](const auto& value) {
          using T = std::decay_t<decltype(value)>;
          if constexpr (isStoredType<T>) {
            const T* stored = std::get_if<T>(&ref->value);
            if constexpr (std::is_same_v<T, std::string>) {
              if (stored != nullptr) makeLog(debug, "SetPropertyValueMap character string");
            }
            if (stored == nullptr && !std::holds_alternative<std::monostate>(ref->value))
              makeLog(notice, "BACnet object " + name + ": property " + std::to_string(property) +
                                  " arrived with another type; the new value is stored");
            if (stored != nullptr) {
              const Comparison comparison = compare(*stored, value, increment);
              const double since = std::chrono::duration<double>(now - ref->valueChangedAt).count();
              const bool forcePushDue = since > ForcePushTimeout || (covSubscription && since > covlifetime);
              if (!comparison.changed && !(comparison.forcePushable && forcePushDue)) return;
            }
            keepUnpublished(*ref);
            ref->value = value;
            ref->valueChanged = true;
            ref->valueChangedAt = now;
            ref->valueReceivedAtMs = receivedAtMs;
          }
        },
        received);
  }
}
