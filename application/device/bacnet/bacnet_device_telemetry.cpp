// Telemetry of a remote BACnet device: every marked Present_Value, keyed by
// its object's name, and before them the Present_Values that were replaced
// before a pass took them, each under the time it was received.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <optional>
#include <type_traits>

#include "application/device/bacnet/bacnet_device.h"

namespace {

constexpr const char* offline = "Offline";
// Devices report a float reading at or below this when they have none.
constexpr float offlineMark = -1e8f;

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

}  // namespace

nlohmann::json bacnetDevice::GetTeleMetryData() const {
  nlohmann::json telemetry;
  for (const auto& [name, object] : mObjRef) {
    std::lock_guard<std::mutex> guard(object->mutexLock);
    for (const auto& property : object->propertyRef) {
      if (property->propertyID != bacnetProperty::presentValue || !property->valueChanged) continue;
      if (std::optional<nlohmann::json> value = reading(property->value)) {
        telemetry[name] = std::move(*value);
        property->valueChanged = false;
      }
    }
  }
  return telemetry;
}

std::vector<Idevice::TimedReadings> bacnetDevice::TakeReplacedReadings() const {
  // The current readings go out under the device's time stamp, which is never
  // older than the last reading received. Each replaced reading keeps the
  // time it was received unless that would not come before the reading that
  // replaced it (two received within one millisecond): then it goes out a
  // millisecond before that one. Readings of one object so never share a
  // "ts", keep their order, and none is dated after the current one.
  const int64_t stamp = CurrentTimeStamp.load();
  const int64_t newest = stamp > 0 ? stamp : std::numeric_limits<int64_t>::max();
  std::map<int64_t, nlohmann::json> byTime;
  for (const auto& [name, object] : mObjRef) {
    std::lock_guard<std::mutex> guard(object->mutexLock);
    for (const auto& property : object->propertyRef) {
      int64_t next = newest;
      for (auto earlier = property->replaced.rbegin(); earlier != property->replaced.rend(); ++earlier) {
        next = std::min(earlier->receivedAtMs, next - 1);
        if (std::optional<nlohmann::json> value = reading(earlier->value)) byTime[next][name] = std::move(*value);
      }
      property->replaced.clear();
    }
  }
  std::vector<TimedReadings> readings;
  for (auto& [ms, values] : byTime) readings.push_back({std::to_string(ms), std::move(values)});
  return readings;
}
