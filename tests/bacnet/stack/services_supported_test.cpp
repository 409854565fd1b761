// The bits of Protocol_Services_Supported that the Device's answer sets and
// the read synchronizer tests in a remote device's, as the standard's
// BACnetServicesSupported numbers them.
#include <gtest/gtest.h>

#include <utility>

#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/services_supported.h"

namespace {

TEST(ServicesSupported, EachServiceTakesTheStandardsBit) {
  const std::pair<word, word> cases[] = {
      {frConfirmedServiceBit(frServiceConfirmedCovNotification), 1},
      {frConfirmedServiceBit(frServiceSubscribeCov), 5},
      {frConfirmedServiceBit(frServiceReadProperty), 12},
      {frConfirmedServiceBit(frServiceReadPropertyMultiple), 14},
      {frConfirmedServiceBit(frServiceWriteProperty), 15},
      {frConfirmedServiceBit(frServiceWritePropertyMultiple), 16},
      {frConfirmedServiceBit(frServiceDeviceCommunicationControl), 17},
      {frConfirmedServiceBit(frServiceReinitializeDevice), 20},
      {frUnconfirmedServiceBit(frServiceIAm), 26},
      {frUnconfirmedServiceBit(frServiceIHave), 27},
      {frUnconfirmedServiceBit(frServiceUnconfirmedCovNotification), 28},
      {frUnconfirmedServiceBit(frServiceWhoHas), 33},
      {frUnconfirmedServiceBit(frServiceWhoIs), 34},
  };
  for (const auto& [bit, standard] : cases) EXPECT_EQ(bit, standard);
}

// A remote device's bit string may be shorter than the bit asked for, and
// what lies after it in memory is not part of it: here octets with every bit
// set.
TEST(ServicesSupported, ABitPastTheEndOfTheStringIsNotSet) {
  const octet held[] = {0x04, 0xFF, 0xFF};  // SubscribeCOV's bit in the first octet
  struct Case {
    const char* what;
    size_t length;
    word bit;
    bool set;
  };
  const Case cases[] = {
      {"SubscribeCOV in a string of one octet", 1, frConfirmedServiceBit(frServiceSubscribeCov), true},
      {"ReadProperty, clear in it", 1, frConfirmedServiceBit(frServiceReadProperty), false},
      {"ReadPropertyMultiple, past its end", 1, frConfirmedServiceBit(frServiceReadPropertyMultiple), false},
      {"the first bit past its end", 1, 8, false},
      {"SubscribeCOV in a string of no octets", 0, frConfirmedServiceBit(frServiceSubscribeCov), false},
      {"ReadPropertyMultiple in a string of two octets", 2, frConfirmedServiceBit(frServiceReadPropertyMultiple), true},
      {"I-Am, past their end", 2, frUnconfirmedServiceBit(frServiceIAm), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(frHasServiceBit(held, c.length, c.bit), c.set);
  }
}

}  // namespace
