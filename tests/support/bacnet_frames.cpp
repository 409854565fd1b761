/*
 * Wraps encoded values into ReadProperty-ACK service data, then APDUs, then BACnet/IP frames, one
 * layer per function so a test can stop at any layer. The Frame functions chain all the layers
 * with invoke id 1.
 */
#include "support/bacnet_frames.h"

#include <stddef.h>

#include "bacnet/stack/codec_primitives.h"

namespace bacnet_frames {

Octets readPropertyAckData(uint32_t objid, uint32_t pid, const Octets& values, uint32_t aindex) {
  // Scratch room for the tags that come before the values; it is cut down to what was written
  // before the values are appended.
  Octets data(24);
  uint8_t* p = data.data();
  p = etagOBJECTID(p, 0x08, objid);
  p = eDWORDcontext(p, pid, 1, false);
  // The whole tag 2 is left out when no array index is given.
  if (aindex != frNoArrayIndex) p = eDWORDcontext(p, aindex, 2, false);
  *p++ = 0x3E;
  data.resize((size_t)(p - data.data()));
  data.insert(data.end(), values.begin(), values.end());
  data.push_back(0x3F);
  return data;
}

Octets readPropertyAck(const Octets& serviceData, uint8_t invokeId) {
  return cat({{0x30, invokeId, 0x0C}, serviceData});  // ComplexACK, ReadProperty
}

Octets confirmedEventNotification(const Octets& serviceData) {
  // Confirmed request, up to 1476 octets, invoke id 1, service 2.
  return cat({{0x00, 0x05, 0x01, 0x02}, serviceData});
}

Octets unicastFrame(const Octets& apdu, bool confirmed) {
  // The BVLC length counts the whole datagram: its own 4 octets, the 2 NPDU octets and the APDU,
  // so a 10-octet APDU gives 16, written high octet first.
  size_t total = 4 + 2 + apdu.size();
  Octets frame = {0x81, 0x0A, (uint8_t)(total >> 8), (uint8_t)total, 0x01, (uint8_t)(confirmed ? 0x04 : 0x00)};
  frame.insert(frame.end(), apdu.begin(), apdu.end());
  return frame;
}

Octets readPropertyAckFrame(uint32_t objid, uint32_t pid, const Octets& values) {
  return unicastFrame(readPropertyAck(readPropertyAckData(objid, pid, values)), false);
}

Octets confirmedEventNotificationFrame(const Octets& serviceData) {
  return unicastFrame(confirmedEventNotification(serviceData), true);
}

}  // namespace bacnet_frames
