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
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr const char* offline = "Offline";
// Devices report a float reading at or below this when they have none.
constexpr float offlineMark = -1e8f;
// A reading that wants a time more than this before the one published
// before it was dated after the clock was set back (NTP, an operator, a
// board without a real-time clock at boot). Put after that one, it would
// date every later reading to the same moment, a millisecond apart, until
// the clock caught up.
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
// The current reading wants the device's time stamp, which is never older
// than the last reading received; each replaced reading wants the time it
// was received, unless that would not come before the reading that replaced
// it (two received within one millisecond): then a millisecond before that
// one. And each goes out after the reading published before it, in this
// pass or an earlier one: a millisecond later where the time it wants would
// not, unless that time is more than clockStepMs earlier: then that time.
// So readings of one object never share a "ts" and keep their order while
// the clock is not set back.
void takeReadings(PropertyRef& property, const std::string& name, int64_t stamp,
                  std::map<int64_t, nlohmann::json>& byTime) {
  std::vector<int64_t> wanted(property.replaced.size());
  int64_t next = stamp > 0 ? stamp : std::numeric_limits<int64_t>::max();
  for (std::size_t i = wanted.size(); i-- > 0;)
    wanted[i] = next = std::min(property.replaced[i].receivedAtMs, next - 1);

  int64_t last = property.publishedAtMs;
  auto put = [&](int64_t want, const PropertyValue& value) {
    std::optional<nlohmann::json> published = reading(value);
    if (!published) return false;
    last = want < last - clockStepMs ? want : std::max(want, last + 1);
    byTime[last][name] = std::move(*published);
    return true;
  };
  for (std::size_t i = 0; i < wanted.size(); ++i) put(wanted[i], property.replaced[i].value);
  property.replaced.clear();
  if (property.valueChanged && put(stamp, property.value)) property.valueChanged = false;
  property.publishedAtMs = last;
}

}  // namespace

std::vector<Idevice::TimedReadings> bacnetDevice::TakeTelemetry() const {
  std::map<int64_t, nlohmann::json> byTime;
  for (const auto& [name, object] : mObjRef) {
    std::lock_guard<std::mutex> guard(object->mutexLock);
    // Loaded under the object's lock, which the read synchronizer stores
    // values under after it noted the stamp: a value applied while the walk
    // was at an earlier object is never dated before it was received.
    const int64_t stamp = CurrentTimeStamp.load();
    for (const auto& property : object->propertyRef)
      if (property->propertyID == frPropPresentValue) takeReadings(*property, name, stamp, byTime);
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
