// ReadProperty, ReadPropertyMultiple and WriteProperty against the gateway's
// own Device object (the stack with the gateway's callbacks), as a client
// sees the answers on the wire.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "application/comm_config.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/segmentation.h"
#include "support/bacnet_encoding.h"
#include "support/stack_allocations.h"
#include "support/stack_harness.h"

namespace {

// The instance the Device is expected to carry; device is its identifier of type 8, and
// analogInput names an object the gateway answers as unknown.
constexpr uint32_t instance = 389001;
const uint32_t device = frObjectId(8, instance);
const uint32_t analogInput = frObjectId(0, 1);
const std::string name = "Plant room gateway";

// ReadProperty parameters: the object in context tag 0, the property in context tag 1 and, when
// given, the array index in context tag 2.
Octets rp(uint32_t oid, uint32_t pid, std::optional<uint32_t> index = std::nullopt) {
  Octets o = cat({contextObject(0, oid), contextUnsigned(1, pid)});
  if (index) o = cat({o, contextUnsigned(2, *index)});
  return o;
}

// The ComplexACK a client should get: the request's parameters echoed, then the value between
// opening and closing tag 3.
Octets readAck(uint32_t oid, uint32_t pid, const Octets& value, std::optional<uint32_t> index = std::nullopt) {
  return complexAckApdu(frServiceReadProperty, cat({rp(oid, pid, index), {0x3E}, value, {0x3F}}));
}

class DeviceObject : public ::testing::Test {
 protected:
  // Each test starts with name, location, description, serial number and database revision 4 set,
  // and frDevInfoIsChanged called after them; the write tests count on the revision starting at 4.
  DeviceObject() {
    PortConfig.rootdevname = name;
    PortConfig.rootdevloc = "Basement";
    PortConfig.rootdevdesc = "Boiler house";
    PortConfig.serialnumber = "VZ-000123";
    PortConfig.databaserevision = 4;
    frDevInfoIsChanged();
  }
  // The reply to a confirmed request (invoke id 1), or nothing.
  Octets ask(uint8_t service, const Octets& parameters, uint8_t limits = 0x05) {
    // Clearing the sent frames first makes the returned APDU the answer to this request alone; an
    // empty result means nothing was sent.
    stack.sent.clear();
    stack.receive(confirmedRequest(service, parameters, 1, limits));
    stack.cycle();
    return stack.sent.empty() ? Octets{} : stack.sent.back().apdu();
  }
  // Reads one list property of the Device (all, required or optional) with ReadPropertyMultiple
  // and returns the property ids of the results in reply order, expecting none of them to be an
  // error.
  std::vector<uint32_t> listed(uint32_t listid) {
    std::vector<uint32_t> ids;
    for (const ReadResult& r : readResults(ask(frServiceReadPropertyMultiple, cat({contextObject(0, device), {0x1E},
                                                                       contextUnsigned(0, listid), {0x1F}})))) {
      EXPECT_FALSE(r.error) << r.propid;
      ids.push_back(r.propid);
    }
    return ids;
  }
  StackHarness stack;
};

TEST_F(DeviceObject, ReadPropertyAnswers) {
  struct Case {
    const char* name;
    Octets request;
    Octets reply;
  };
  // The wildcard instance 4194303 is answered with the Device's real identifier. Index 0 of an
  // array reads its length, so the object-list has 1 entry and the property-list 27, which puts
  // index 2 and index 28 out of range. Trailing octets or a missing property bring a Reject rather
  // than an Error.
  const Case cases[] = {
      {"object-name", rp(device, 77), readAck(device, 77, appCharString(name))},
      {"the wildcard instance reads the own Device", rp(frObjectId(8, 4194303), 75),
       readAck(device, 75, appObject(device))},
      {"max-APDU under 480", rp(device, 480), readAck(device, 480, appUnsigned(1476))},
      {"62 is not the max-APDU here", rp(device, 62), errorApdu(frServiceReadProperty, 0x20020)},
      {"serial number", rp(device, 372), readAck(device, 372, appCharString("VZ-000123"))},
      {"services supported", rp(device, 97), readAck(device, 97, {0x85, 0x07, 0x07, 0x00, 0x0B, 0x40, 0x00, 0x60, 0x00})},
      {"object types supported", rp(device, 96), readAck(device, 96, {0x85, 0x08, 0x01, 0x00, 0x80, 0, 0, 0, 0, 0})},
      {"database revision", rp(device, 155), readAck(device, 155, appUnsigned(4))},
      {"segmentation transmit", rp(device, 107), readAck(device, 107, appEnumerated(1))},
      {"object-list count", rp(device, 76, 0), readAck(device, 76, appUnsigned(1), 0)},
      {"object-list index 1", rp(device, 76, 1), readAck(device, 76, appObject(device), 1)},
      {"object-list index 2", rp(device, 76, 2), errorApdu(frServiceReadProperty, 0x2002A)},
      {"property-list count", rp(device, 371, 0), readAck(device, 371, appUnsigned(27), 0)},
      {"property-list index 27", rp(device, 371, 27), readAck(device, 371, appEnumerated(372), 27)},
      {"property-list index 28", rp(device, 371, 28), errorApdu(frServiceReadProperty, 0x2002A)},
      {"all", rp(device, 8), errorApdu(frServiceReadProperty, 0x2001B)},
      {"required", rp(device, 105), errorApdu(frServiceReadProperty, 0x2001B)},
      {"another device", rp(frObjectId(8, 1234), 77), errorApdu(frServiceReadProperty, 0x1001F)},
      {"an analog input", rp(analogInput, 85), errorApdu(frServiceReadProperty, 0x1001F)},
      {"an index on a property that is no array", rp(device, 77, 1), errorApdu(frServiceReadProperty, 0x20032)},
      {"an index on the address bindings", rp(device, 30, 1), errorApdu(frServiceReadProperty, 0x20032)},
      {"log buffer of a trend log", rp(frObjectId(20, 1), 131), errorApdu(frServiceReadProperty, 0x2001B)},
      {"log buffer of the Device", rp(device, 131), errorApdu(frServiceReadProperty, 0x20020)},
      {"log buffer of an analog input", rp(analogInput, 131), errorApdu(frServiceReadProperty, 0x1001F)},
      {"octets after the property", cat({rp(device, 77), {0x00}}), {0x60, 1, 4}},
      {"no property", contextObject(0, device), {0x60, 1, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(frServiceReadProperty, c.request), c.reply);
  }
}

// The 27 ids match the count read at index 0; 75, 77, 79 and 371 itself are not among them.
TEST_F(DeviceObject, PropertyListHoldsTheDevicesPropertiesButTheListsAndTheIdentity) {
  Octets expected;
  for (uint32_t p : {112, 121, 120, 70, 44, 12, 58, 28, 98, 139, 480, 107, 119, 24, 11, 10, 73, 97, 96, 76, 57, 56, 30,
                     167, 155, 168, 372})
    expected = cat({expected, appEnumerated(p)});
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 371)), readAck(device, 371, expected));
}

