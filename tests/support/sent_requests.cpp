/*
 * Decodes the frames a StackHarness captured back into the confirmed requests they carry.
 * sentRequests drops frames that are not local confirmed requests, and read takes the invoke id
 * and service from the fixed APDU header. tags walks the context tags of the parameters so that
 * read can pick the fields of ReadProperty, SubscribeCOV and ReadPropertyMultiple by position.
 */
#include "support/sent_requests.h"

namespace {

struct Tag {
  uint8_t number = 0;
  bool opening = false;
  bool closing = false;
  uint32_t value = 0;
};

// Reads the tags of a request's parameters (no tag above 14, no value longer
// than 4 octets).
std::vector<Tag> tags(const Octets& apdu, size_t at) {
  std::vector<Tag> out;
  while (at < apdu.size()) {
    const octet first = apdu[at++];
    Tag tag;
    tag.number = first >> 4;
    const octet lvt = first & 0x07;
    // With the class bit 0x08 set, a length of 6 or 7 marks an opening or closing tag with no
    // value; otherwise the low three bits count value octets, read high first, e.g. 0x19 0x55 is
    // tag 1 with value 85.
    if ((first & 0x08) != 0 && lvt >= 6) {
      tag.opening = lvt == 6;
      tag.closing = lvt == 7;
    } else {
      for (octet i = 0; i < lvt && at < apdu.size(); ++i) tag.value = tag.value << 8 | apdu[at++];
    }
    out.push_back(tag);
  }
  return out;
}

SentRequest read(const Octets& apdu) {
  SentRequest r;
  // apdu[0] is the PDU type and apdu[1] the segment and APDU size limits, so the invoke id and
  // service sit at 2 and 3.
  r.invokeId = apdu[2];
  r.service = apdu[3];
  const std::vector<Tag> parameters = tags(apdu, 4);
  if (r.service == frServiceReadProperty && parameters.size() >= 2) {
    r.object = parameters[0].value;
    r.property = parameters[1].value;
  } else if (r.service == frServiceSubscribeCov && parameters.size() >= 2) {
    r.processId = parameters[0].value;
    r.object = parameters[1].value;
    // The lifetime is the fourth parameter, after the process id, the object and the
    // confirmed-notifications flag; it stays 0 when absent.
    if (parameters.size() >= 4) r.lifetime = parameters[3].value;
  } else if (r.service == frServiceReadPropertyMultiple) {
    uint32_t object = 0;
    bool inList = false;
    // Context tag 0 outside a list is the object and inside one a property, so each property pairs
    // with the object before its list; e.g. object A, open, 85, 111, close gives (A,85) and
    // (A,111).
    for (const Tag& tag : parameters) {
      if (tag.opening || tag.closing) {
        inList = tag.opening;
      } else if (!inList && tag.number == 0) {
        object = tag.value;
      } else if (inList && tag.number == 0) {
        r.reads.emplace_back(object, tag.value);
      }
    }
  }
  return r;
}

}  // namespace

std::vector<SentRequest> sentRequests(const std::vector<SentFrame>& frames) {
  std::vector<SentRequest> out;
  for (const SentFrame& frame : frames) {
    const Octets npdu = frame.npdu();
    // A local NPDU: version and control, then the APDU of a confirmed request.
    if (npdu.size() < 6 || (npdu[1] & 0x28) != 0) continue;
    const Octets apdu(npdu.begin() + 2, npdu.end());
    // Only PDU type 0, the confirmed request, is read.
    if ((apdu[0] & 0xF0) != 0x00) continue;
    out.push_back(read(apdu));
  }
  return out;
}

std::vector<SentRequest> sentRequests(const std::vector<SentFrame>& frames, uint8_t service) {
  std::vector<SentRequest> out;
  for (const SentRequest& r : sentRequests(frames))
    if (r.service == service) out.push_back(r);
  return out;
}
