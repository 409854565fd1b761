// The gateway's confirmed requests as a device receives them: ReadProperty,
// ReadPropertyMultiple and SubscribeCOV on the wire, their return codes, the
// value bag's ownership, and the client services that are not offered.
#include <gtest/gtest.h>

#include "bacnet/stack/client_services.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/fr.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/segmentation.h"
#include "support/bacnet_encoding.h"
#include "support/stack_allocations.h"
#include "support/stack_harness.h"
#include "support/tshark_oracle.h"

namespace {

constexpr uint32_t device = 1000;
const Peer at{"198.51.100.7", 47808};

// The NPDU of the only frame sent, to the device's address.
Octets onlyFrame(const StackHarness& stack) {
  EXPECT_EQ(stack.sent.size(), 1u);
  if (stack.sent.size() != 1) return {};
  EXPECT_EQ(stack.sent[0].ip, at.ip);
  return stack.sent[0].npdu();
}

frVbag* newBag() { return static_cast<frVbag*>(fruMalloc(sizeof(frVbag))); }

frObjPropVal entry(dword objid, dword propid, dword aindex = frNoArrayIndex) {
  frObjPropVal e{};
  e.objid = objid;
  e.propid = propid;
  e.arrayindex = aindex;
  return e;
}

TEST(ReadPropertyRequest, CarriesObjectPropertyAndIndexAndTakesTheBag) {
  struct Case {
    const char* name;
    dword objid, propid, aindex;
    Octets parameters;  // after the service choice
  };
  const Case cases[] = {
      {"present value of analog input 1", frObjectId(0, 1), 85, frNoArrayIndex,
       {0x0C, 0x00, 0x00, 0x00, 0x01, 0x19, 0x55}},
      {"priority 8 of analog output 3", frObjectId(1, 3), 87, 8,
       {0x0C, 0x00, 0x40, 0x00, 0x03, 0x19, 0x57, 0x29, 0x08}},
      {"a proprietary property", frObjectId(8, 1000), 600, frNoArrayIndex,
       {0x0C, 0x02, 0x00, 0x03, 0xE8, 0x1A, 0x02, 0x58}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    frVbag* bag = newBag();
    const int id = frcReadProperty(device, c.objid, c.propid, c.aindex, bag);
    ASSERT_EQ(id, 0);
    EXPECT_EQ(bag->status, vbsPending);
    EXPECT_EQ(requests[id].vb, bag) << "the stack owns the bag until the request ends";
    // Confirmed request, no segmented response accepted (the gateway only
    // transmits segments), up to 1476 octets, then the invoke id and service.
    Octets expected = {0x01, 0x04, 0x00, 0x15, 0x00, 12};
    expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
    EXPECT_EQ(onlyFrame(stack), expected);
  }
}

// The segmented-response-accepted bit follows the gateway's segmentation
// choice: set for a device that can reassemble (both, receive), clear for one
// that cannot. The Device is transmit-only (device_info.cpp), so the other
// choices are set in the stack's record directly; the harness's reset brings
// the product's back.
TEST(ReadPropertyRequest, AcceptsSegmentedResponsesAsTheSegmentationChoiceSays) {
  struct Case {
    const char* name;
    ssSegmentation segmentation;
    Octets header;  // PDU type and flags; max segments and max APDU accepted
  };
  const Case cases[] = {
      {"both", ssBoth, {0x02, 0x15}},
      {"transmit", ssTransmit, {0x00, 0x15}},
      {"receive", ssReceive, {0x02, 0x15}},
      {"none", ssNone, {0x00, 0x15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    di.segmentation = c.segmentation;
    ASSERT_EQ(frcReadProperty(device, frObjectId(0, 1), 85, frNoArrayIndex, newBag()), 0);
    ASSERT_EQ(stack.sent.size(), 1u);
    const Octets apdu = stack.sent[0].apdu();
    ASSERT_GE(apdu.size(), 2u);
    EXPECT_EQ(Octets(apdu.begin(), apdu.begin() + 2), c.header);
  }
}

TEST(ReadPropertyRequest, ToARoutedDeviceCarriesItsNetworkAndAddress) {
  StackHarness stack;
  SearchForDevice(device);
  // An I-Am routed from network 5, MAC 0x0A0B, through the router at `at`.
  Octets routed = {0x01, 0x08, 0x00, 0x05, 0x02, 0x0A, 0x0B};
  const Octets plain = iAm(device);
  routed.insert(routed.end(), plain.begin() + 2, plain.end());
  stack.receive(routed, at);
  stack.cycle();
  stack.sent.clear();
  ASSERT_EQ(frcReadProperty(device, frObjectId(0, 1), 85, frNoArrayIndex, nullptr), 0);
  EXPECT_EQ(onlyFrame(stack), (Octets{0x01, 0x24, 0x00, 0x05, 0x02, 0x0A, 0x0B, 0xFF, 0x00, 0x15, 0x00, 12, 0x0C,
                                      0x00, 0x00, 0x00, 0x01, 0x19, 0x55}));
}

TEST(ReadPropertyMultipleRequest, NeighbouringEntriesOfOneObjectShareAnAccessList) {
  const dword ai1 = frObjectId(0, 1), ai2 = frObjectId(0, 2);
  struct Case {
    const char* name;
    std::vector<frObjPropVal> entries;
    Octets parameters;
  };
  const Case cases[] = {
      {"AI1 PV, AI1 units, AI2 PV: two access lists",
       {entry(ai1, 85), entry(ai1, 117), entry(ai2, 85)},
       {0x0C, 0x00, 0x00, 0x00, 0x01, 0x1E, 0x09, 0x55, 0x09, 0x75, 0x1F,
        0x0C, 0x00, 0x00, 0x00, 0x02, 0x1E, 0x09, 0x55, 0x1F}},
      {"AI1 PV, AI2 PV, AI1 units: three access lists",
       {entry(ai1, 85), entry(ai2, 85), entry(ai1, 117)},
       {0x0C, 0x00, 0x00, 0x00, 0x01, 0x1E, 0x09, 0x55, 0x1F, 0x0C, 0x00, 0x00, 0x00, 0x02, 0x1E, 0x09, 0x55, 0x1F,
        0x0C, 0x00, 0x00, 0x00, 0x01, 0x1E, 0x09, 0x75, 0x1F}},
      {"an array index", {entry(ai1, 87, 16)}, {0x0C, 0x00, 0x00, 0x00, 0x01, 0x1E, 0x09, 0x57, 0x19, 0x10, 0x1F}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    std::vector<frObjPropVal> entries = c.entries;
    ASSERT_EQ(frcReadPropertyMultiple(device, entries.data(), static_cast<word>(entries.size())), 0);
    Octets expected = {0x01, 0x04, 0x00, 0x15, 0x00, 14};
    expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
    EXPECT_EQ(onlyFrame(stack), expected);
  }
}

TEST(SubscribeCOVRequest, SubscribesForALifetimeOrCancels) {
  struct Case {
    const char* name;
    int lifetime;
    bool confirmed;
    Octets parameters;
  };
  const Case cases[] = {
      {"unconfirmed notifications for 300 s", 300, false,
       {0x0A, 0x01, 0x2C, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x29, 0x00, 0x3A, 0x01, 0x2C}},
      {"confirmed notifications for 60 s", 60, true,
       {0x0A, 0x01, 0x2C, 0x1C, 0x00, 0x00, 0x00, 0x01, 0x29, 0x01, 0x39, 0x3C}},
      {"cancellation: no flag, no lifetime", -1, true, {0x0A, 0x01, 0x2C, 0x1C, 0x00, 0x00, 0x00, 0x01}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at);
    ASSERT_EQ(frcSubscribeCOV(device, frObjectId(0, 1), 300, c.lifetime, c.confirmed), 0);
    Octets expected = {0x01, 0x04, 0x00, 0x05, 0x00, 5};
    expected.insert(expected.end(), c.parameters.begin(), c.parameters.end());
    EXPECT_EQ(onlyFrame(stack), expected);
  }
}

// Each request before anything is sent: the code, nothing on the wire, no
// slot kept, and a ReadProperty's bag still the caller's.
TEST(ClientRequestCodes, RefusedRequestsSendNothingAndLeaveTheBagToTheCaller) {
  using Call = std::function<int()>;
  frObjPropVal pv = entry(frObjectId(0, 1), 85);
  frVbag bag{};
  const std::pair<const char*, Call> calls[] = {
      {"ReadProperty", [&] { return frcReadProperty(device, frObjectId(0, 1), 85, frNoArrayIndex, &bag); }},
      {"ReadPropertyMultiple", [&] { return frcReadPropertyMultiple(device, &pv, 1); }},
      {"SubscribeCOV", [&] { return frcSubscribeCOV(device, frObjectId(0, 1), 300, 60, false); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    {
      StackHarness stack;
      EXPECT_EQ(call(), frRcNotBound);
      stack.bind(device, at);
      initiationDisabled = true;
      EXPECT_EQ(call(), frRcInitiationDisabled);
      initiationDisabled = false;
      for (unsigned id = 0; id < frMaxRequests; ++id) ASSERT_EQ(GetClientInvokeID(12, nullptr), (int)id);
      EXPECT_EQ(call(), frRcNoInvokeID);
      EXPECT_TRUE(stack.sent.empty());
    }
    EXPECT_EQ(bag.status, vbsIdle);
  }
}

// Every allocation of a ReadPropertyMultiple failing in turn: -2, the slot
// released, nothing sent, nothing left behind.
TEST(ClientRequestCodes, ReadPropertyMultipleOutOfMemoryReleasesTheSlot) {
  std::vector<frObjPropVal> entries;
  for (dword i = 0; i < 60; ++i) entries.push_back(entry(frObjectId(0, i), 85));
  const unsigned allocations = sweepAllocationFailures([&](unsigned failAt) {
    StackHarness stack;
    stack.bind(device, at);
    const int id = frcReadPropertyMultiple(device, entries.data(), static_cast<word>(entries.size()));
    if (failAt == 0) {
      ASSERT_EQ(id, 0);
      EXPECT_EQ(stack.sent.size(), 1u);
      FreeClientInvokeID(id);
      return;
    }
    EXPECT_EQ(id, frRcNoMemory);
    EXPECT_TRUE(stack.sent.empty());
    EXPECT_EQ(requests[0].status, reqFree);
  });
  EXPECT_GE(allocations, 2u) << "the bag grows past its first block";
}

// A ReadPropertyMultiple longer than the device's 128 octets: in segments
// when the device takes them, else refused with the slot released; so is
// the fifth while four go out in segments, and one longer than any message
// this device segments.
TEST(ReadPropertyMultipleRequest, LongerThanTheDeviceTakesGoesInSegmentsOrIsRefused) {
  auto entries = [](size_t n) {
    std::vector<frObjPropVal> v;
    for (dword i = 0; i < n; ++i) v.push_back(entry(frObjectId(0, i + 1), 85));
    return v;
  };
  struct Case {
    const char* name;
    uint8_t segmentation;  // of the device: 0 both, 3 none
    size_t entries;
    int earlier;  // long requests already going out in segments
    int code;     // 0: an invoke id
  };
  const Case cases[] = {
      {"in segments", 0, 30, 0, 0},
      {"the device takes no segments", 3, 30, 0, frRcTooLarge},
      {"all four machines busy", 0, 30, 4, frRcNoTSM},
      {"longer than a message this device segments", 0, 7282, 0, frRcTooLarge},  // 65548 octets
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StackHarness stack;
    stack.bind(device, at, 128, c.segmentation);
    std::vector<frObjPropVal> pv = entries(c.entries);
    for (int i = 0; i < c.earlier; ++i) ASSERT_EQ(frcReadPropertyMultiple(device, pv.data(), 30), i);
    stack.sent.clear();
    const int id = frcReadPropertyMultiple(device, pv.data(), static_cast<word>(pv.size()));
    if (c.code) {
      EXPECT_EQ(id, c.code);
      EXPECT_TRUE(stack.sent.empty());
      EXPECT_EQ(requests[c.earlier].status, reqFree) << "the slot is released";
      continue;
    }
    ASSERT_EQ(id, 0);
    ASSERT_EQ(stack.sent.size(), 1u) << "the first segment, then one per SegmentACK";
    const Octets first = stack.sent[0].apdu();
    EXPECT_EQ(first.size(), 128u);
    EXPECT_EQ(first[0], 0x0C) << "segmented, more follows";
    EXPECT_EQ(first[5], 14);
  }
}

TEST(ClientRequestCodes, ServicesNotOfferedSendNothingAndReturnNoInvokeId) {
  StackHarness stack;
  stack.bind(device, at);
  frVbag v{};
  frObjPropVal pv = entry(frObjectId(0, 1), 85);
  const std::pair<const char*, int> results[] = {
      {"WriteProperty", frcWriteProperty(device, frObjectId(1, 1), 85, frNoArrayIndex, &v)},
      {"WritePropertyMultiple", frcWritePropertyMultiple(device, &pv, 1)},
      {"SubscribeCOVProperty", frcSubscribeCOVProperty(device, frObjectId(0, 1), 300, 85, 60, false)},
      {"ReinitializeDevice", frcReinitializeDevice(device, 0, nullptr)},
      {"DeviceCommunicationControl", frcDeviceCommunicationControl(device, 1, 1, nullptr)},
      {"ReadRange Ex", frcReadRangeEx(0, device, frObjectId(20, 1), 131, frNoArrayIndex)},
  };
  for (const auto& [name, result] : results) EXPECT_EQ(result, frRcNotOffered) << name;
  EXPECT_EQ(-frRcNotOffered, 0x5001D) << "the word of services/service-request-denied";
  frcWhoHas(0, 100, true, 0, nullptr);
  frcTimeSynchronization();
  EXPECT_TRUE(stack.sent.empty());
  EXPECT_EQ(requests[0].status, reqFree);
}

// Wireshark's dissector reads each request as the service it is, with
// nothing malformed.
TEST(ClientRequestsOnTheWire, WiresharkDecodesEveryRequest) {
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  StackHarness stack;
  stack.bind(device, at);
  std::vector<frObjPropVal> entries = {entry(frObjectId(0, 1), 85), entry(frObjectId(0, 1), 111),
                                       entry(frObjectId(3, 2), 85, 1)};
  ASSERT_GE(frcReadProperty(device, frObjectId(2, 7), 87, 16, nullptr), 0);
  ASSERT_GE(frcReadPropertyMultiple(device, entries.data(), 3), 0);
  ASSERT_GE(frcSubscribeCOV(device, frObjectId(0, 1), 300, 120, true), 0);
  ASSERT_GE(frcSubscribeCOV(device, frObjectId(0, 1), 300, -1, false), 0);
  std::vector<Octets> frames;
  for (const SentFrame& f : stack.sent) frames.push_back(f.bvlc);
  const std::string text = tshark_oracle::dissect(frames);
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;
  for (const char* expected :
       {"readProperty", "readPropertyMultiple", "subscribeCOV", "property Array Index (Unsigned) 16",
        "life time (hh.mm.ss): 0.02.00", "issue Confirmed Notifications: TRUE"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
}

}  // namespace
