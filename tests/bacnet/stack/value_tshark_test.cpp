// The value encoder's output as Wireshark's BACnet dissector reads it: each
// value in the ReadProperty-ACK of its own property, which tshark decodes by
// what it knows of that property.

#include <gtest/gtest.h>

#include "support/bacnet_frames.h"
#include "support/tshark_oracle.h"
#include "value_fixtures.h"

namespace {

using namespace value_fixtures;

// Each case's frame is a ReadProperty-ACK for its object type and property, so tshark decodes the
// value by that property; `shown` is empty in every case here, so only the check for flagged
// fields applies.
struct OracleCase {
  word objtype;
  dword pid;
  frVbag value;
  std::vector<std::string> shown;  // lines tshark must print, in order
};

TEST(ValueTsharkOracle, EncodedValuesDissectWithNothingMalformed) {
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  frPVbag dt = primitive(adtDateTime);
  dt.pd.dttval = {{124, 3, 1, 5}, {12, 30, 0, 0}};
  frPVbag flags = primitive(adtBitString);
  flags.len = 4;
  flags.pd.bval[0] = 0x50;
  frVbag flagsValue{};
  // The primitive's octets are copied over the start of a zeroed frVbag, and the rest of the
  // container stays zero.
  memcpy(&flagsValue, &flags, sizeof flags);
  frVbag pv{};
  pv.pdtype = adtReal;
  pv.pd.fval = 21.5f;
  octet services[] = {0x00, 0x0A, 0x40, 0x00, 0x60, 0x00, 0x00, 0x00, 0x00, 0x80};
  frVbag servicesValue = owning(adtBitString, block(services, sizeof services), 0);
  // 73 bits occupy ceil(73/8) = 10 octets, which is exactly the size of `services`.
  servicesValue.len = 73;
  std::vector<OracleCase> cases = {
      {kAnalogInput, kPresentValue, pv, {}},
      {kAnalogInput, kStatusFlags, flagsValue, {}},
      {kAnalogOutput, kPriorityArray, dwordArray(adtReal, {0xFFFFFFFF, 0x41AC0000, 0xFFFFFFFF}), {}},
      {kMultiStateValue, kStateText, stringArray({"Off", "On", "Auto"}), {}},
      {kDevice, kObjectList, dwordArray(adtObjectList, {frObjectId(kDevice, 5), frObjectId(kAnalogInput, 2)}), {}},
      {kDateTimeValue, kPriorityArray, anyPrimitiveArray({primitive(adtNull), dt}), {}},
      {kCharStringValue, kAlarmValues, anyPrimitiveArray({stringElement("high"), stringElement("low")}), {}},
      {kDevice, 97, servicesValue, {}},
      {kDevice, kAutoSlaveDiscovery, booleanArray({1, 0}), {}},
  };
  std::vector<Octets> frames;
  for (OracleCase& c : cases) {
    // Yields nothing when EncodePropertyValue fails; the assert names the property.
    std::optional<Octets> wire = encoded(c.objtype, c.pid, &c.value);
    ASSERT_TRUE(wire) << c.pid;
    frames.push_back(bacnet_frames::readPropertyAckFrame(frObjectId(c.objtype, 1), c.pid, *wire));
    // Releases each container once its frame is built, so no block from fruMalloc outlives the
    // loop.
    dFreeANY(&c.value);
  }
  std::string text = tshark_oracle::dissect(frames);
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;
  size_t at = 0;
  for (const OracleCase& c : cases) {
    for (const std::string& line : c.shown) {
      // The search starts where the previous match ended, so lines must appear in case order; a
      // 5-character line found at 100 moves `at` to 105.
      size_t found = text.find(line, at);
      ASSERT_NE(found, std::string::npos) << "\"" << line << "\" of property " << c.pid << "\n" << text;
      at = found + line.size();
    }
  }
}

}  // namespace
