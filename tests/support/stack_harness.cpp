/*
 * Sets up the stack's global state for one test and stands in for its network. Outgoing frames are
 * captured through bipTransmitHook into sent, and incoming NPDUs are wrapped in BVLC and fed to
 * the datagram handler. Responses and I-Am notices land in the harness's lists. Time moves only
 * through cycle, advance and idle. Free helpers build the frames a test feeds in and take apart
 * the captured ones; hooks and tables are global, so one harness at a time.
 */
#include "support/stack_harness.h"

#include <algorithm>
#include <cstring>

#include "application/comm_config.h"
#include "bacnet/stack/bip.h"
#include "bacnet/stack/clocks.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/fdr.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/transactions.h"
#include "integration/stack_callbacks.h"
#include "integration/stack_results.h"

namespace {

// capture is a plain function pointer with no state of its own, so it reaches the harness through
// this pointer.
StackHarness* current = nullptr;

void capture(const octet* frame, word len, dword ip, word port) {
  if (!current) return;
  in_addr address{ip};
  current->sent.push_back(SentFrame{Octets(frame, frame + len), inet_ntoa(address), port});
}

dword ipOf(const std::string& dotted) { return inet_addr(dotted.c_str()); }

template <typename T>
std::vector<T> take(std::vector<T>& queue, std::mutex& guard) {
  std::lock_guard<std::mutex> lock(guard);
  std::vector<T> out;
  // Swapping under the lock empties the shared queue and hands all its items to the caller at
  // once.
  out.swap(queue);
  return out;
}

}  // namespace

StackHarness::StackHarness(Identity identity) {
  current = this;
  PortConfig.ResetAll();
  PortConfig.rootdevinstance = identity.instance;
  PortConfig.apdutimeout = identity.apduTimeoutMs;
  PortConfig.apduretries = identity.apduRetries;
  PortConfig.udpport = 47808;
  PortConfig.bbmdaddress = identity.bbmd;
  PortConfig.bbmdttl = identity.bbmdTtl;
  OurIP = ipOf("198.51.100.1");
  OurBcastAddr = ipOf("198.51.100.255");
  bipTransmitHook = capture;
  onStackResponse = [this](byte id, word service, dword error) { responses.push_back({id, service, error}); };
  onStackIAm = [this](const frBACnetdevice& d) { iams.push_back(d); };
  // Draining results and expired invoke ids here discards anything left over from an earlier test.
  frResetTables();
  results();
  expired();
  BACnetIPport = di.bipudp;
  portHome = frPortBIP;
  stackShutdown = false;
  // As the port does when it opens.
  fdrDeinit();
  // Foreign device registration is started only when the identity names a BBMD.
  if (fdrBBMDConfigured(&di)) fdrInit(&di);
}

StackHarness::~StackHarness() {
  bipTransmitHook = nullptr;
  fdrDeinit();
  onStackResponse = nullptr;
  onStackIAm = nullptr;
  frResetTables();
  results();
  expired();
  current = nullptr;
}

void StackHarness::receiveDatagram(const Octets& datagram, const Peer& from) {
  bipHandleDatagram(datagram.data(), static_cast<dword>(datagram.size()), ipOf(from.ip), from.port);
}

void StackHarness::receive(const Octets& npdu, const Peer& from, bool broadcast) {
  receiveDatagram(bvlc(broadcast ? 0x0B : 0x0A, npdu), from);
}

void StackHarness::cycle(uint8_t periodMs) {
  frWork(periodMs);
  frMain();
}

void StackHarness::advance(uint32_t ms, uint8_t periodMs) {
  while (ms > 0) {
    // Example: advance(250, 100) runs cycles of 100, 100 and 50 ms.
    const uint8_t step = static_cast<uint8_t>(std::min<uint32_t>(ms, periodMs));
    cycle(step);
    ms -= step;
  }
}

void StackHarness::idle(uint64_t ms) {
  constexpr uint8_t longestPass = 255;
  constexpr uint32_t oneSecondMs = 1000;
  // The clocks move in passes of at most 255 ms, the most a uint8_t holds, and frMain does not
  // run; e.g. 600 ms is 255, 255 and 90.
  fruWorkLock();
  for (; ms >= longestPass; ms -= longestPass) frClocksAdvanceMs(longestPass);
  frClocksAdvanceMs(static_cast<uint8_t>(ms));
  // The ticks a running loop would have had, all but the last, which the
  // next cycle runs.
  if (frStepReached(secondTickAt))
    secondTickAt = frStepLaterByMs(secondTickAt, (frStepNowMs() - secondTickAt.atMs) / oneSecondMs * oneSecondMs);
  fruWorkUnlock();
}

