/*
 * Decodes and encodes a BACnetAddressBinding as three application-tagged items in a fixed order:
 * object identifier, network number, then MAC octet string. Decoding checks each item's tag before
 * reading it and builds the binding in a zeroed local. It copies the binding out and advances *np
 * only after all three items pass, so on any error the record and the cursor are left unchanged.
 * Encoding reserves room for all three items at once and commits them together.
 */
#include "bacnet/stack/address_binding.h"

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/record_types.h"

namespace {

constexpr byte tagUnsigned = 2, tagOctetString = 6, tagObjectID = 12;
constexpr dword largestNetwork = 0xFFFF;

// The next item must be an application primitive of this tag number.
dword expect(const octet* p, const octet* end, byte number) {
  // Empty input, or a low three bits of 6 or 7 (an opening or closing tag), is an invalid tag; a
  // context-class octet (bit 3 set) or another tag number is a wrong data type.
  if (p >= end || (*p & 7) >= 6) return frErrInvalidTag;
  if ((*p & 0x08) || (*p >> 4) != number) return frErrInvalidDataType;
  return 0;
}

dword decodeBinding(octet** np, const octet* end, void* record, const frValueContext*) {
  octet* p = *np;
  dword err = 0;
  frAddressBinding b;
  memset(&b, 0, sizeof b);
  if (const dword r = expect(p, end, tagObjectID)) return r;
  word type = 0;
  const dword instance = dOBJECTID(&p, end, &type, &err);
  if (err) return err;
  if (const dword r = expect(p, end, tagUnsigned)) return r;
  const dword network = dUINT(&p, end, &err);
  if (err) return err;
  if (const dword r = expect(p, end, tagOctetString)) return r;
  // The returned length is the string's full length, while at most frMaxMacOctets octets are
  // copied; so a 10-octet MAC yields 10 here and keeps its first 8 octets.
  const dword macLength = dOCTETSTRING(&p, end, b.addr.address, frMaxMacOctets, &err);
  if (err) return err;
  // Ranges are checked only after all three decodes; a network number of 70000, for example, fails
  // as a wrong data type.
  if (network > largestNetwork || macLength > 0xFFFF) return frErrInvalidDataType;
  b.deviceobjid = frObjectId(type, instance);
  b.addr.network = (word)network;
  b.addr.noctets = (word)macLength;
  memcpy(record, &b, sizeof b);
  *np = p;
  return 0;
}

int encodeBinding(bag* out, const void* record, const frValueContext*) {
  frAddressBinding b;
  memcpy(&b, record, sizeof b);
  // The count is clamped to the octets the record actually holds: noctets 10 writes only 8.
  const word n = b.addr.noctets < frMaxMacOctets ? b.addr.noctets : (word)frMaxMacOctets;
  // Room is reserved for the worst case of three scalars plus the MAC. A null result means the bag
  // has already been emptied, and the encoder returns 1.
  octet* p = bagReserve(out, 3 * frMaxScalarEncoding + n);
  if (!p) return 1;
  p = etagOBJECTID(p, 0xC0, b.deviceobjid);
  p = eUINT(p, b.addr.network);
  // Committing at the end of the octet string makes all three items count together.
  bagCommit(out, eOCTETSTRING(p, b.addr.address, n));
  return 0;
}

}  // namespace

extern "C" {
constinit const frValueCoder frAddressBindingCoder =
    frElementCoder(sizeof(frAddressBinding), frStagingOctets / sizeof(frAddressBinding), decodeBinding, encodeBinding);
}
