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

}  // namespace
