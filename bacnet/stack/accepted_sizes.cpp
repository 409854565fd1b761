// The max-segments and max-APDU codes of a Confirmed-Request
// (protocol_numbers.h).
#include "bacnet/stack/protocol_numbers.h"

namespace {

// The size of each code; the codes after the last are reserved.
constexpr word apduSizes[] = {50, 128, 206, 480, 1024, 1476};
constexpr octet largestApduCode = sizeof apduSizes / sizeof apduSizes[0] - 1;
// The count of each segment code; the first and last stand for no count.
constexpr word segmentCounts[] = {frSegmentsUnspecified, 2, 4, 8, 16, 32, 64, frSegmentsUnspecified};
constexpr octet moreThan64 = 7;
constexpr octet apduBits = 0x0F;
constexpr octet segmentsShift = 4;
constexpr octet segmentsBits = 0x07;

// The last code of first..last whose size is at most value; first when none is.
octet roundDown(const word* sizes, octet first, octet last, dword value) {
  octet code = first;
  while (code < last && sizes[code + 1] <= value) ++code;
  return code;
}

}  // namespace

extern "C" {

octet frEncodeMaxApdu(word length) { return roundDown(apduSizes, 0, largestApduCode, length); }

word frDecodeMaxApdu(octet field) {
  const octet code = field & apduBits;
  return code <= largestApduCode ? apduSizes[code] : apduSizes[0];
}

octet frEncodeMaxSegments(dword count) {
  const octet code =
      count > segmentCounts[moreThan64 - 1] ? moreThan64 : roundDown(segmentCounts, 1, moreThan64 - 1, count);
  return (octet)(code << segmentsShift);
}

word frDecodeMaxSegments(octet field) { return segmentCounts[(field >> segmentsShift) & segmentsBits]; }
}
