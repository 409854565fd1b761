#pragma once

#include "bacnet/stack/fr_types.h"

extern "C" {

// The address of a peer and what is known of it. It travels with every
// received packet (where replies go) and is kept in device bindings, client
// request slots and segmentation machines.
struct frSource {
  word snet;       // SNET of a received NPDU, 0 when local; for an outgoing message the DNET
  word dnet;       // DNET of a received NPDU, 0 when absent
  word maxlen;     // largest APDU the peer accepts
  word maxsegs;    // segments the peer accepts; frSegmentsUnspecified (protocol_numbers.h) unspecified or more than 64
  octet port;      // datalink port, 0 = BACnet/IP
  octet slen;      // length of sadr: 0 broadcast; in a device binding frBindingPending: binding pending
  octet sadr[8];   // MAC of the sender or next hop (BACnet/IP: IPv4 address and UDP port, network order)
  octet srlen;     // length of sradr
  octet sradr[8];  // SADR of a routed NPDU; for an outgoing message the DADR
  octet drlen;     // DLEN of a received NPDU
  octet dradr[8];  // DADR of a received NPDU
  octet segmentation;  // 1 when the peer accepts segmented messages
  octet reserved[3];
};
}
