/*
 * Builds BACnet test octets with the stack's own primitive encoders, and reads
 * ReadPropertyMultiple-ACK results back out of an APDU. Each value builder runs one encoder into a
 * scratch buffer through encoded. The APDU builders join a fixed header to such values with cat.
 * readResults walks the tags of a ComplexACK and keeps the nesting depth, so it can tell which
 * object, property and error each tag belongs to.
 */
#include "support/bacnet_encoding.h"

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_tags.h"

namespace {

// Runs an encoder that writes from the start of a 64-octet stack buffer and returns the pointer
// past its last octet, then copies that written span out.
template <typename Encode>
Octets encoded(Encode encode) {
  octet buf[64];
  return Octets(buf, encode(buf));
}

}  // namespace

Octets contextUnsigned(uint8_t tag, uint32_t value) {
  return encoded([&](octet* p) { return eDWORDcontext(p, value, tag, false); });
}

Octets contextObject(uint8_t tag, uint32_t objid) {
  return encoded([&](octet* p) { return etagOBJECTID(p, static_cast<octet>(tag << 4 | 0x08), objid); });
}

Octets appUnsigned(uint32_t value) {
  return encoded([&](octet* p) { return eUINT(p, value); });
}

Octets appEnumerated(uint32_t value) {
  return encoded([&](octet* p) { return eENUM(p, value); });
}

Octets appObject(uint32_t objid) {
  return encoded([&](octet* p) { return etagOBJECTID(p, 0xC0, objid); });
}

Octets contextCharString(uint8_t tag, const std::string& text, uint8_t charset) {
  Octets out = encoded([&](octet* p) {
    // The length counts the character-set octet as well as the text, so "abc" gets length 4; the
    // charset octet and the text are appended after this header.
    return eTagLength(p, static_cast<octet>(tag << 4 | 0x08), static_cast<dword>(text.size() + 1));
  });
  out.push_back(charset);
  out.insert(out.end(), text.begin(), text.end());
  return out;
}

Octets appCharString(const std::string& text, uint8_t charset) {
  Octets out = contextCharString(7, text, charset);
  // Clears the class bit set by the context form, so context tag 7 becomes application tag 7
  // (Character String).
  out[0] &= 0xF7;  // application class
  return out;
}

Octets errorApdu(uint8_t service, uint32_t errorWord, uint8_t id) {
  // The high 16 bits of errorWord become the error class and the low 16 bits the error code, each
  // an application-tagged Enumerated; 0x00020020 gives class 2 and code 32.
  return cat({{0x50, id, service}, appEnumerated(errorWord >> 16), appEnumerated(errorWord & 0xFFFF)});
}

Octets complexAckApdu(uint8_t service, const Octets& body, uint8_t id) { return cat({{0x30, id, service}, body}); }

std::vector<ReadResult> readResults(const Octets& apdu) {
  std::vector<ReadResult> out;
  // Skips the three header octets (PDU type, invoke id, service) once the type is checked; a short
  // or non-ComplexACK APDU yields no results.
  if (apdu.size() < 3 || apdu[0] != 0x30) return {};
  octet* p = const_cast<octet*>(apdu.data()) + 3;
  const octet* end = apdu.data() + apdu.size();
  int depth = 0;
  uint32_t objid = 0;
  while (p < end) {
    frTag t;
    if (!dTag(p, end, &t)) return {};
    if (t.lvt == 6) {
      // An opening tag 5 inside the list of results is a property access error; it marks the
      // result most recently added for a property identifier, packing class and code back into one
      // word.
      if (depth == 1 && t.number == 5 && !out.empty()) {
        octet* q = p + t.hdrlen;
        dword err = 0;
        const dword eclass = dENUM(&q, end, &err);
        const dword ecode = dENUM(&q, end, &err);
        out.back().error = true;
        out.back().errorWord = eclass << 16 | ecode;
      }
      ++depth;
    } else if (t.lvt == 7) {
      --depth;
    } else if (depth == 0 && t.context && t.number == 0) {
      octet* q = p;
      dword err = 0;
      word type = 0;
      const dword instance = dOBJECTID(&q, end, &type, &err);
      objid = frObjectId(type, instance);
    } else if (depth == 1 && t.context && t.number == 2) {
      octet* q = p;
      dword err = 0;
      out.push_back({objid, dUINT(&q, end, &err), false, 0});
    }
    p += t.hdrlen + t.length;
  }
  // Opening and closing tags that do not balance discard everything read.
  return depth == 0 ? out : std::vector<ReadResult>{};
}
