// The figure of a silent device's log line: the objects its open reads wait
// for, each once, from the device's invoke-id records.
#include "application/bacnet/objects_waiting.h"

#include <gtest/gtest.h>

#include "support/remote_bacnet_device.h"

namespace {

nlohmann::json objectRef(const std::string& name, const std::string& type, int instance) {
  return {{"property", {85}}, {"object-instance", instance}, {"name", name},
          {"object-type", type}, {"priority", 8}, {"cov", "0"}};
}

TEST(ObjectsWaiting, CountsEachObjectOfTheOpenReadsOnce) {
  auto device = loadRemoteDevice(
      {{"deviceinstance", "1234"},
       {"isCovEnabled", true},
       {"serialnumber", "BAC-1"},
       {"objproprefs",
        {objectRef("Temp", "analog-value", 7), objectRef("Fan", "binary-output", 2),
         objectRef("Mode", "multi-state-value", 3), objectRef("Spare", "analog-input", 9)}}});
  auto other = loadRemoteDevice({{"deviceinstance", "99"},
                                 {"isCovEnabled", false},
                                 {"serialnumber", "BAC-2"},
                                 {"objproprefs", {objectRef("Temp", "analog-value", 7)}}});
  const auto count = objectsWaitingCounter({device.get(), other.get()});
  EXPECT_EQ(count(1234), 0u) << "nothing asked";

  BACnetObjRef& temp = remoteObject(*device, "Temp");
  BACnetObjRef& fan = remoteObject(*device, "Fan");
  BACnetObjRef& mode = remoteObject(*device, "Mode");
  for (BACnetObjRef* object : {&temp, &fan, &mode}) device->SetMapInvokeID(5, object, 1);  // ReadPropertyMultiple
  device->SetMapInvokeID(6, &temp, 2);                                                    // ReadProperty, again Temp
  device->SetMapInvokeID(7, nullptr, 3);    // the services supported
  device->SetMapInvokeID(300, &remoteObject(*device, "Spare"));  // a subscription
  EXPECT_EQ(count(1234), 3u);
  other->SetMapInvokeID(8, &remoteObject(*other, "Temp"), 4);
  EXPECT_EQ(count(99), 1u);
  EXPECT_EQ(count(4242), 0u) << "not configured";
}

}  // namespace