Octets bvlc(uint8_t function, const Octets& npdu) {
  // The length includes the four header octets, e.g. a 10-octet NPDU gives 14, written high octet
  // first.
  const size_t len = npdu.size() + 4;
  Octets out = {0x81, function, static_cast<octet>(len >> 8), static_cast<octet>(len)};
  out.insert(out.end(), npdu.begin(), npdu.end());
  return out;
}

int StackHarness::request(uint32_t device, uint8_t service, const Octets& parameters) {
  frSource* to = nullptr;
  const int id = frOpenRequest(device, service, nullptr, &to);
  if (id < 0) return id;
  octet npdu[1500];
  // frRSVP writes the NPDU header for the destination and returns the position where the APDU
  // starts.
  octet* p = frRSVP(npdu, to, true);
  *p++ = 0x00;
  *p++ = 0x05;  // up to 1476 octets, segments unspecified
  *p++ = static_cast<octet>(id);
  *p++ = service;
  for (octet o : parameters) *p++ = o;
  const int sent = SendConfirmedNPDU(to, npdu, static_cast<word>(p - npdu), static_cast<word>(id));
  // A nonzero result of SendConfirmedNPDU is returned in place of the invoke id.
  return sent ? sent : id;
}

void StackHarness::bind(uint32_t instance, const Peer& at, uint32_t maxApdu, uint8_t segmentation, bool fresh) {
  // SearchForDevice is called before the I-Am arrives and again after one cycle has handled it,
  // the second time to get the device's slot.
  SearchForDevice(instance);
  receive(iAm(instance, maxApdu, segmentation), at);
  cycle();
  const word slot = SearchForDevice(instance);
  // Unless fresh is set, the device is marked as having answered; the binding's own frames and
  // I-Am entries are then cleared, so a test sees only its own traffic.
  if (!fresh && slot < frMaxDevices) devlist[slot].answered = 1;
  sent.clear();
  iams.clear();
}

std::vector<objectPropertyValStruct> StackHarness::results() { return take(propertyResponse, readResponseMutex); }

std::vector<uint8_t> StackHarness::expired() {
  std::vector<uint8_t> ids;
  for (const ExpiredRequest& e : take(expiredInvokeIDS, ExpiredInvokeIdMutex)) ids.push_back(e.invokeID);
  return ids;
}

Octets iAm(uint32_t instance, uint32_t maxApdu, uint8_t segmentation, uint16_t vendor) {
  // Version 1, a local control octet, PDU type 0x10 (unconfirmed request) and service 0 for I-Am,
  // followed by the application-tagged device identifier, max APDU, segmentation and vendor.
  octet buf[40] = {0x01, 0x00, 0x10, 0x00};
  octet* p = eOBJECTID(buf + 4, 8, instance);
  p = eUINT(p, maxApdu);
  p = eENUM(p, segmentation);
  p = eUINT(p, vendor);
  return Octets(buf, p);
}

Octets SentFrame::apdu() const {
  const Octets n = npdu();
  size_t at = 2;
  // When the control octet has a destination (0x20), the code skips DNET, DLEN, DLEN octets of
  // DADR and the hop count; with DLEN 6 the APDU starts at 12.
  if (n.size() > 1 && (n[1] & 0x20)) at += 2 + 1 + n[4] + 1;  // DNET, DLEN, DADR, hop count
  return at < n.size() ? Octets(n.begin() + static_cast<long>(at), n.end()) : Octets{};
}

frSource sourceOf(const Peer& peer) {
  frSource s{};
  s.slen = 6;
  const dword ip = ipOf(peer.ip);
  // inet_addr gives network order, so copying keeps the address octets in order; the port follows,
  // high octet first.
  std::memcpy(s.sadr, &ip, 4);
  s.sadr[4] = static_cast<octet>(peer.port >> 8);
  s.sadr[5] = static_cast<octet>(peer.port);
  return s;
}

Octets confirmedRequest(uint8_t service, const Octets& parameters, uint8_t invokeId, uint8_t limits,
                        bool segmentedResponseAccepted) {
  // Control 0x04 asks for a reply; 0x02 in the first APDU octet says a segmented response is
  // accepted.
  Octets npdu = {0x01, 0x04, static_cast<octet>(segmentedResponseAccepted ? 0x02 : 0x00), limits, invokeId, service};
  npdu.insert(npdu.end(), parameters.begin(), parameters.end());
  return npdu;
}
