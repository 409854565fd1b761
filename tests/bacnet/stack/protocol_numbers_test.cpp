// The object identifier's pack and unpack, which every layer uses to build
// and take apart identifiers, and the service names of log lines.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "bacnet/stack/property_access.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

TEST(ObjectIdentifier, TypeAndInstanceKeepToTheirOwnBits) {
  struct Case {
    const char* what;
    word type;
    dword instance;
    dword id;
    word typeBack;
    dword instanceBack;
  };
  const Case cases[] = {
      {"the smallest", frObjAnalogInput, 0, 0, 0, 0},
      {"the wildcard Device", frObjDevice, frLargestInstance, frWildcardDevice, frObjDevice, frLargestInstance},
      {"the largest", 1023, 4194303, 0xFFFFFFFFu, 1023, 4194303},
      {"an instance beyond 22 bits is cut, the type stays", frObjDevice, 0x400005, 0x02000005u, frObjDevice, 5},
      {"a type beyond 10 bits is cut", 1024 + frObjBinaryInput, 7, 0x00C00007u, frObjBinaryInput, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const dword id = frObjectId(c.type, c.instance);
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(frObjectType(id), c.typeBack);
    EXPECT_EQ(frObjectInstance(id), c.instanceBack);
  }
}

// A name the log writes for each confirmed service the gateway sends or
// serves; none for the others, which the log writes by number.
TEST(ConfirmedServiceName, EachServiceOfTheGatewayHasItsName) {
  const std::pair<word, const char*> cases[] = {
      {frServiceSubscribeCov, "SubscribeCOV"},
      {frServiceReadProperty, "ReadProperty"},
      {frServiceReadPropertyMultiple, "ReadPropertyMultiple"},
      {frServiceWriteProperty, "WriteProperty"},
      {frServiceWritePropertyMultiple, "WritePropertyMultiple"},
      {frServiceDeviceCommunicationControl, "DeviceCommunicationControl"},
      {frServiceConfirmedCovNotification, nullptr},
      {frServiceReinitializeDevice, nullptr},
      {0x100 + frServiceReadProperty, nullptr},
  };
  for (const auto& [service, name] : cases) {
    SCOPED_TRACE(service);
    const char* got = frConfirmedServiceName(service);
    if (!name) {
      EXPECT_EQ(got, nullptr);
      continue;
    }
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::string(got), name);
  }
}

}  // namespace
