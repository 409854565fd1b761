// Wireshark's BACnet dissector as an independent decoder: the primitive
// encoders' output goes into a ReadProperty-ACK of a proprietary property, so
// that tshark decodes every value by its own tag.

#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "codec_vectors.h"
#include "support/bacnet_frames.h"
#include "support/tshark_oracle.h"

namespace {

using codec_vectors::StringBlock;

// One value for the oracle: an encoder that writes at the pointer and returns the end of what it
// wrote, paired with tshark's text for that value.
struct OracleCase {
  std::function<octet*(octet*)> encode;
  std::string shown;  // the value as tshark prints it
};

// Static storage lets the capture-less lambdas below name these arrays and the double, which they
// could not do with locals.
std::vector<OracleCase> oracleCases() {
  static const octet octets[] = {0x12, 0x34, 0xFF};
  static const byte bits25[] = {0xA5, 0x00, 0xFF, 0x80};
  static const double minusTwoAndHalf = -2.5;
  return {
      {[](octet* p) { return eNULL(p); }, "NULL"},
      {[](octet* p) { return eBOOL(p, false); }, "FALSE"},
      {[](octet* p) { return eBOOL(p, true); }, "TRUE"},
      {[](octet* p) { return eUINT(p, 0); }, "(Unsigned) 0"},
      {[](octet* p) { return eUINT(p, 255); }, "(Unsigned) 255"},
      {[](octet* p) { return eUINT(p, 256); }, "(Unsigned) 256"},
      {[](octet* p) { return eUINT(p, 65536); }, "(Unsigned) 65536"},
      {[](octet* p) { return eUINT(p, 0xFFFFFFFF); }, "(Unsigned) 4294967295"},
      {[](octet* p) { return eINT(p, -1); }, "(Signed) -1"},
      {[](octet* p) { return eINT(p, 128); }, "(Signed) 128"},
      {[](octet* p) { return eINT(p, -129); }, "(Signed) -129"},
      {[](octet* p) { return eINT(p, -32769); }, "(Signed) -32769"},
      {[](octet* p) { return eINT(p, INT32_MAX); }, "(Signed) 2147483647"},
      {[](octet* p) { return eINT(p, INT32_MIN); }, "(Signed) -2147483648"},
      {[](octet* p) { return eREAL(p, 72.0f); }, "72.000000 (Real)"},
      {[](octet* p) { return eREAL(p, -0.125f); }, "-0.125000 (Real)"},
      {[](octet* p) { return eDOUBLE(p, &minusTwoAndHalf); }, "-2.500000 (Double)"},
      {[](octet* p) { return eOCTETSTRING(p, octets, sizeof octets); }, " 1234ff"},
      {[](octet* p) {
         // The block needs to live only until eCHARSTRING has written the string into the buffer
         // at p.
         StringBlock b = StringBlock::of("hello", chrsUTF8);
         return eCHARSTRING(p, b.s());
       },
       "UTF-8 'hello'"},
      {[](octet* p) {
         // At 300 characters the string needs BACnet's two-octet extended length, and tshark cuts
         // its label, so this case exercises the prefix comparison below.
         StringBlock b = StringBlock::of(std::string(300, 'x'), chrsUTF8);
         return eCHARSTRING(p, b.s());
       },
       "UTF-8 '" + std::string(300, 'x') + "'"},
      {[](octet* p) {
         StringBlock b = StringBlock::of("abc", chrsDBCS, 850);
         return eCHARSTRING(p, b.s());
       },
       "IBM MS DBCS 'abc'"},
      {[](octet* p) { return eBITSTRING(p, bits25, 0x80, 25); }, "(Bit String) (TFTFFTFTFFFFFFFFTTTTTTTTT)"},
      {[](octet* p) { return eENUM(p, 70000); }, " 70000"},
      {[](octet* p) { return eDATESTRING(p, 1991, 1, 24, 4); }, "January 24, 1991, (Day of Week = Thursday)"},
      {[](octet* p) { return eTIMESTRING(p, 17, 35, 45, 17); }, "5:35:45.17 P.M. = 17:35:45.17"},
      {[](octet* p) { return eOBJECTID(p, 3, 15); }, "binary-input, 15"},
      {[](octet* p) { return eOBJECTID(p, 8, 4194303); }, "device, 4194303"},
  };
}

TEST(CodecTsharkOracle, DecodesTheSameValuesAndNothingMalformed) {
  if (!tshark_oracle::available()) GTEST_SKIP() << "tshark or text2pcap is not installed";
  std::vector<OracleCase> cases = oracleCases();
  Octets values;
  // Each value is encoded into its own 1024-octet buffer, and only the written part is appended.
  // The values therefore follow one another as a single property value.
  for (const OracleCase& c : cases) {
    Octets buf(1024);
    octet* end = c.encode(buf.data());
    values.insert(values.end(), buf.data(), end);
  }
  // Property 600 of analog-input 1: proprietary, so tshark decodes every
  // value by its own tag.
  std::string text = tshark_oracle::dissect({bacnet_frames::readPropertyAckFrame(0x00000001, 600, values)});
  ASSERT_FALSE(text.empty());
  EXPECT_FALSE(tshark_oracle::flagsAnything(text)) << text;

  // tshark cuts long labels, marks them "[truncated]" and follows them with a
  // line of the cut-off rest; a cut label is compared as a prefix.
  struct Shown {
    std::string text;
    bool truncated;
  };
  std::vector<Shown> shown;
  std::istringstream lines(text);
  const std::string valueMark = "Vendor Proprietary Value: ", objectMark = "ObjectIdentifier: ";
  bool first = true;  // the first object identifier is the ACK's own
  // This flag is set after a truncated label, so that the continuation line tshark prints next is
  // not taken as another value.
  bool afterTruncated = false;
  for (std::string line; std::getline(lines, line);) {
    size_t at;
    if ((at = line.find(valueMark)) != std::string::npos) {
      bool truncated = line.find("[truncated]") != std::string::npos;
      if (!afterTruncated) shown.push_back({line.substr(at + valueMark.size()), truncated});
      afterTruncated = truncated;
    } else if ((at = line.find(objectMark)) != std::string::npos && line.find_first_not_of(' ') == 4) {
      if (!first) shown.push_back({line.substr(at + objectMark.size()), false});
      first = false;
    }
  }
  // The count is checked first, so a value that tshark merged or split fails here rather than
  // shifting every comparison after it.
  ASSERT_EQ(shown.size(), cases.size()) << text;
  for (size_t i = 0; i < cases.size(); ++i) {
    if (shown[i].truncated) {
      // rfind with position 0 tests that the expected text starts with the cut label. The length
      // check stops a near-empty label from passing as a prefix.
      EXPECT_EQ(cases[i].shown.rfind(shown[i].text, 0), 0u) << "value " << i;
      EXPECT_GT(shown[i].text.size(), 100u) << "value " << i;
    } else {
      EXPECT_EQ(shown[i].text, cases[i].shown) << "value " << i;
    }
  }
}

}  // namespace
