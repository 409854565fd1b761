#pragma once

// BACnet messages around encoded values: the ReadProperty-ACKs that the
// client's tests feed the stack and that the independent decoders of the
// tests (tshark, @bacnet-js/client) read, and event notifications for those
// decoders. Nothing is sent.

#include <stdint.h>

#include <vector>

#include "bacnet/stack/property_values.h"
#include "support/octets.h"

namespace bacnet_frames {

// The service data of a ReadProperty-ACK: [0] object, [1] property, [2] the
// array index unless it is frNoArrayIndex, then `values` between opening and
// closing tag 3.
Octets readPropertyAckData(uint32_t objid, uint32_t pid, const Octets& values, uint32_t aindex = frNoArrayIndex);

// APDUs around service data: a ComplexACK of ReadProperty to invoke id
// `invokeId`, and a ConfirmedEventNotification request with invoke id 1.
Octets readPropertyAck(const Octets& serviceData, uint8_t invokeId = 1);
Octets confirmedEventNotification(const Octets& serviceData);

// A BACnet/IP frame: BVLC Original-Unicast-NPDU and an NPDU without
// addresses (expecting a reply when `confirmed`) around the APDU.
Octets unicastFrame(const Octets& apdu, bool confirmed);

// Whole frames of the two, with invoke id 1, for decoders that read
// datagrams.
Octets readPropertyAckFrame(uint32_t objid, uint32_t pid, const Octets& values);
Octets confirmedEventNotificationFrame(const Octets& serviceData);

}  // namespace bacnet_frames
