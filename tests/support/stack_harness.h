#pragma once

// The BACnet stack without a socket, for unit tests and benchmarks: tables
// reset as at start-up, every frame the stack sends captured instead of sent,
// datagrams fed through the receive seam, and the passes driven with a
// scripted clock. The stack is global: one harness at a time.
//
//   StackHarness stack;                       // gateway 198.51.100.1:47808, instance 389001, no BBMD
//   stack.receive(whoIs(), peer);             // as if it came from the LAN
//   stack.cycle();                            // frWork(5) then frMain()
//   ASSERT_EQ(stack.sent.size(), 1u);         // one I-Am

#include <arpa/inet.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bacnet/stack/fr_source.h"
#include "bacnet/stack/fr_types.h"
#include "bacnet/stack/transactions.h"
#include "integration/object_property_value.h"
#include "support/octets.h"

struct SentFrame {
  Octets bvlc;        // the whole datagram, BVLC header included
  std::string ip;     // destination, dotted
  uint16_t port = 0;  // destination UDP port
  Octets npdu() const { return Octets(bvlc.begin() + 4, bvlc.end()); }
  // The APDU after the NPCI (which may carry a DNET and DADR).
  Octets apdu() const;
  bool broadcast() const { return bvlc.size() > 1 && bvlc[1] == 0x0B; }
};

struct Peer {
  std::string ip = "198.51.100.7";
  uint16_t port = 47808;
};

class StackHarness {
 public:
  struct Identity {
    uint32_t instance = 389001;
    uint32_t apduTimeoutMs = 3000;
    uint8_t apduRetries = 3;
    std::string bbmd = "0.0.0.0";  // "bbmdaddress": a BBMD starts foreign-device registration
    uint16_t bbmdTtl = 300;
  };

  StackHarness() : StackHarness(Identity{}) {}
  explicit StackHarness(Identity identity);
  ~StackHarness();

  // A datagram, BVLC included, from the peer.
  void receiveDatagram(const Octets& bvlc, const Peer& from = Peer{});
  // An NPDU as Original-Unicast (or Original-Broadcast) from the peer.
  void receive(const Octets& npdu, const Peer& from = Peer{}, bool broadcast = false);

  // One main-loop cycle: frWork(periodMs) then frMain().
  void cycle(uint8_t periodMs = 5);
  // Cycles until `ms` milliseconds of periods have passed.
  void advance(uint32_t ms, uint8_t periodMs = 250);
  // Moves the stack's clocks on by `ms` as a main loop with nothing to do
  // would, in passes of 255 ms, but through frClocksAdvanceMs alone: weeks of
  // uptime in a fraction of a second. No timer runs meanwhile; the next
  // cycle fires once whatever fell due, but for the one-second tick, which
  // keeps its schedule as if it had run every second.
  void idle(uint64_t ms);

  // The test driver of the client calls: a confirmed request of `service`
  // with these parameters to a device instance, through the stack's request
  // steps. Returns the invoke id or the negative code.
  int request(uint32_t device, uint8_t service, const Octets& parameters = {});

  // Binds a device instance to `at` as its I-Am would (maximum APDU and
  // segmentation as given) and, unless `fresh`, as a device that has already
  // answered a request (so without the limits of one that has not);
  // leaves no frame recorded.
  void bind(uint32_t instance, const Peer& at = Peer{}, uint32_t maxApdu = 1476, uint8_t segmentation = 3,
            bool fresh = false);

  // Takes what the result callbacks queued for the read synchronizer
  // (propertyResponse) and the invoke ids of time-outs (expiredInvokeIDS,
  // without their owners);
  // both queues start empty with every harness.
  std::vector<objectPropertyValStruct> results();
  std::vector<uint8_t> expired();

  struct Response {
    uint8_t invokeid;
    uint16_t service;
    uint32_t error;
  };

  std::vector<SentFrame> sent;
  std::vector<Response> responses;      // fraResponse
  std::vector<frBACnetdevice> iams;     // fraIAm
};

// The address record of a peer on the LAN, as a received packet carries it.
frSource sourceOf(const Peer& peer);

// A Confirmed-Request NPDU: `limits` is the max-segments/max-APDU octet (0x05:
// up to 1476 octets, segments unspecified).
Octets confirmedRequest(uint8_t service, const Octets& parameters, uint8_t invokeId = 1, uint8_t limits = 0x05,
                        bool segmentedResponseAccepted = true);

// An I-Am from a device: NPDU (optionally with SNET/SADR) and APDU.
Octets iAm(uint32_t instance, uint32_t maxApdu = 1476, uint8_t segmentation = 3, uint16_t vendor = 260);

// 4-octet BVLC header of function `function` around `npdu`.
Octets bvlc(uint8_t function, const Octets& npdu);
