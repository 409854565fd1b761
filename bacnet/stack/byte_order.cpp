#include "bacnet/stack/byte_order.h"

namespace {
// Its first octet in memory is 1 on a little-endian host, 0 on a big-endian one.
const dword _endianTest = 1;
}  // namespace

extern "C" {

bool isBigEndian(void) { return *reinterpret_cast<const octet*>(&_endianTest) == 0; }

word nativeToBigEndian(word w) {
  if (isBigEndian()) return w;
  return (word)((w >> 8) | (w << 8));
}
}
