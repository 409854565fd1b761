// The read synchronizer applying batches of results to loaded remote devices,
// as the stack's result callbacks queue them: capabilities from the services
// supported, values into the object recorded under the invoke id, errors and
// the fallbacks they cause, and a better service again after a while.
#include "application/bacnet/read_synchronizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "application/bacnet/polling_fixture.h"
#include "application/logged_temp_dir.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/transactions.h"
#include "integration/stack_results.h"
#include "support/bacnet_device_entry.h"
#include "support/eventually.h"
#include "support/recording_publisher.h"
#include "support/remote_bacnet_device.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = BACnetReadSynchronizer::Clock;

std::unique_ptr<bacnetDevice> device1234() {
  return loadRemoteDevice(deviceEntry("1234", "BAC-1", true,
                                      {objectRef("Temp", "analog-value", 7, {85, 111, 117}),
                                       objectRef("Fan", "binary-output", 2, {85, 111}),
                                       objectRef("Mode", "multi-state-value", 3, {85})}));
}

uint32_t id(const BACnetObjRef& object) { return object.objectIdentifier(); }

objectPropertyValStruct result(uint32_t invokeId, uint32_t objectID, std::map<uint32_t, PropertyValue> values,
                               int32_t errorCode = 0) {
  objectPropertyValStruct e;
  e.invokeId = invokeId;
  e.objectID = objectID;
  e.aindex = frNoArrayIndex;
  e.propertyResult = std::move(values);
  e.errorCode = errorCode;
  return e;
}

// What fraResponse queues for a request that failed as a whole.
objectPropertyValStruct failure(uint32_t invokeId, uint8_t service, uint32_t errorWord) {
  objectPropertyValStruct e;
  e.invokeId = invokeId;
  e.errorCode = static_cast<int32_t>(errorWord);
  e.serviceUsed = service;
  return e;
}

const PropertyValue* stored(bacnetDevice& device, const std::string& object, uint32_t property) {
  for (const auto& ref : remoteObject(device, object).propertyRef)
    if (ref->propertyID == property) return std::holds_alternative<std::monostate>(ref->value) ? nullptr : &ref->value;
  return nullptr;
}

class ReadSynchronizer : public testing::Test {
 protected:
  LoggedTempDir dir;
  std::unique_ptr<bacnetDevice> device = device1234();
  BACnetReadSynchronizer sync{{device.get()}, BACnetReadSynchronizer::NoThreads{}};
  BACnetObjRef& temp = remoteObject(*device, "Temp");
  BACnetObjRef& fan = remoteObject(*device, "Fan");
  BACnetObjRef& mode = remoteObject(*device, "Mode");
};

