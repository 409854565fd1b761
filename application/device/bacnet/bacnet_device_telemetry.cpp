// Telemetry of a remote BACnet device: each object's marked Present_Value,
// keyed by the object's name, and before it the Present_Values it replaced
// before a pass took them, each under the time the answer or notification
// that brought it was received, or a millisecond after the object's reading
// published before it where that one went out as late or later, but never
// more than clockStepMs after its receipt (takeReadings gives the rule).
#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <type_traits>

#include "application/device/bacnet/bacnet_device.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr const char* offline = "Offline";
// Devices report a float reading at or below this when they have none.
constexpr float offlineMark = -1e8f;
// A reading goes out at most this long after it was received. Where the
// one published before it would push it further, the clock was set back
// (NTP, an operator, a board without a real-time clock at boot): put after
// that one, it would date every later reading to the same moment, a
// millisecond apart, until the clock caught up.
constexpr int64_t clockStepMs = 1000;

// The published reading, or nothing for a type that is not a reading (it
// stays marked). A float goes out as the double it is, so 21.3f is
// 21.299999237060547; a reading that no JSON number can carry is "Offline".
std::optional<nlohmann::json> reading(const PropertyValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<nlohmann::json> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, float>) {
          if (!std::isfinite(v) || v <= offlineMark) return nlohmann::json(offline);
          return nlohmann::json(static_cast<double>(v));
        } else if constexpr (std::is_same_v<T, double>) {
          if (!std::isfinite(v)) return nlohmann::json(offline);
          return nlohmann::json(v);
        } else if constexpr (std::is_same_v<T, unsigned long> || std::is_same_v<T, long>) {
          return nlohmann::json(v);
        } else {
          return std::nullopt;
        }
      },
      value);
}

// The readings of one Present_Value due for publication, into `byTime`:
// the replaced ones (oldest first), then the current one when it is marked.
// Each goes out under the time it was received, r; where the reading of
// the object published before it (in this pass or an earlier one) went out
// under p >= r, under p + 1 instead, unless p + 1 is more than clockStepMs
// after r: then under r. So every reading goes out within [r, r +
// clockStepMs], and readings of one object keep the order they were
// received in, each under a "ts" of its own, however late they were
// applied, as long as the clock is not set back by about clockStepMs or more.
void takeReadings(PropertyRef& property, const std::string& name, std::map<int64_t, nlohmann::json>& byTime) {
  int64_t last = property.publishedAtMs;
  auto put = [&](int64_t received, const PropertyValue& value) {
    std::optional<nlohmann::json> published = reading(value);
    if (!published) return false;
    const int64_t after = std::max(received, last + 1);
    last = after - received > clockStepMs ? received : after;
    byTime[last][name] = std::move(*published);
    return true;
  };
  for (const PropertyRef::Replaced& replaced : property.replaced) put(replaced.receivedAtMs, replaced.value);
  property.replaced.clear();
  if (property.valueChanged && put(property.valueReceivedAtMs, property.value)) property.valueChanged = false;
  property.publishedAtMs = last;
}

}  // namespace

std::vector<Idevice::TimedReadings> bacnetDevice::TakeTelemetry() const {
  std::map<int64_t, nlohmann::json> byTime;
  for (const auto& [name, object] : mObjRef) {
    // The store keeps a value and the time it was received under this
    // lock together: a reading is taken with its own time or not at all.
    std::lock_guard<std::mutex> guard(object->mutexLock);
    for (const auto& property : object->propertyRef)
      if (property->propertyID == frPropPresentValue) takeReadings(*property, name, byTime);
  }
  std::vector<TimedReadings> readings;
  for (auto& [ms, values] : byTime) readings.push_back({std::to_string(ms), std::move(values)});
  return readings;
}

nlohmann::json bacnetDevice::GetTeleMetryData() const {
  // The latest reading of each object; the earlier ones are taken with it.
  nlohmann::json telemetry;
  for (auto& [ms, values] : TakeTelemetry())
    for (auto& [name, value] : values.items()) telemetry[name] = std::move(value);
  return telemetry;
}
