// The "ts" of a remote BACnet device's readings when time or threads do not
// keep still: the host clock set back or forward, results applied long after
// they were received, a result applied while the publisher walks the
// device's objects, results applied on one thread while the publisher takes
// them on another (which ThreadSanitizer checks, scripts/tsan.sh). Results go
// through the read synchronizer into a loaded device, each with the time it
// was received and the device's clock stepped by hand where the test needs
// it; the publisher's side is TakeTelemetry, as the cloud publisher calls it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "application/bacnet/read_synchronizer.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "support/bacnet_device_entry.h"
#include "support/recording_publisher.h"
#include "support/remote_bacnet_device.h"

namespace {

using nlohmann::json;

constexpr int64_t hourMs = 3'600'000;

int64_t systemNowMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Analog values "A", "B" and "C", walked in that order, each polling its
// Present_Value with a "cov" of 0.
json threeObjects() {
  return deviceEntry("1234", "BAC-1", false,
                     {objectRef("A", "analog-value", 1), objectRef("B", "analog-value", 2),
                      objectRef("C", "analog-value", 3)});
}

// A reading of one object and the "ts" it went out under.
struct Sent {
  std::string object;
  int64_t ts;
  double value;
};

std::vector<Sent> sent(const std::vector<Idevice::TimedReadings>& readings) {
  std::vector<Sent> out;
  for (const auto& [ts, values] : readings)
    for (const auto& [name, value] : values.items()) out.push_back({name, std::stoll(ts), value.get<double>()});
  return out;
}

class TelemetryTimes : public testing::Test {
 protected:
  // The object's Present_Value, as one ReadProperty answer received at
  // `receivedAtMs` brings it.
  void apply(const std::string& name, float value, int64_t receivedAtMs) {
    BACnetObjRef& object = remoteObject(*device, name);
    device->SetMapInvokeID(1, &object);
    objectPropertyValStruct answer;
    answer.invokeId = 1;
    answer.objectID = object.objectIdentifier();
    answer.aindex = frNoArrayIndex;
    answer.propertyResult[frPropPresentValue] = value;
    answer.receivedAtMs = receivedAtMs;
    sync.applyResults({answer});
  }

  PropertyRef& presentValue(const std::string& name) { return *remoteObject(*device, name).propertyRef.at(0); }

  LoggedTempDir dir;
  std::unique_ptr<bacnetDevice> device = loadRemoteDevice(threeObjects());
  BACnetReadSynchronizer sync{{device.get()}, BACnetReadSynchronizer::NoThreads{}};
};

// Passes of the publisher 10 s apart, each taking two readings of A: one
// received as its period starts, one as it ends, just before the pass.
// Between the last reading of one pass and the first of the next, the clock
// is stepped by the table's amount (0: not at all, so that the two come in
// one millisecond). Every reading goes out within a second after the time it
// was received, never before it; readings keep their order except across a
// step back of a second or more.
TEST_F(TelemetryTimes, AfterTheClockIsSetBackOrForwardReadingsGoOutNearIt) {
  constexpr int64_t marginMs = 1000;
  int64_t clockMs = 1'622'505'600'000;  // 2021-06-01T00:00:00Z
  device->wallClockMs = [&] { return clockMs; };
  const int64_t steps[] = {0, 0, -hourMs, 0, hourMs, 0, -400, 0, -2'000, 0, -1'000, 0, -3 * 365 * 24 * hourMs, 0};
  float value = 0;
  int64_t lastTs = 0;
  for (std::size_t pass = 0; pass < std::size(steps); ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass + 1) + ", the clock stepped by " + std::to_string(steps[pass]) + " ms");
    clockMs += steps[pass];
    const int64_t start = clockMs;
    std::vector<int64_t> received;
    for (int64_t after : {0, 10'000}) {
      clockMs = start + after;
      received.push_back(clockMs);
      apply("A", ++value, clockMs);
    }

    const std::vector<Sent> readings = sent(device->TakeTelemetry());
    ASSERT_EQ(readings.size(), received.size());
    for (std::size_t i = 0; i < readings.size(); ++i) {
      EXPECT_EQ(readings[i].value, value - static_cast<double>(readings.size() - 1 - i));
      const int64_t offset = readings[i].ts - received[i];
      EXPECT_GE(offset, 0) << "before it was received";
      EXPECT_LE(offset, marginMs) << offset << " ms after it was received";
      if (i > 0 || steps[pass] > -marginMs) {
        EXPECT_GT(readings[i].ts, lastTs);
      }
      lastTs = readings[i].ts;
    }
  }
}

// Answers received at t, t + 500 and t + 900 and applied `lag` later (a
// starved board, a large batch), with a pass of the publisher after the
// first was applied and another after the last: each reading goes out under
// the time it was received, so the cloud sees them in the order they came.
TEST_F(TelemetryTimes, ReadingsAppliedLateGoOutUnderTheTimesTheyWereReceived) {
  int64_t clockMs = 0;  // when each answer is applied
  device->wallClockMs = [&] { return clockMs; };
  const int64_t received[] = {0, 500, 900};
  int64_t t = 1'622'505'600'000;  // 2021-06-01T00:00:00Z
  for (int64_t lag : {0, 2'000, 15'000}) {
    SCOPED_TRACE("applied " + std::to_string(lag) + " ms after receipt");
    t += 60'000;
    std::vector<Sent> readings;
    auto pass = [&] {
      const std::vector<Sent> taken = sent(device->TakeTelemetry());
      readings.insert(readings.end(), taken.begin(), taken.end());
    };
    for (std::size_t i = 0; i < std::size(received); ++i) {
      clockMs = t + received[i] + lag;
      apply("A", static_cast<float>(i + 1), t + received[i]);
      if (i == 0) pass();
    }
    pass();

    std::vector<std::pair<int64_t, double>> byTime;  // (ts - t, value)
    for (const Sent& reading : readings) byTime.emplace_back(reading.ts - t, reading.value);
    std::sort(byTime.begin(), byTime.end());
    EXPECT_EQ(byTime, (std::vector<std::pair<int64_t, double>>{{0, 1.0}, {500, 2.0}, {900, 3.0}}));
  }
}