TEST_F(DeviceObject, AddressBindingsListTheBoundDevicesWithTheirOwnAddresses) {
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 30)), readAck(device, 30, {})) << "none bound: an empty list";
  // Device 1000 on the LAN, device 2000 behind a router (SNET 5, SADR 0A 0B), 3000 still pending.
  for (uint32_t d : {1000u, 2000u, 3000u}) stack.request(d, frServiceReadProperty);
  stack.receive(iAm(1000), Peer{"198.51.100.9", 47808});
  Octets routed = iAm(2000);
  // The NPCI control octet is set to announce a source specifier, and SNET 5, SLEN 2 and SADR 0A
  // 0B are inserted right after it.
  routed[1] = 0x08;
  routed.insert(routed.begin() + 2, {0x00, 0x05, 0x02, 0x0A, 0x0B});
  stack.receive(routed, Peer{"198.51.100.254", 47808});
  stack.cycle();
  stack.cycle();
  // The LAN device binds with network 0 and a 6-octet address, the four IP octets plus port 47808
  // as 0xBAC0; the routed one with network 5 and its 2-octet address from behind the router.
  const Octets bindings = cat({appObject(frObjectId(8, 1000)), appUnsigned(0),
                               {0x65, 0x06, 198, 51, 100, 9, 0xBA, 0xC0}, appObject(frObjectId(8, 2000)),
                               appUnsigned(5), {0x62, 0x0A, 0x0B}});
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 30)), readAck(device, 30, bindings));
}

