// The max-segments and max-APDU octet of a Confirmed-Request: what the
// gateway's requests announce, and what it takes from a client's request as
// the limits of its answer.
#include <gtest/gtest.h>

#include "bacnet/stack/mac.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

struct Encoding {
  const char* what;
  dword value;
  int field;
};

struct Decoding {
  const char* what;
  octet field;
  word value;
};

// A length between two sizes announces the smaller: never more than is
// accepted.
TEST(MaxApduAccepted, LengthsRoundDownAndCodesReadBack) {
  const Encoding encodings[] = {
      {"below the smallest, which has no code", 0, 0},
      {"49", 49, 0},
      {"50", 50, 0},
      {"127", 127, 0},
      {"128", 128, 1},
      {"206", 206, 2},
      {"480", 480, 3},
      {"500", 500, 3},
      {"1023", 1023, 3},
      {"1024", 1024, 4},
      {"1475", 1475, 4},
      {"1476", 1476, 5},
      {"the largest word", 0xFFFF, 5},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(int{frEncodeMaxApdu(static_cast<word>(e.value))}, e.field);
  }
  const Decoding decodings[] = {
      {"code 0", 0x00, 50},
      {"code 1", 0x01, 128},
      {"code 2", 0x02, 206},
      {"code 3", 0x03, 480},
      {"code 4", 0x04, 1024},
      {"code 5", 0x05, 1476},
      // Reserved: 50, the smallest, which every device takes. The code is
      // all four bits: 8 to 13 without their top bit are the codes of 50 to 1476.
      {"reserved 6", 0x06, 50},
      {"reserved 7", 0x07, 50},
      {"reserved 8", 0x08, 50},
      {"reserved 9", 0x09, 50},
      {"reserved 10", 0x0A, 50},
      {"reserved 11", 0x0B, 50},
      {"reserved 12", 0x0C, 50},
      {"reserved 13", 0x0D, 50},
      {"reserved 14", 0x0E, 50},
      {"reserved 15", 0x0F, 50},
      {"the segments' half ignored", 0x75, 1476},
      {"reserved 13 beside the segments' half", 0x7D, 50},
  };
  for (const Decoding& d : decodings) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(frDecodeMaxApdu(d.field), d.value);
  }
}

TEST(MaxSegmentsAccepted, CountsRoundDownAndCodesReadBack) {
  const Encoding encodings[] = {
      {"0, below the smallest: 2's code", 0, 0x10},
      {"1, the gateway's: 2's code", 1, 0x10},
      {"2", 2, 0x10},
      {"3", 3, 0x10},
      {"4", 4, 0x20},
      {"8", 8, 0x30},
      {"16", 16, 0x40},
      {"31", 31, 0x40},
      {"32", 32, 0x50},
      {"63", 63, 0x50},
      {"64", 64, 0x60},
      {"65: more than 64", 65, 0x70},
      {"the largest dword", 0xFFFFFFFFu, 0x70},
  };
  for (const Encoding& e : encodings) {
    SCOPED_TRACE(e.what);
    EXPECT_EQ(int{frEncodeMaxSegments(e.value)}, e.field);
  }
  const Decoding decodings[] = {
      {"code 0, unspecified", 0x00, frSegmentsUnspecified},
      {"code 1", 0x10, 2},
      {"code 2", 0x20, 4},
      {"code 3", 0x30, 8},
      {"code 4", 0x40, 16},
      {"code 5", 0x50, 32},
      {"code 6", 0x60, 64},
      {"code 7, more than 64", 0x70, frSegmentsUnspecified},
      {"bit 7 and the APDU's half ignored", 0x9F, 2},
  };
  for (const Decoding& d : decodings) {
    SCOPED_TRACE(d.what);
    EXPECT_EQ(frDecodeMaxSegments(d.field), d.value);
  }
}

// The octet of every request the gateway sends over BACnet/IP: one segment,
// 1476 octets.
TEST(MaxAcceptedOctet, TheGatewaysRequestsAnnounce0x15) {
  EXPECT_EQ(frEncodeMaxSegments(1) | frEncodeMaxApdu(bipMaxAPDU), 0x15);
}

}  // namespace
