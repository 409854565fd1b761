#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {

// Whether the host stores the most significant octet of an integer first.
bool isBigEndian(void);

// A word in network order: unchanged on a big-endian host, its two octets
// swapped otherwise. For network numbers, BVLC lengths and the UDP port.
word nativeToBigEndian(word w);
}

// Big-endian loads and stores by shifts: independent of the host's byte order
// and of alignment (an unaligned word load faults on some ARM cores).
inline dword frLoadBE32(const octet* p) {
  return (dword)p[0] << 24 | (dword)p[1] << 16 | (dword)p[2] << 8 | (dword)p[3];
}

inline octet* frStoreBE32(octet* p, dword v) {
  p[0] = (octet)(v >> 24);
  p[1] = (octet)(v >> 16);
  p[2] = (octet)(v >> 8);
  p[3] = (octet)v;
  return p + 4;
}

inline word frLoadBE16(const octet* p) { return (word)(p[0] << 8 | p[1]); }

inline octet* frStoreBE16(octet* p, word v) {
  p[0] = (octet)(v >> 8);
  p[1] = (octet)v;
  return p + 2;
}