TEST_F(DeviceObject, UtcOffsetCountsMinutesWestOfUtc) {
  // In the POSIX TZ form EET-2 means UTC plus two hours, so the offset counted west is -120
  // minutes, the one-octet Signed 0x88.
  setenv("TZ", "EET-2", 1);  // two hours east of UTC, no daylight saving
  tzset();
  const Octets reply = ask(frServiceReadProperty, rp(device, 119));
  // The zone is restored before checking, so a failed expectation cannot leave the process in EET.
  unsetenv("TZ");
  tzset();
  EXPECT_EQ(reply, readAck(device, 119, {0x31, 0x88})) << "-120";
}

TEST_F(DeviceObject, AllRequiredAndOptionalListWhatTheDeviceHasOnceEach) {
  // All gives 30 ids, 75, 77 and 79 followed by the 27 of the property-list; required gives 23 and
  // optional 10.
  EXPECT_EQ(listed(8), (std::vector<uint32_t>{75, 77, 79, 112, 121, 120, 70, 44, 12, 58, 28, 98, 139, 480, 107, 119,
                                              24, 11, 10, 73, 97, 96, 76, 57, 56, 30, 167, 155, 168, 372}));
  EXPECT_EQ(listed(105), (std::vector<uint32_t>{75, 77, 79, 112, 121, 120, 70, 44, 12, 98, 139, 480, 107, 11, 73,
                                                97, 96, 76, 57, 56, 30, 167, 155}));
  EXPECT_EQ(listed(80), (std::vector<uint32_t>{58, 28, 119, 24, 10, 57, 56, 167, 372, 168}));
}

TEST_F(DeviceObject, ReadPropertyMultipleMixesValuesAndErrors) {
  // Three access specifications: the Device with 77, 62 and 76 at index 1; the analog input with
  // 85; and Device 7, which is not this gateway, with all.
  const Octets request = cat({contextObject(0, device), {0x1E}, contextUnsigned(0, 77), contextUnsigned(0, 62),
                              contextUnsigned(0, 76), contextUnsigned(1, 1), {0x1F}, contextObject(0, analogInput),
                              {0x1E}, contextUnsigned(0, 85), {0x1F}, contextObject(0, frObjectId(8, 7)), {0x1E},
                              contextUnsigned(0, 8), {0x1F}});
  const Octets reply = ask(frServiceReadPropertyMultiple, request);
  // Each result has the property in context tag 2 and the index in tag 3, then either a value
  // inside tag 4 or an error class and code inside tag 5; a failed property does not spoil the
  // others.
  const Octets expected = complexAckApdu(
      frServiceReadPropertyMultiple,
      cat({contextObject(0, device), {0x1E}, contextUnsigned(2, 77), {0x4E}, appCharString(name), {0x4F},
           contextUnsigned(2, 62), {0x5E}, appEnumerated(2), appEnumerated(32), {0x5F}, contextUnsigned(2, 76),
           contextUnsigned(3, 1), {0x4E}, appObject(device), {0x4F}, {0x1F}, contextObject(0, analogInput), {0x1E},
           contextUnsigned(2, 85), {0x5E}, appEnumerated(1), appEnumerated(31), {0x5F}, {0x1F},
           contextObject(0, frObjectId(8, 7)), {0x1E}, contextUnsigned(2, 8), {0x5E}, appEnumerated(1),
           appEnumerated(31), {0x5F}, {0x1F}}));
  EXPECT_EQ(reply, expected);
}

TEST_F(DeviceObject, MalformedReadPropertyMultipleRequests) {
  struct Case {
    const char* name;
    Octets request;
    Octets reply;
  };
  const Octets spec = cat({contextObject(0, device), {0x1E}, contextUnsigned(0, 77), {0x1F}});
  // An empty request is rejected with a different reason octet than the truncated ones, and an
  // index on all is an Error, not a Reject.
  const Case cases[] = {
      {"empty", {}, {0x60, 1, 5}},
      {"no closing tag", cat({contextObject(0, device), {0x1E}, contextUnsigned(0, 77)}), {0x60, 1, 4}},
      {"no property reference", cat({contextObject(0, device), {0x1E, 0x1F}}), {0x60, 1, 4}},
      {"a second access list cut short", cat({spec, contextObject(0, device)}), {0x60, 1, 4}},
      {"an index on all", cat({spec, contextObject(0, device), {0x1E}, contextUnsigned(0, 8), contextUnsigned(1, 1),
                                {0x1F}}),
       errorApdu(frServiceReadPropertyMultiple, 0x20032)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(frServiceReadPropertyMultiple, c.request), c.reply);
  }
}

