// The BACnetAddressBinding coder both ways: a remote device's
// device-address-binding list decoded and written back, its faults.
#include <gtest/gtest.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/record_types.h"
#include "support/stack_allocations.h"
#include "value_fixtures.h"

namespace {

using namespace value_fixtures;

// One list element: the device's object identifier, the network as an Unsigned, then the MAC as an
// Octet String. Tag 0x60 carries lengths below 5 in its low bits; 5 means a length octet follows.
// A 6-octet MAC therefore starts 0x65 0x06, and a 2-octet MAC starts 0x62.
Octets binding(dword instance, dword network, const Octets& mac) {
  Octets macString = {static_cast<octet>(0x60 | (mac.size() < 5 ? mac.size() : 5))};
  if (mac.size() >= 5) macString.push_back(static_cast<octet>(mac.size()));
  return cat({wire([&](octet* p) { return eOBJECTID(p, kDevice, instance); }), unsignedValue(network), macString, mac});
}

// Network 0 with a 6-octet MAC, then network 5 with a 2-octet MAC. They decode as an array of two
// and re-encode to the same octets.
TEST(AddressBinding, AListIsDecodedAndWrittenBackAsItCame) {
  const Octets local = binding(1000, 0, {198, 51, 100, 9, 0xBA, 0xC0});
  const Octets routed = binding(2000, 5, {0x0A, 0x0B});
  Decoded d(kDevice, kAddressBinding, cat({local, routed}));
  ASSERT_EQ(d.result, 0u);
  ASSERT_EQ(d.value.pdtype, adtAddressBinding);
  ASSERT_EQ(d.value.narray, 2);
  const frAddressBinding* b = static_cast<const frAddressBinding*>(d.value.pd.vp);
  EXPECT_EQ(b[0].deviceobjid, frObjectId(kDevice, 1000));
  EXPECT_EQ(b[0].addr.noctets, 6);
  EXPECT_EQ(b[1].addr.network, 5);
  EXPECT_EQ(b[1].addr.address[1], 0x0B);
  EXPECT_EQ(encoded(kDevice, kAddressBinding, &d.value), cat({local, routed}));
}

// noctets keeps the received 10, but the write-back holds only the first eight, with length 8.
TEST(AddressBinding, ALongMACKeepsItsLengthAndItsFirstEightOctets) {
  Decoded d(kDevice, kAddressBinding, binding(7, 1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_EQ(d.result, 0u);
  const frAddressBinding* b = static_cast<const frAddressBinding*>(d.value.pd.vp);
  EXPECT_EQ(b->addr.noctets, 10);
  EXPECT_EQ(encoded(kDevice, kAddressBinding, &d.value), binding(7, 1, {1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(AddressBinding, FaultsOfAnElement) {
  struct Case {
    const char* name;
    Octets value;
    dword result;
  };
  // A bad network number still returns 0, but the value becomes a property error. Only a missing
  // MAC fails the decode itself.
  const Case cases[] = {
      {"network above 65535", binding(7, 65536, {1}), 0},
      {"network as Enumerated", cat({wire([](octet* p) { return eOBJECTID(p, kDevice, 7); }), enumerated(1), {0x61, 1}}),
       0},
      {"cut short", cat({wire([](octet* p) { return eOBJECTID(p, kDevice, 7); }), unsignedValue(1)}), frErrInvalidTag},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackAllocations memory;
    {
      Decoded d(kDevice, kAddressBinding, c.value);
      EXPECT_EQ(d.result, c.result);
      EXPECT_EQ(d.value.pdtype, adtError);
      if (c.result == 0) {
        EXPECT_EQ(d.value.pd.errval, frErrInvalidDataType) << "skipped as that property's error";
      }
    }
    // Checked after the block, so Decoded is destroyed first. Zero means a failed decode leaves no
    // allocation behind.
    EXPECT_EQ(memory.live(), 0);
  }
}

}  // namespace