// An answer for C that the stack did not date is dated by the device's
// clock when it is applied; this clock first lets a walk of the publisher,
// on another thread, pass every object. The device's last answer came an
// hour ago. C's reading, taken by the next walk, goes out under a time no
// earlier than the clock gave: it was not in C's store before it was dated.
TEST_F(TelemetryTimes, AnUndatedReadingIsNotTakenBeforeItIsDated) {
  const int64_t dated = systemNowMs();
  device->lastAnswerAtMs = dated - hourMs;
  std::vector<Idevice::TimedReadings> readings;
  device->wallClockMs = [&] {
    std::thread walk([&] { readings = device->TakeTelemetry(); });
    walk.join();
    return dated;
  };
  apply("C", 30.0f, 0);
  for (auto& timed : device->TakeTelemetry()) readings.push_back(std::move(timed));

  const std::vector<Sent> taken = sent(readings);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].object, "C");
  EXPECT_GE(taken[0].ts, dated) << dated - taken[0].ts << " ms before it was dated";
}

// The device's last answer came an hour ago and A still waits to go out.
// The walk is held at B, past A, while an answer for C is applied: C goes
// out under a time no earlier than it was received.
TEST_F(TelemetryTimes, AReadingAppliedDuringTheWalkIsNotDatedBeforeItsReceipt) {
  storeValues(*device, "A", {{frPropPresentValue, 1.0f}});
  device->lastAnswerAtMs = systemNowMs() - hourMs;

  std::unique_lock<std::mutex> holdB(remoteObject(*device, "B").mutexLock);
  std::vector<Idevice::TimedReadings> readings;
  std::thread publisher([&] { readings = device->TakeTelemetry(); });
  // Once A's reading is taken, the walk has begun and waits at B.
  auto aTaken = [&] {
    std::lock_guard<std::mutex> guard(remoteObject(*device, "A").mutexLock);
    return !presentValue("A").valueChanged;
  };
  while (!aTaken()) std::this_thread::yield();
  const int64_t received = systemNowMs();
  apply("C", 30.0f, received);
  holdB.unlock();
  publisher.join();

  bool sentC = false;
  for (const Sent& reading : sent(readings)) {
    if (reading.object != "C") continue;
    sentC = true;
    EXPECT_EQ(reading.value, 30.0);
    EXPECT_GE(reading.ts, received) << received - reading.ts << " ms before it was received";
  }
  EXPECT_TRUE(sentC);
}

// The cloud publisher passes while the read synchronizer applies answers to
// every object on another thread, as the cloud-devices and bacnet-apply
// threads do: the answers go on from before the first pass to after the
// last, and at least one comes between two passes. Each object's readings
// reach the payloads in order, each under a "ts" of its own, its last one
// included.
TEST_F(TelemetryTimes, ThePublisherTakesReadingsWhileAnswersAreApplied) {
  const std::vector<std::string> names = {"A", "B", "C"};
  std::atomic<int64_t> clockMs{1'622'505'600'000};  // 2021-06-01T00:00:00Z
  device->wallClockMs = [&] { return clockMs.load(); };
  std::atomic<bool> published{false};
  std::atomic<std::size_t> answers{0};
  std::thread synchronizer([&] {
    for (; !published || answers < names.size(); ++answers)
      apply(names[answers % names.size()], static_cast<float>(answers), clockMs += 10);
  });
  RecordingPublisher publisher;
  const std::vector<Idevice*> devices{device.get()};
  for (int pass = 0; pass < 50; ++pass) {
    const std::size_t before = answers;
    publisher.publishOnce(devices);
    while (answers == before) std::this_thread::yield();
  }
  published = true;
  synchronizer.join();

  std::map<std::string, std::vector<std::pair<int64_t, double>>> byObject;  // (ts, value) by object
  for (const auto& [payload, attribute] : publisher.publishOnce(devices)) {
    if (attribute) continue;
    const json parsed = json::parse(payload);
    for (const json& entry : parsed["BAC-1"])
      for (const auto& [name, value] : entry["values"].items())
        byObject[name].emplace_back(entry["ts"].get<int64_t>(), value.get<double>());
  }
  for (std::size_t last = answers - names.size(); last < answers; ++last) {
    const std::string& name = names[last % names.size()];
    SCOPED_TRACE(name);
    auto& readings = byObject[name];
    std::sort(readings.begin(), readings.end());
    ASSERT_FALSE(readings.empty());
    EXPECT_EQ(readings.back().second, static_cast<double>(last)) << "the last reading went out";
    for (std::size_t i = 1; i < readings.size(); ++i) {
      EXPECT_LT(readings[i - 1].first, readings[i].first) << "two readings under one ts";
      EXPECT_LT(readings[i - 1].second, readings[i].second) << "readings out of order";
    }
  }
}

}  // namespace