TEST_F(DeviceObject, AnAnswerTooLongForTheClientIsSegmentedOrAborted) {
  const Octets all = cat({contextObject(0, device), {0x1E}, contextUnsigned(0, 8), {0x1F}});
  // Maximum APDU 206, segmented answers accepted.
  const Octets first = ask(frServiceReadPropertyMultiple, all, 0x02);
  // The first segment fills the client's maximum of 206 octets, and 0x3C is a ComplexACK header
  // with the segmented and more-follows bits set.
  ASSERT_EQ(first.size(), 206u);
  EXPECT_EQ(first[0], 0x3C);
  // The same from a client that takes no segments.
  stack.sent.clear();
  // Invoke id 2 with false makes a request from a client that takes no segments, and the answer is
  // too long for its 206 octets.
  stack.receive(confirmedRequest(frServiceReadPropertyMultiple, all, 2, 0x02, false));
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  EXPECT_EQ(stack.sent[0].apdu(), (Octets{0x71, 2, 4})) << "Abort segmentation-not-supported";
}

// WriteProperty parameters with the value inside opening and closing tag 3; after may add a
// priority in context tag 4 or stray octets.
Octets wp(uint32_t oid, uint32_t pid, const Octets& value, const Octets& after = {}) {
  return cat({contextObject(0, oid), contextUnsigned(1, pid), {0x3E}, value, {0x3F}, after});
}

TEST_F(DeviceObject, WritePropertyChecksTheValueAndChangesNothingItRefuses) {
  const Octets ack = {0x20, 1, frServiceWriteProperty};
  struct Case {
    const char* name;
    Octets request;
    Octets reply;
  };
  // Refused writes come first and accepted ones last, so the end state holds the last accepted
  // values. An APDU timeout of 2999 or 30001 is refused while 3000 and 30000 pass, retries pass at
  // 10 but not 11, and priority 16 passes while 0 and 17 draw a Reject.
  const Case cases[] = {
      {"APDU timeout 2999", wp(device, 11, appUnsigned(2999)), errorApdu(frServiceWriteProperty, 0x20025)},
      {"APDU timeout 30001", wp(device, 11, appUnsigned(30001)), errorApdu(frServiceWriteProperty, 0x20025)},
      {"APDU timeout as Real", wp(device, 11, {0x44, 0x45, 0x3B, 0x80, 0x00}),
       errorApdu(frServiceWriteProperty, 0x20009)},
      {"APDU retries 11", wp(device, 73, appUnsigned(11)), errorApdu(frServiceWriteProperty, 0x20025)},
      {"instance 4194303", wp(device, 75, appObject(frObjectId(8, 4194303))),
       errorApdu(frServiceWriteProperty, 0x20025)},
      {"an analog input's identifier", wp(device, 75, appObject(frObjectId(0, 5))),
       errorApdu(frServiceWriteProperty, 0x20025)},
      {"name as Unsigned", wp(device, 77, appUnsigned(7)), errorApdu(frServiceWriteProperty, 0x20009)},
      {"name of 81 characters", wp(device, 77, appCharString(std::string(81, 'n'))),
       errorApdu(frServiceWriteProperty, 0x20025)},
      {"name that is not UTF-8", wp(device, 77, appCharString("Caf\xE9")), errorApdu(frServiceWriteProperty, 0x20025)},
      {"name with a NUL", wp(device, 77, appCharString(std::string("ab\0cd", 5))),
       errorApdu(frServiceWriteProperty, 0x20025)},
      {"name in UCS-2", wp(device, 77, appCharString(std::string("\0a\0b", 4), 4)),
       errorApdu(frServiceWriteProperty, 0x20029)},
      {"vendor name", wp(device, 121, appCharString("Someone")), errorApdu(frServiceWriteProperty, 0x20028)},
      {"62", wp(device, 62, appUnsigned(480)), errorApdu(frServiceWriteProperty, 0x20020)},
      {"an analog input", wp(analogInput, 85, {0x44, 0, 0, 0, 0}), errorApdu(frServiceWriteProperty, 0x1001F)},
      {"the wildcard instance", wp(frObjectId(8, 4194303), 77, appCharString("x")),
       errorApdu(frServiceWriteProperty, 0x1001F)},
      {"an index on the name", cat({contextObject(0, device), contextUnsigned(1, 77), contextUnsigned(2, 1), {0x3E},
                                    appCharString("x"), {0x3F}}),
       errorApdu(frServiceWriteProperty, 0x20032)},
      {"no value", cat({contextObject(0, device), contextUnsigned(1, 77)}), {0x60, 1, 5}},
      {"a value cut short", cat({contextObject(0, device), contextUnsigned(1, 77), {0x3E, 0x75, 0x05, 0x00}}),
       {0x60, 1, 4}},
      {"no closing tag", cat({contextObject(0, device), contextUnsigned(1, 11), {0x3E}, appUnsigned(5000)}),
       {0x60, 1, 4}},
      {"priority 17", wp(device, 11, appUnsigned(5000), contextUnsigned(4, 17)), {0x60, 1, 6}},
      {"priority 0", wp(device, 11, appUnsigned(5000), contextUnsigned(4, 0)), {0x60, 1, 6}},
      {"octets after the value", wp(device, 11, appUnsigned(5000), {0x00}), {0x60, 1, 4}},
      {"APDU timeout 3000", wp(device, 11, appUnsigned(3000)), ack},
      {"APDU timeout 30000 at priority 16", wp(device, 11, appUnsigned(30000), contextUnsigned(4, 16)), ack},
      {"APDU retries 10", wp(device, 73, appUnsigned(10)), ack},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ask(frServiceWriteProperty, c.request), c.reply);
  }
  // None of the refused writes reached the configuration: name, instance and revision are
  // unchanged, while timeout and retries hold the last accepted 30000 and 10.
  EXPECT_EQ(PortConfig.rootdevname, name);
  EXPECT_EQ(PortConfig.rootdevinstance, instance);
  EXPECT_EQ(PortConfig.databaserevision, 4u) << "no accepted write of the identity";
  EXPECT_EQ(PortConfig.apdutimeout, 30000u);
  EXPECT_EQ(PortConfig.apduretries, 10);
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 11)), readAck(device, 11, appUnsigned(30000)));
}

