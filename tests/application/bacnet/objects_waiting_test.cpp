// The figure of a silent device's log line: the objects its open reads wait
// for, each once, from the device's invoke-id records.
#include "application/bacnet/objects_waiting.h"

#include <gtest/gtest.h>

#include "support/bacnet_device_entry.h"
#include "support/remote_bacnet_device.h"

namespace {

TEST(ObjectsWaiting, CountsEachObjectOfTheOpenReadsOnce) {
  auto device = loadRemoteDevice(
      deviceEntry("1234", "BAC-1", true,
                  {objectRef("Temp", "analog-value", 7), objectRef("Fan", "binary-output", 2),
                   objectRef("Mode", "multi-state-value", 3), objectRef("Spare", "analog-input", 9)}));
  auto other = loadRemoteDevice(deviceEntry("99", "BAC-2", false, {objectRef("Temp", "analog-value", 7)}));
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
