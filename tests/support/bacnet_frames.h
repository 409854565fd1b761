#pragma once

// BACnet messages around encoded values, for the independent decoders of
// the tests (tshark, @bacnet-js/client). Nothing is sent.

#include <stdint.h>

#include <vector>

#include "support/octets.h"

namespace bacnet_frames {


// The service data of a ReadProperty-ACK: [0] object, [1] property, then
// `values` between opening and closing tag 3.
Octets readPropertyAckData(uint32_t objid, uint32_t pid, const Octets& values);

// APDUs with invoke id 1 around service data: a ComplexACK of ReadProperty,
// and a ConfirmedEventNotification request.
Octets readPropertyAck(const Octets& serviceData);
Octets confirmedEventNotification(const Octets& serviceData);

// A BACnet/IP frame: BVLC Original-Unicast-NPDU and an NPDU without
// addresses (expecting a reply when `confirmed`) around the APDU.
Octets unicastFrame(const Octets& apdu, bool confirmed);

}  // namespace bacnet_frames