TEST_F(DeviceObject, ANewNameIsServedAndRaisesTheDatabaseRevision) {
  // Well under the 81 characters that a name write refuses.
  const std::string renamed = "Boiler house gateway";  // 20 characters
  EXPECT_EQ(ask(frServiceWriteProperty, wp(device, 77, appCharString(renamed))),
            (Octets{0x20, 1, frServiceWriteProperty}));
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 77)), readAck(device, 77, appCharString(renamed)));
  // Accepting the new name raised the revision from 4 to 5.
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 155)), readAck(device, 155, appUnsigned(5)));
  EXPECT_EQ(ask(frServiceWriteProperty, wp(device, 58, appCharString("Roof"))),
            (Octets{0x20, 1, frServiceWriteProperty}));
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 155)),
            readAck(device, 155, appUnsigned(5))) << "a location is no new identity";
}

TEST_F(DeviceObject, ANewInstanceIsAnnouncedByTheNextIAm) {
  const uint32_t renumbered = frObjectId(8, 1234);
  // Renumbering the Device is accepted and also raises the revision to 5.
  EXPECT_EQ(ask(frServiceWriteProperty, wp(device, 75, appObject(renumbered))),
            (Octets{0x20, 1, frServiceWriteProperty}));
  EXPECT_EQ(PortConfig.databaserevision, 5u);
  stack.sent.clear();
  // A Who-Is without a range: NPCI version 1 with no specifiers, then unconfirmed service 8.
  stack.receive({0x01, 0x00, 0x10, 0x08}, Peer{}, true);
  stack.cycle();
  ASSERT_EQ(stack.sent.size(), 1u);
  const Octets announced = stack.sent[0].apdu();
  // Octets 2 to 6 of the I-Am, after its two header octets, are the application-tagged object
  // identifier, now carrying instance 1234.
  EXPECT_EQ(Octets(announced.begin() + 2, announced.begin() + 7), appObject(renumbered));
  EXPECT_EQ(ask(frServiceReadProperty, rp(renumbered, 75)), readAck(renumbered, 75, appObject(renumbered)));
  // The old identifier is unknown from now on.
  EXPECT_EQ(ask(frServiceReadProperty, rp(device, 75)), errorApdu(frServiceReadProperty, 0x1001F));
}

