#pragma once

#include <stdint.h>

// Integer types in which every interface of the BACnet stack is written.
typedef uint8_t octet;
typedef uint8_t byte;
typedef uint16_t word;
typedef uint32_t dword;

extern "C" {

enum Charsets { chrsUTF8 = 0, chrsDBCS = 1, chrsJIS = 2, chrsUCS4 = 3, chrsUCS2 = 4, chrs8859 = 5 };

// A character string: this 8-octet header followed by `len` text octets in the
// same block, with no terminator.
struct frString {
  dword len;
  word codepage;
  byte charset;
  byte resv;
};
static_assert(sizeof(frString) == 8, "frString header is 8 octets");
}