TEST_F(ReadSynchronizer, ServicesSupportedSetTheDeviceCapabilities) {
  struct Case {
    const char* name;
    OctetSequence services;
    bool rpm, cov;
    bool disabledLine;
  };
  OctetSequence longString(20, 0x00);
  longString[1] = 0x02;
  const Case cases[] = {
      {"ReadPropertyMultiple only", {0x00, 0x02}, true, false, false},
      {"both", {0x04, 0x02, 0x00}, true, true, false},
      {"SubscribeCOV only", {0x04, 0x00}, false, true, false},
      {"SubscribeCOV in a one-octet string", {0x04}, false, true, false},
      {"neither", {0xFB, 0xFD}, false, false, true},
      {"a string longer than 16 octets", longString, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto fresh = device1234();
    BACnetReadSynchronizer synchronizer({fresh.get()}, BACnetReadSynchronizer::NoThreads{});
    fresh->SetMapInvokeID(9, nullptr);
    testing::internal::CaptureStdout();
    synchronizer.applyResults({result(9, frObjectId(8, 1234), {{97, c.services}})});
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(fresh->PSS);
    EXPECT_EQ(fresh->supportRPM, c.rpm);
    EXPECT_EQ(fresh->supportCOV, c.cov);
    EXPECT_EQ(out.find("disabling RPM Support for device: 1234\n") != std::string::npos, c.disabledLine) << out;
    EXPECT_NE(fresh->lastAnswerAtMs, 0);
    EXPECT_TRUE(fresh->GetMapInvokeID().empty()) << "the invoke id is released";
  }
}

TEST_F(ReadSynchronizer, AFailedReadOfTheServicesLeavesThemUnknown) {
  device->SetMapInvokeID(9, nullptr);
  sync.applyResults({failure(9, frServiceReadProperty, 0x7001E)});
  EXPECT_FALSE(device->PSS);
  EXPECT_NE(device->lastAnswerAtMs, 0);
  EXPECT_TRUE(device->GetMapInvokeID().empty());
}

TEST_F(ReadSynchronizer, ValuesGoOnlyToTheObjectRecordedUnderTheirNumber) {
  device->SetMapInvokeID(4, &temp);
  sync.applyResults({
      result(4, id(temp), {{85, 21.5f}}), result(4, id(mode), {{85, 2ul}}),  // a stale record: not Mode's request
      result(77, id(mode), {{85, 3ul}}),                                     // recorded nowhere
  });
  ASSERT_NE(stored(*device, "Temp", 85), nullptr);
  EXPECT_EQ(std::get<float>(*stored(*device, "Temp", 85)), 21.5f);
  EXPECT_EQ(stored(*device, "Mode", 85), nullptr);
  EXPECT_EQ(device->GetMapInvokeID().count(4), 0u);
}

TEST_F(ReadSynchronizer, AnErrorInsideAnAnswerKeepsThatObjectsValuesAndNamesOnlyIt) {
  // One ReadPropertyMultiple for all three objects; Temp's units failed.
  for (BACnetObjRef* object : {&fan, &mode, &temp}) device->SetMapInvokeID(5, object);
  sync.applyResults({result(5, id(fan), {{85, 1ul}}),
                     result(5, id(temp), {{85, 20.0f}, {111, static_cast<unsigned char>(0)}}, 0x20020),
                     result(5, id(mode), {{85, 4ul}})});
  EXPECT_NE(stored(*device, "Temp", 85), nullptr);
  EXPECT_NE(stored(*device, "Temp", 111), nullptr);
  EXPECT_NE(stored(*device, "Fan", 85), nullptr);
  EXPECT_NE(stored(*device, "Mode", 85), nullptr);
  EXPECT_EQ(dir.count("Unknown Property"), 1) << dir.log();
  EXPECT_EQ(dir.count("error 1234 7:analog-value->Unknown Property"), 1) << dir.log();
}

TEST_F(ReadSynchronizer, ARequestThatFailedAsAWholeIsReportedForEveryObject) {
  for (BACnetObjRef* object : {&fan, &mode, &temp}) device->SetMapInvokeID(5, object);
  sync.applyResults({failure(5, frServiceReadPropertyMultiple, 0x7001E)});
  EXPECT_EQ(dir.count("-> BACnet APDU timeout from the BACnet Device: 1234"), 3) << dir.log();
  EXPECT_TRUE(device->GetMapInvokeID().empty());
}

// A device that does not answer is told once by the stack's callbacks; the
// time-outs of its objects, request after request, are debug lines.
TEST_F(ReadSynchronizer, TimeOutsOfObjectsAreDebugLines) {
  for (int round = 0; round < 4; ++round) {
    for (BACnetObjRef* object : {&fan, &mode, &temp}) device->SetMapInvokeID(5, object);
    sync.applyResults({failure(5, frServiceReadPropertyMultiple, 0x7001E)});
  }
  EXPECT_EQ(dir.count(" debug 1234 7:analog-value-> BACnet APDU timeout from the BACnet Device: 1234\n"), 4)
      << dir.log();
  EXPECT_EQ(dir.count("-> BACnet APDU timeout from the BACnet Device: 1234"), 12) << dir.log();
  EXPECT_EQ(dir.count(" error "), 0) << dir.log();
}

TEST_F(ReadSynchronizer, ErrorTextsAndFallbacks) {
  struct Case {
    const char* name;
    uint32_t error;
    uint8_t service;
    bool supportCOV, supportRPM;
    std::string line;  // after the level name
    bool covAfter, rpmAfter;
  };
  const Case cases[] = {
      {"unknown property", 0x20020, frServiceReadProperty, false, true, "1234 7:analog-value->Unknown Property", true,
       true},
      {"unknown object", 0x1001F, frServiceReadProperty, false, true,
       "1234 Obj Instance 7:analog-value->Unknown Object", true, true},
      {"unlisted", 0x2001B, frServiceReadProperty, false, true, "1234 7:analog-value-> unknown error : 131099", true,
       true},
      {"COV refused, COV device", 0x5002B, frServiceSubscribeCov, true, true,
       "1234 7:analog-value->COV Subscription failed, falling back to RPM-A", false, true},
      {"COV refused otherwise", 0x1002B, frServiceSubscribeCov, false, true,
       "1234 7:analog-value->COV Subscription Failure", true, true},
      {"no COV on the object", 0x1002D, frServiceSubscribeCov, true, true,
       "1234 7:analog-value->COV Not Supported, falling back to RPM-A", false, true},
      {"no room for the subscription", 0x30013, frServiceSubscribeCov, false, true,
       "1234 7:analog-value->No context can be created due to resource limitations", true, true},
      {"lifetime out of range", 0x50025, frServiceSubscribeCov, true, true,
       "1234 7:analog-value->Lifetime parameter is out of the supported range, falling back to RPM-A", false, true},
      {"reject of a ReadProperty, COV device", 0x7FFE0004, frServiceReadProperty, true, true,
       "1234 7:analog-value->Falling back to RPM-A", false, true},
      {"abort, device with ReadPropertyMultiple", 0x7FFF0004, frServiceReadProperty, false, true,
       "1234 7:analog-value->Falling back to RP-A", true, false},
      {"negative word", static_cast<uint32_t>(-5), frServiceReadProperty, false, true,
       "1234 7:analog-value->Falling back to RP-A", true, false},
      {"reject, nothing to fall back to", 0x7FFE0009, frServiceReadProperty, false, false, "1234 \n", true, false},
      {"abort of a ReadPropertyMultiple, COV device", 0x7FFF0004, frServiceReadPropertyMultiple, true, true,
       "1234 7:analog-value->Falling back to RP-A", true, false},
      {"ReadPropertyMultiple answer cut short, COV device", 0x50039, frServiceReadPropertyMultiple, true, true,
       "1234 7:analog-value->Falling back to RP-A", true, false},
      {"ReadProperty answer cut short", 0x50039, frServiceReadProperty, false, true,
       "1234 7:analog-value-> unknown error : 327737", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedTempDir caseDir;
    auto fresh = device1234();
    fresh->supportCOV = c.supportCOV;
    fresh->supportRPM = c.supportRPM;
    BACnetReadSynchronizer synchronizer({fresh.get()}, BACnetReadSynchronizer::NoThreads{});
    BACnetObjRef& object = remoteObject(*fresh, "Temp");
    synchronizer.handleReadErrors({5, &object}, failure(5, c.service, c.error), fresh.get());
    EXPECT_EQ(caseDir.count(" error " + c.line), 1) << caseDir.log();
    EXPECT_EQ(object.objectCOVSupport, c.covAfter);
    EXPECT_EQ(fresh->supportRPM, c.rpmAfter);
  }
}

TEST_F(ReadSynchronizer, TwoNamesOfOneObjectAreBothToldOnAGrowingLine) {
  auto twice = loadRemoteDevice(deviceEntry(
      "1234", "BAC-2", false, {objectRef("A", "analog-value", 7, {85}), objectRef("B", "analog-value", 7, {85})}));
  BACnetReadSynchronizer synchronizer({twice.get()}, BACnetReadSynchronizer::NoThreads{});
  synchronizer.handleReadErrors({5, &remoteObject(*twice, "B")}, failure(5, frServiceReadProperty, 0x20020),
                                twice.get());
  const std::string one = "7:analog-value->Unknown Property";
  EXPECT_EQ(dir.count("error 1234 " + one + "\n"), 1) << dir.log();
  EXPECT_EQ(dir.count("error 1234 " + one + one + "\n"), 1) << dir.log();
}

TEST_F(ReadSynchronizer, TheSameFailureAgainGoesToTheDebugLevelUntilTheObjectAnswers) {
  for (int round = 0; round < 3; ++round) {
    device->SetMapInvokeID(6, &temp);
    sync.applyResults({failure(6, frServiceReadProperty, 0x1001F)});
  }
  device->SetMapInvokeID(6, &temp);
  sync.applyResults({result(6, id(temp), {{85, 1.0f}})});
  device->SetMapInvokeID(6, &temp);
  sync.applyResults({failure(6, frServiceReadProperty, 0x1001F)});
  const std::string line = "Obj Instance 7:analog-value->Unknown Object";
  EXPECT_EQ(dir.count(" error 1234 " + line), 2) << dir.log();
  EXPECT_EQ(dir.count(" debug 1234 " + line), 2) << dir.log();
}

TEST_F(ReadSynchronizer, AFallenBackDeviceGetsTheBetterServiceAgainAfterABoundedTime) {
  device->supportCOV = true;
  device->supportRPM = true;
  const Clock::time_point start{};
  // A ReadPropertyMultiple rejected: ReadProperty from now on.
  device->SetMapInvokeID(1, &temp);
  sync.applyResults({failure(1, frServiceReadPropertyMultiple, 0x7FFE0004)}, start);
  ASSERT_FALSE(device->supportRPM);
  // A ReadProperty aborted while the device supports COV: Fan leaves COV.
  device->SetMapInvokeID(2, &fan);
  sync.applyResults({failure(2, frServiceReadProperty, 0x7FFF0005)}, start);
  ASSERT_FALSE(fan.objectCOVSupport);
  // A refused subscription is the device's answer about the object: it stays.
  sync.handleReadErrors({300, &mode}, failure(3, frServiceSubscribeCov, 0x5002B), device.get());
  ASSERT_FALSE(mode.objectCOVSupport);

  auto answerAt = [&](Clock::time_point when) {
    for (BACnetObjRef* object : {&temp, &fan, &mode}) device->SetMapInvokeID(8, object);
    sync.applyResults(
        {result(8, id(temp), {{85, 1.0f}}), result(8, id(fan), {{85, 1ul}}), result(8, id(mode), {{85, 1ul}})}, when);
  };
  answerAt(start + BACnetReadSynchronizer::fallbackRetryAfter - 1s);
  EXPECT_FALSE(device->supportRPM);
  EXPECT_FALSE(fan.objectCOVSupport);
  answerAt(start + BACnetReadSynchronizer::fallbackRetryAfter);
  EXPECT_TRUE(device->supportRPM);
  EXPECT_TRUE(fan.objectCOVSupport);
  EXPECT_FALSE(mode.objectCOVSupport);
}

// Results as the stack's callbacks stamp them, from the wire.

const PropertyValue* presentValue(bacnetDevice& device, const std::string& object) {
  return stored(device, object, 85);
}

// Devices 1000 (at 198.51.100.7) and 1001 (at .8), each with one analog
// input "Temp" read by its Present_Value, polled over a socket-less stack.
struct TwoDevices {
  static json entry(uint32_t instance) {
    return deviceEntry(std::to_string(instance), "BAC-" + std::to_string(instance), false,
                       {objectRef("Temp", "analog-input", 1, {85})});
  }
  TwoDevices() {
    stack.bind(1000, a.at);
    stack.bind(1001, b.at);
  }
  struct Remote {
    std::unique_ptr<bacnetDevice> device;
    Peer at;
  };
  void known(bacnetDevice& device, bool rpm) {
    device.PSS = true;
    device.supportRPM = rpm;
  }
  // The invoke id of the one request sent since the last call.
  uint8_t sentID() {
    const auto requests = sentRequests(stack.sent);
    stack.sent.clear();
    EXPECT_EQ(requests.size(), 1u);
    return requests.empty() ? 0 : requests[0].invokeId;
  }

  LoggedTempDir dir;
  StackHarness stack;
  Remote a{loadRemoteDevice(entry(1000)), Peer{"198.51.100.7", 47808}};
  Remote b{loadRemoteDevice(entry(1001)), Peer{"198.51.100.8", 47808}};
  BACnet2Cloud loop{{a.device.get(), b.device.get()}, BACnet2Cloud::NoThreads{}, [] { return uint64_t{10}; }};
  BACnetReadSynchronizer sync{{a.device.get(), b.device.get()}, BACnetReadSynchronizer::NoThreads{}};
};

TEST(ReusedInvokeIDs, AResultGoesOnlyToTheRequestItAnswersNotToTheDeviceNowHoldingItsInvokeID) {
  namespace fx = client_fixtures;
  enum class Request { services, readProperty, readPropertyMultiple };
  struct Case {
    const char* name;
    Request request;
    std::function<Octets(uint8_t id)> answer;  // device 1000's answer
    // What the answer does to the device it answers, and must not do to the other.
    std::function<bool(bacnetDevice&)> answered;
  };
  const Case cases[] = {
      {"the services supported", Request::services,
       [](uint8_t id) {
         return fx::readPropertyAck(id, frObjectId(8, 1000), 97, fx::bitString(24, {0x04, 0x02, 0x00}));
       },
       [](bacnetDevice& d) { return d.PSS.load(); }},
      {"a value", Request::readProperty,
       [](uint8_t id) { return fx::readPropertyAck(id, frObjectId(0, 1), 85, fx::real(21.5f)); },
       [](bacnetDevice& d) { return presentValue(d, "Temp") != nullptr; }},
      {"a Reject of a ReadPropertyMultiple", Request::readPropertyMultiple,
       [](uint8_t id) { return fx::npdu({0x60, id, 0x04}); }, [](bacnetDevice& d) { return !d.supportRPM; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoDevices f;
    auto issue = [&](bacnetDevice& device) {
      if (c.request == Request::services) {
        f.loop.ReadPSS(&device);
        return;
      }
      f.known(device, c.request == Request::readPropertyMultiple);
      if (c.request == Request::readProperty)
        f.loop.pollNow(&device);
      else
        f.loop.pollNow(&device);
    };
    bacnetDevice& first = *f.a.device;
    bacnetDevice& second = *f.b.device;
    issue(first);
    const uint8_t id = f.sentID();
    f.stack.receive(c.answer(id), f.a.at);
    f.stack.cycle();
    const auto batch = f.stack.results();  // not applied yet
    // The answer freed the invoke id; the next request takes it.
    nextInvokeID = id;
    issue(second);
    ASSERT_EQ(f.sentID(), id);

    f.sync.applyResults(batch);
    EXPECT_TRUE(c.answered(first));
    EXPECT_FALSE(c.answered(second)) << "device 1001 never answered";
    EXPECT_EQ(first.GetMapInvokeID().count(id), 0u);
    EXPECT_EQ(second.GetMapInvokeID().count(id), 1u) << "its own request is still open";
  }
}

// With its threads: a result queued by the callbacks reaches its object a
// gathering period later, well within a second (fixed passes every 2 s added
// up to 2 s to every reading). The bound leaves room for a loaded machine.
TEST(ReadSynchronizerThreads, AQueuedResultIsAppliedWellWithinASecond) {
  LoggedTempDir dir;
  auto device = device1234();
  BACnetObjRef& temp = remoteObject(*device, "Temp");
  BACnetReadSynchronizer sync({device.get()});
  for (float value : {20.0f, 25.0f}) {
    SCOPED_TRACE(value);
    device->SetMapInvokeID(4, &temp);
    const Clock::time_point queued = Clock::now();
    {
      std::lock_guard<std::mutex> guard(readResponseMutex);
      propertyResponse.push_back(result(4, id(temp), {{85, value}}));
    }
    readResponseSynchronizer.notify_one();
    const bool applied = eventually(
        3s,
        [&] {
          std::lock_guard<std::mutex> guard(temp.mutexLock);
          const PropertyValue* v = stored(*device, "Temp", 85);
          return v != nullptr && std::get<float>(*v) == value;
        },
        5ms);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - queued);
    ASSERT_TRUE(applied);
    EXPECT_LT(took, 1s) << took.count() << " ms";
    // The batch releases the invoke id after it stored the value: recorded
    // again before that, the next value's record would go with it.
    ASSERT_TRUE(eventually(3s, [&] { return device->GetMapInvokeID().empty(); }, 5ms));
  }
}

// Device 1000's ReadPropertyMultiple times out; device 1001's is then given
// the same invoke id or another, and its answer of 22.0 waits to be applied
// while the polling loop retires the time-out. Either way 22.0 is stored.
TEST(ReusedInvokeIDs, ATimeOutRetiresOnlyItsOwnRequestNotANewerOneOfAnotherDevice) {
  namespace fx = client_fixtures;
  for (const bool reused : {false, true}) {
    SCOPED_TRACE(reused ? "the same invoke id" : "another invoke id");
    TwoDevices f;
    bacnetDevice& first = *f.a.device;
    bacnetDevice& second = *f.b.device;
    f.known(first, true);
    f.known(second, true);
    f.loop.pollNow(&first);
    const uint8_t timedOut = f.sentID();
    f.stack.advance(13000);  // three retries, then the time-out
    f.stack.sent.clear();
    f.sync.applyResults(f.stack.results());

    nextInvokeID = reused ? timedOut : (timedOut + 1) % frMaxRequests;
    f.loop.pollNow(&second);
    const uint8_t id = f.sentID();
    ASSERT_EQ(id == timedOut, reused);
    f.stack.receive(fx::readPropertyMultipleAck(id, fx::objectResults(1, {fx::result(85, fx::real(22.0f))})), f.b.at);
    f.stack.cycle();
    const auto batch = f.stack.results();  // not applied yet
    f.loop.pollCycle();
    f.sync.applyResults(batch);
    const PropertyValue* temp = presentValue(second, "Temp");
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(std::get<float>(*temp), 22.0f);
  }
}

// Device 1000's read of its services (invoke id X) ends, and before that end
// is applied the same device's read of Temp is given X again. The old
// request's end is applied to the old request only: the newer record stays,
// and nothing of the old end reaches Temp.
TEST(ReusedInvokeIDs, AStaleEndUnderAnInvokeIDTheSameDeviceWasGivenAgainLeavesTheNewerRequest) {
  namespace fx = client_fixtures;
  const Octets services = fx::bitString(24, {0x04, 0x02, 0x00});  // ReadPropertyMultiple and SubscribeCOV
  enum class End { answer, reject, timeOut };
  for (const End end : {End::answer, End::reject, End::timeOut}) {
    SCOPED_TRACE(static_cast<int>(end));
    TwoDevices f;
    bacnetDevice& device = *f.a.device;
    f.loop.ReadPSS(&device);
    const uint8_t stale = f.sentID();
    switch (end) {
      case End::answer:
        f.stack.receive(fx::readPropertyAck(stale, frObjectId(8, 1000), 97, services), f.a.at);
        break;
      case End::reject:
        f.stack.receive(fx::npdu({0x60, stale, 0x04}), f.a.at);
        break;
      case End::timeOut: {
        // The device answers a later read meanwhile, so it does not back off.
        f.loop.ReadPSS(&device);
        const uint8_t later = f.sentID();
        f.stack.receive(fx::readPropertyAck(later, frObjectId(8, 1000), 97, services), f.a.at);
        f.stack.advance(13000);
        break;
      }
    }
    f.stack.cycle();
    f.stack.sent.clear();
    const auto batch = f.stack.results();  // not applied yet

    nextInvokeID = stale;
    f.loop.pollNow(&device);  // by ReadProperty
    ASSERT_EQ(f.sentID(), stale);
    device.supportRPM = true;
    f.sync.applyResults(batch);
    f.loop.pollCycle();

    const auto records = device.GetInvokeRecords();
    EXPECT_EQ(records.count(stale), 1u) << "the read of Temp is still open";
    if (records.count(stale)) {
      EXPECT_EQ(records.find(stale)->second.object, &remoteObject(device, "Temp"));
    }
    EXPECT_TRUE(device.supportRPM) << "a failure of the services read is not Temp's";
    EXPECT_EQ(device.PSS, end != End::reject);
  }
}

// One device (1000 at 198.51.100.7) subscribed to Fan, Mode and Temp
// under process identifiers 256, 257 and 258.
class Notifications : public polling_fixture::Polling {
 protected:
  void SetUp() override {
    Polling::SetUp();
    load(true);
    stack.bind(polling_fixture::instance, client_fixtures::at);
    known(true, true);
    {
      std::lock_guard<std::mutex> guard(covLock);
      loop->HandleCOV(device.get());
    }
    loop->serveWaiting();
  }
  // Applies what the stack made of the message and returns it.
  std::vector<objectPropertyValStruct> notify(const Octets& npdu, const Peer& from) {
    stack.receive(npdu, from);
    stack.cycle();
    auto results = stack.results();
    sync->applyResults(results);
    return results;
  }
};

TEST_F(Notifications, OnlyOnesMatchingAHeldSubscriptionInEveryPartAreTaken) {
  namespace fx = client_fixtures;
  stack.sent.clear();
  loop->pollCycle();  // a ReadPropertyMultiple is open, recorded for every object
  const auto rpm = take(frServiceReadPropertyMultiple);
  ASSERT_EQ(rpm.size(), 1u);
  const Peer elsewhere{"198.51.100.8", 47808};
  struct Case {
    const char* name;
    uint32_t pid, initiating;
    const char* object;
    Peer from;
    bool taken;
  };
  const Case cases[] = {
      {"Temp's own subscription", 258, 1000, "Temp", fx::at, true},
      {"another initiating device", 258, 1001, "Temp", fx::at, false},
      {"another sender", 258, 1000, "Temp", elsewhere, false},
      {"another object than the one subscribed under the identifier", 256, 1000, "Temp", fx::at, false},
      {"an identifier no subscription holds (a previous run's)", 4000, 1000, "Temp", fx::at, false},
      {"the open read's invoke id", rpm[0].invokeId, 1000, "Temp", fx::at, false},
  };
  float value = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    value += 1;
    const auto results = notify(
        fx::covNotification(std::nullopt, c.pid, id(c.object), cat({fx::covValue(85, fx::real(value)), {0x4F}}),
                            c.initiating),
        c.from);
    ASSERT_EQ(results.size(), 1u);
    // The table's own answer: the synchronizer's later checks must not be
    // what keeps a wrong notification out.
    EXPECT_EQ(covNotificationHeld(results[0]), c.taken);
    const PropertyValue* temp = presentValue(*device, "Temp");
    EXPECT_EQ(temp != nullptr && std::get<float>(*temp) == value, c.taken);
  }
  EXPECT_EQ(device->GetMapInvokeID().count(258), 1u) << "a subscription keeps receiving its notifications";
  EXPECT_EQ(device->GetMapInvokeID().count(rpm[0].invokeId), 3u) << "the read is still open";
}

// The publisher passes every 10 s and the data handler applies results up
// to 2 s after they arrive: a notification that arrives just before a pass
// is stored just after it, and the device's next one may be stored before
// the following pass. The steps of the threads, in that order, by hand.
// The readings of Temp in the payloads sent so far, in the order of their "ts".
std::vector<std::pair<int64_t, double>> tempsByTime(const RecordingPublisher::Payloads& sent) {
  std::vector<std::pair<int64_t, double>> temps;
  for (const auto& [payload, attribute] : sent) {
    if (attribute) continue;
    const json parsed = json::parse(payload);
    for (const json& entry : parsed["BAC-1000"])
      if (entry["values"].contains("Temp"))
        temps.emplace_back(entry["ts"].get<int64_t>(), entry["values"]["Temp"].get<double>());
  }
  std::sort(temps.begin(), temps.end());
  return temps;
}

// Three readings within one millisecond, as a fast machine receives them,
// with a pass of the publisher after the first and another between the
// second's arrival and its being applied: all three reach the cloud, in
// order, each under a "ts" of its own.
TEST_F(Notifications, TwoReadingsStoredBetweenTwoPassesOfThePublisherBothReachTheCloud) {
  namespace fx = client_fixtures;
  auto notification = [&](float value) {
    return fx::covNotification(std::nullopt, 258, id("Temp"), cat({fx::covValue(85, fx::real(value)), {0x4F}}));
  };
  RecordingPublisher publisher;
  std::vector<Idevice*> devices{device.get()};
  notify(notification(20.5f), fx::at);
  publisher.publishOnce(devices);
  const int64_t millisecond = device->lastAnswerAtMs;  // when the first was received
  // What the callback queues for a notification received in that millisecond.
  auto receivedThen = [&](float value) {
    stack.receive(notification(value), fx::at);
    stack.cycle();
    auto results = stack.results();
    for (auto& result : results) result.receivedAtMs = millisecond;
    return results;
  };

  const auto late = receivedThen(21.0f);
  publisher.publishOnce(devices);            // the pass before it is applied
  sync->applyResults(late);                  // the 2 s handler
  sync->applyResults(receivedThen(21.5f));   // the next change, applied before the next pass
  const auto temps = tempsByTime(publisher.publishOnce(devices));

  ASSERT_EQ(temps.size(), 3u);
  EXPECT_EQ(temps[0].second, 20.5);
  EXPECT_EQ(temps[1].second, 21.0);
  EXPECT_EQ(temps[2].second, 21.5);
  EXPECT_LT(temps[0].first, temps[1].first);
  EXPECT_LT(temps[1].first, temps[2].first);
}

// A reading goes out under the time the stack received it, not the time the
// read synchronizer applied it: here 50 ms later, with a newer reading that
// replaced it before the publisher's pass.
TEST_F(Notifications, AReadingGoesOutUnderTheTimeItWasReceived) {
  namespace fx = client_fixtures;
  using namespace std::chrono;
  auto nowMs = [] { return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count(); };
  std::vector<objectPropertyValStruct> batch;
  const int64_t before = nowMs();
  for (float value : {21.0f, 21.5f}) {
    stack.receive(fx::covNotification(std::nullopt, 258, id("Temp"), cat({fx::covValue(85, fx::real(value)), {0x4F}})),
                  fx::at);
    stack.cycle();
    for (auto& e : stack.results()) batch.push_back(std::move(e));
  }
  const int64_t received = nowMs();
  std::this_thread::sleep_for(50ms);
  sync->applyResults(batch);

  const auto temps = tempsByTime(RecordingPublisher().publishOnce({device.get()}));
  ASSERT_EQ(temps.size(), 2u);
  EXPECT_EQ(temps[0].second, 21.0);
  EXPECT_GE(temps[0].first, before);
  EXPECT_LE(temps[0].first, received) << "the time it was received";
}

// A device that notifies faster than results are applied: three readings
// stored in one batch all reach the cloud, each under a "ts" of its own.
TEST_F(Notifications, ReadingsAppliedInOneBatchEachGoOutUnderTheirOwnTime) {
  namespace fx = client_fixtures;
  std::vector<objectPropertyValStruct> batch;
  for (float value : {29998.0f, 29999.0f, 30000.0f}) {
    stack.receive(fx::covNotification(std::nullopt, 258, id("Temp"), cat({fx::covValue(85, fx::real(value)), {0x4F}})),
                  fx::at);
    stack.cycle();
    for (auto& e : stack.results()) batch.push_back(std::move(e));
  }
  sync->applyResults(batch);

  std::vector<double> temps;
  std::set<int64_t> times;
  for (const auto& [payload, attribute] : RecordingPublisher().publishOnce({device.get()})) {
    if (attribute) continue;
    const json parsed = json::parse(payload);
    for (const json& entry : parsed["BAC-1000"]) {
      if (!entry["values"].contains("Temp")) continue;
      temps.push_back(entry["values"]["Temp"].get<double>());
      times.insert(entry["ts"].get<int64_t>());
    }
  }
  EXPECT_EQ(temps, (std::vector<double>{29998.0, 29999.0, 30000.0}));
  EXPECT_EQ(times.size(), temps.size()) << "no two readings of Temp share a ts";
}

}  // namespace