TEST_F(DeviceObject, NoMemoryForAnAnswerLeavesNothingBehind) {
  struct Case {
    uint8_t service;
    Octets request;
  };
  // Each request needs memory to build its answer: the object-list, the property-list, the serial
  // number string and the whole property set.
  const Case cases[] = {
      {frServiceReadProperty, rp(device, 76)},
      {frServiceReadProperty, rp(device, 371)},
      {frServiceReadProperty, rp(device, 372)},
      {frServiceReadPropertyMultiple, cat({contextObject(0, device), {0x1E}, contextUnsigned(0, 8), {0x1F}})},
  };
  for (const Case& c : cases) {
    // The body runs for failAt 0 and further values; with 0 the reply must be a plain ComplexACK,
    // 0x30, and the count returned must be above zero.
    const unsigned count = sweepAllocationFailures([&](unsigned failAt) {
      const Octets reply = ask(c.service, c.request);
      ASSERT_FALSE(reply.empty());
      if (failAt == 0) {
        EXPECT_EQ(reply[0], 0x30);
        return;
      }
      // An access that fails is an Error (resources) or an error result; a
      // reply that cannot be built a Reject other.
      const bool refused = reply == errorApdu(c.service, 0x30085) || reply == Octets{0x60, 1, 0} ||
                           (reply[0] == 0x30 && c.service == frServiceReadPropertyMultiple);
      EXPECT_TRUE(refused) << "allocation " << failAt;
    });
    EXPECT_GT(count, 0u);
  }
}

// Who-Has, answered with I-Have as a global or local broadcast.
class WhoHas : public DeviceObject {
 protected:
  // A local Who-Has has NPCI version 1 and control 0; the global one sets the
  // destination-specifier bit and adds DNET 0xFFFF, DLEN 0 and hop count 255, before unconfirmed
  // service 7 and the given parameters.
  std::vector<SentFrame> whoHas(const Octets& parameters, bool global = false) {
    stack.sent.clear();
    Octets npdu = global ? Octets{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF} : Octets{0x01, 0x00};
    npdu = cat({npdu, {0x10, 0x07}, parameters});
    stack.receive(npdu, Peer{}, true);
    stack.cycle();
    return stack.sent;
  }
  // The expected I-Have body: unconfirmed service 1, the Device identifier twice, as the device
  // and as the object found, and the name.
  Octets iHave(const std::string& asName) {
    return cat({{0x10, 0x01}, appObject(device), appObject(device), appCharString(asName)});
  }
};

TEST_F(WhoHas, ByNameInAnyLetterCaseOrByIdentifier) {
  // The name matches in any letter case, and the reply echoes the spelling that was asked.
  auto byName = whoHas(contextCharString(3, "PLANT Room Gateway"));
  ASSERT_EQ(byName.size(), 1u);
  EXPECT_TRUE(byName[0].broadcast());
  EXPECT_EQ(byName[0].npdu(), cat({{0x01, 0x00}, iHave("PLANT Room Gateway")})) << "the name as it was asked";

  // Asked by identifier through a global broadcast, the answer goes out globally with the
  // configured name.
  auto byId = whoHas(contextObject(2, device), true);
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId[0].npdu(), cat({{0x01, 0x20, 0xFF, 0xFF, 0x00, 0xFF}, iHave(name)}));

  // The range 389000 to 389001 includes the instance 389001.
  auto inRange = whoHas(cat({contextUnsigned(0, 389000), contextUnsigned(1, 389001), contextObject(2, device)}));
  EXPECT_EQ(inRange.size(), 1u);
}

TEST_F(WhoHas, IgnoredUnlessItIsForTheGatewayAndWellFormed) {
  struct Case {
    const char* name;
    Octets parameters;
  };
  // Limits must come as a pair and stay within 4194303, and the name case has 18 + 103 = 121
  // characters, one over 120.
  const Case cases[] = {
      {"another name", contextCharString(3, "Chiller")},
      {"another object", contextObject(2, analogInput)},
      {"out of range", cat({contextUnsigned(0, 1), contextUnsigned(1, 100), contextCharString(3, name)})},
      {"only a low limit", cat({contextUnsigned(0, 1), contextCharString(3, name)})},
      {"a limit above 4194303", cat({contextUnsigned(0, 1), contextUnsigned(1, 4194304), contextCharString(3, name)})},
      {"a name over 120 characters", contextCharString(3, name + std::string(103, ' '))},
      {"octets after the name", cat({contextCharString(3, name), {0x00}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each of these must leave nothing sent.
    EXPECT_TRUE(whoHas(c.parameters).empty());
  }
}

}  // namespace
