// A remote BACnet device's run-time state: the map from invoke id or
// subscriber process identifier to object, which records an answer or a
// time-out retires, the COV lifetime and the time stamp.
#include "application/device/bacnet/bacnet_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <tuple>
#include <utility>
#include <vector>

#include "application/logged_temp_dir.h"
#include "support/bacnet_device_entry.h"
#include "support/remote_bacnet_device.h"

namespace {

using nlohmann::json;
using Entries = std::vector<std::pair<uint16_t, BACnetObjRef*>>;

json twoObjects() {
  return deviceEntry("1234", "BAC-1", true, {objectRef("A", "analog-value"), objectRef("B", "analog-value")});
}

Entries entries(const bacnetDevice& device) {
  const auto map = device.GetMapInvokeID();
  return Entries(map.begin(), map.end());
}

class BACnetDevice : public ::testing::Test {
 protected:
  LoggedTempDir dir;
  std::unique_ptr<bacnetDevice> device = loadRemoteDevice(twoObjects());
  BACnetObjRef* a = &remoteObject(*device, "A");
  BACnetObjRef* b = &remoteObject(*device, "B");
};

TEST_F(BACnetDevice, EntriesOfOneKeyKeepTheirOrderAndGoTogether) {
  device->SetMapInvokeID(300, a);  // a COV subscriber process identifier
  device->SetMapInvokeID(7, a);
  device->SetMapInvokeID(7, b);
  device->SetMapInvokeID(9, nullptr);  // the read of the services supported
  device->SetMapInvokeID(65536 + 5, b);
  EXPECT_EQ(entries(*device), (Entries{{5, b}, {7, a}, {7, b}, {9, nullptr}, {300, a}}));
  EXPECT_EQ(device->GetObjPropertyForInvokeId(7), a);
  EXPECT_EQ(device->GetObjPropertyForInvokeId(8), nullptr);

  device->DeleteInvokeID(7);
  device->DeleteInvokeID(42);
  EXPECT_EQ(entries(*device), (Entries{{5, b}, {9, nullptr}, {300, a}}));
  EXPECT_NE(dir.log().find("debug Deleting expired iid: 7 for device: 1234"), std::string::npos);
  EXPECT_NE(dir.log().find("debug Deleting expired iid: 42 for device: 1234"), std::string::npos);
}

TEST_F(BACnetDevice, TheRecordsOfSomeKeysAreCopiedAloneInTheirOrder) {
  device->SetMapInvokeID(300, a);
  device->SetMapInvokeID(7, a, 11);
  device->SetMapInvokeID(7, b, 12);
  device->SetMapInvokeID(8, b, 13);
  device->SetMapInvokeID(9, nullptr, 14);
  using Records = std::vector<std::tuple<uint16_t, BACnetObjRef*, uint64_t>>;
  auto copied = [&](const std::vector<uint16_t>& keys) {
    Records out;
    for (const auto& [key, record] : device->GetInvokeRecords(keys))
      out.emplace_back(key, record.object, record.request);
    return out;
  };
  EXPECT_EQ(copied({7, 9, 300}), (Records{{7, a, 11}, {7, b, 12}, {9, nullptr, 14}, {300, a, 0}}));
  EXPECT_EQ(copied({5, 8}), (Records{{8, b, 13}}));
  EXPECT_TRUE(copied({}).empty());
}

// Records of invoke id 7 for three requests: an answered one whose answer
// waits to be applied (4), one that timed out (5), a newer one still open (6).
TEST_F(BACnetDevice, ATimedOutRequestTakesOnlyItsOwnRecords) {
  device->SetMapInvokeID(7, a, 4);
  device->SetMapInvokeID(7, a, 5);
  device->SetMapInvokeID(7, b, 5);
  device->SetMapInvokeID(7, b, 6);
  EXPECT_EQ(device->DeleteTimedOutRequest(7, 5), 2u);
  EXPECT_EQ(device->DeleteTimedOutRequest(7, 9), 0u);
  EXPECT_EQ(entries(*device), (Entries{{7, a}, {7, b}}));
  device->DeleteRequest(7, 4);  // an answer: that request and any before it
  EXPECT_EQ(entries(*device), (Entries{{7, b}}));
}

// The map's keys 0 to 255 are the polling loop's invoke ids; from 256 on
// they are subscriber process identifiers, up to 65535.
TEST(BACnetDeviceKeys, InvokeIdsEndWhereProcessIdentifiersBegin) {
  const std::pair<uint32_t, bool> cases[] = {{0, true}, {255, true}, {256, false}, {65535, false}};
  for (const auto& [key, invokeId] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(bacnetDevice::isInvokeIdKey(key), invokeId);
  }
}

TEST_F(BACnetDevice, CovLifetimeOutsideOneTo28800Gives28799) {
  EXPECT_EQ(bacnetDevice().covlifetime, 300u);
  for (auto [given, kept] : std::vector<std::pair<uint64_t, uint64_t>>{
           {0, 28799}, {1, 1}, {28800, 28800}, {28801, 28799}, {UINT64_MAX, 28799}}) {
    device->SetCOVLifeTime(given);
    EXPECT_EQ(device->covlifetime, kept) << given;
  }
}

TEST_F(BACnetDevice, TimeStampIsTheLastAnswersReceiptInMilliseconds) {
  EXPECT_EQ(device->GetTimeStamp(), "0");
  EXPECT_EQ(device->UpdateTimeStamp(1622505600000), 1622505600000);  // 2021-06-01T00:00:00Z
  EXPECT_EQ(device->GetTimeStamp(), "1622505600000");

  // An answer that was not dated when it came is dated now.
  using namespace std::chrono;
  const auto before = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  const int64_t dated = device->UpdateTimeStamp(0);
  const auto after = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  EXPECT_EQ(device->lastAnswerAtMs, dated);
  EXPECT_GE(dated, before);
  EXPECT_LE(dated, after);
}

}  // namespace
