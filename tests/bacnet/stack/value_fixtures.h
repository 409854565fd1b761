#pragma once

// Property values for the tests of the value coders: the wire form of a
// value (built with the primitive encoders), containers built the way the
// application hands them to the stack (blocks from fruMalloc), and one-call
// decoding and encoding.

#include <string.h>

#include <algorithm>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/value_coders.h"
#include "codec_vectors.h"
#include "support/stack_allocations.h"

namespace value_fixtures {

using codec_vectors::Input;

constexpr octet kEtag = 0x3F;  // closing tag 3, as in a ReadProperty-ACK

// Object types and properties the tests name.
enum : word { kAnalogInput = 0, kAnalogOutput = 1, kDevice = 8, kMultiStateValue = 19,
              kBitStringValue = 39, kCharStringValue = 40, kDateValue = 41,
              kDateTimeValue = 44, kPositiveIntegerValue = 48 };
enum : dword { kActiveVtSessions = 5, kAlarmValues = 7, kAddressBinding = 30, kObjectList = 76, kPresentValue = 85,
               kPriorityArray = 87, kStateText = 110, kStatusFlags = 111, kAutoSlaveDiscovery = 169,
               kLinkSpeeds = 221 };

// Wire forms.
template <typename F>
Octets wire(F encode, size_t room = 64) {
  Octets out(room);
  out.resize((size_t)(encode(out.data()) - out.data()));
  return out;
}
inline Octets real(float v) { return wire([=](octet* p) { return eREAL(p, v); }); }
inline Octets unsignedValue(dword v) { return wire([=](octet* p) { return eUINT(p, v); }); }
inline Octets enumerated(dword v) { return wire([=](octet* p) { return eENUM(p, v); }); }
inline Octets null() { return {0x00}; }
inline Octets text(const std::string& s) {
  codec_vectors::StringBlock b = codec_vectors::StringBlock::of(s, chrsUTF8);
  return wire([&](octet* p) { return eCHARSTRING(p, b.s()); }, s.size() + 16);
}
inline Octets dateValue(word year, octet month, octet day, octet dow) {
  return wire([=](octet* p) { return eDATESTRING(p, year, month, day, dow); });
}
inline Octets timeValue(octet h, octet m, octet s, octet c) {
  return wire([=](octet* p) { return eTIMESTRING(p, h, m, s, c); });
}
inline Octets times(const Octets& o, size_t n) {
  Octets out;
  for (size_t i = 0; i < n; ++i) out.insert(out.end(), o.begin(), o.end());
  return out;
}
inline Octets objectIdValue(word type, dword instance) {
  return wire([=](octet* p) { return etagOBJECTID(p, 0xC0, frObjectId(type, instance)); });
}
inline Octets octetString(const Octets& o) {
  return wire([&](octet* p) { return eOCTETSTRING(p, o.data(), (word)o.size()); }, o.size() + 8);
}

// Context-tagged fields and the tags of constructed values, tag numbers from
// 15 on in the extended form.
inline Octets opening(octet n) { return n < 15 ? Octets{(octet)(n << 4 | 0x0E)} : Octets{0xFE, n}; }
inline Octets closing(octet n) { return n < 15 ? Octets{(octet)(n << 4 | 0x0F)} : Octets{0xFF, n}; }
inline Octets wrapped(octet n, const Octets& inner) { return cat({opening(n), inner, closing(n)}); }
inline Octets ctxUnsigned(octet tag, dword v) {
  return wire([=](octet* p) { return eDWORDcontext(p, v, tag, false); });
}
inline Octets ctxSigned(octet tag, int32_t v) {
  return wire([=](octet* p) { return eDWORDcontext(p, (dword)v, tag, true); });
}
// A context tag (number below 15) over the content of an application form.
inline Octets asContext(octet tag, const Octets& application) {
  Octets out = {(octet)(tag << 4 | 0x08 | (application[0] & 7))};
  out.insert(out.end(), application.begin() + 1, application.end());
  return out;
}
inline Octets ctxObject(octet tag, word type, dword instance) { return asContext(tag, objectIdValue(type, instance)); }
inline Octets ctxReal(octet tag, float v) { return asContext(tag, real(v)); }
inline Octets ctxBoolean(octet tag, bool v) { return {(octet)(tag << 4 | 0x09), (octet)v}; }

// dANY over `value` followed by the closing tag, in an exactly sized block.
// Releases the container when it goes.
struct Decoded {
  dword result;
  frVbag value{};
  size_t consumed;  // octets the cursor moved
  bool onEtag;      // the cursor rests on the closing tag
  bool untouched;   // the input octets are as they were

  Decoded(word objtype, dword pid, const Octets& value, dword aindex = frNoArrayIndex)
      : Decoded(objtype, pid, cat({value, {kEtag}}), aindex, true) {}
  // `input` as it is, closing tag included or not.
  Decoded(word objtype, dword pid, const Octets& input, dword aindex, bool) {
    Input in(input);
    octet* cursor = in.begin();
    result = dANY(&cursor, in.end(), frObjectId(objtype, 1), pid, &this->value, kEtag, aindex);
    consumed = (size_t)(cursor - in.begin());
    onEtag = cursor < in.end() && *cursor == kEtag;
    untouched = std::equal(input.begin(), input.end(), in.begin());
  }
  ~Decoded() { dFreeANY(&value); }
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  dword dwordAt(size_t i) const { return value.pd.dp[i]; }
  const frPVbag& element(size_t i) const { return value.pd.pv[i]; }
  // Element i of an array of Character Strings.
  std::string stringAt(size_t i) const {
    const octet* at = static_cast<const octet*>(value.pd.vp);
    frString h;
    for (size_t k = 0;; ++k) {
      memcpy(&h, at, sizeof h);
      if (k == i) return std::string(reinterpret_cast<const char*>(at + sizeof h), h.len);
      at += sizeof h + h.len;
    }
  }
};

// Every proper prefix of `whole` (a value and its closing tag) is refused as
// malformed, without a read past its end, the cursor unmoved and nothing
// left allocated.
inline void expectEveryPrefixRefused(word objtype, dword pid, const Octets& whole) {
  for (size_t n = 0; n < whole.size(); ++n) {
    StackAllocations memory;
    {
      Decoded d(objtype, pid, Octets(whole.begin(), whole.begin() + n), frNoArrayIndex, true);
      ASSERT_EQ(d.result, frErrInvalidTag) << pid << " cut at " << n;
      ASSERT_EQ(d.consumed, 0u);
    }
    ASSERT_EQ(memory.live(), 0);
  }
}

inline std::string textOf(const frString* s) {
  return std::string(reinterpret_cast<const char*>(s + 1), s->len);
}

// The octets EncodePropertyValue appends for `v`, or nothing when it fails.
inline std::optional<Octets> encoded(word objtype, dword pid, frVbag* v) {
  bag b;
  bagInit(&b);
  std::optional<Octets> out;
  if (EncodePropertyValue(&b, objtype, pid, v) == 0) out = Octets(b.bagP, b.bagP + b.bagUsed);
  bagEmpty(&b);
  return out;
}

// Containers as the application fills them: blocks from fruMalloc, owned.
inline void* block(const void* from, size_t n) {
  void* p = fruMalloc(n);
  memcpy(p, from, n);
  return p;
}

inline frVbag owning(byte pdtype, void* p, size_t n) {
  frVbag v{};
  v.pdtype = pdtype;
  v.freeit = 1;
  v.narray = (word)n;
  v.pd.vp = p;
  return v;
}

inline frVbag dwordArray(byte pdtype, const std::vector<dword>& elements) {
  return owning(pdtype, block(elements.data(), elements.size() * 4), elements.size());
}

inline frVbag booleanArray(const std::vector<octet>& elements) {
  return owning(adtBoolean, block(elements.data(), elements.size()), elements.size());
}

// A frString block of its own.
inline frString* stringBlock(const std::string& s, byte charset = chrsUTF8) {
  frString* b = static_cast<frString*>(fruMalloc(sizeof(frString) + s.size()));
  b->len = (dword)s.size();
  b->charset = charset;
  memcpy(b + 1, s.data(), s.size());
  return b;
}

// Strings packed one after the other, as dANY delivers an array of them.
inline frVbag stringArray(const std::vector<std::string>& texts) {
  Octets packed;
  for (const std::string& s : texts) {
    frString h{(dword)s.size(), 0, chrsUTF8, 0};
    const octet* ph = reinterpret_cast<const octet*>(&h);
    packed.insert(packed.end(), ph, ph + sizeof h);
    packed.insert(packed.end(), s.begin(), s.end());
  }
  return owning(adtCharString, block(packed.data(), packed.size()), texts.size());
}

inline frVbag anyPrimitiveArray(const std::vector<frPVbag>& elements) {
  return owning(adtAnyPrimitive, block(elements.data(), elements.size() * sizeof(frPVbag)),
                elements.size());
}

inline frPVbag primitive(byte pdtype, dword uval = 0) {
  frPVbag v{};
  v.pdtype = pdtype;
  v.pd.uval = uval;
  return v;
}

inline frPVbag stringElement(const std::string& s) {
  frPVbag v = primitive(adtCharString);
  v.freeit = 1;
  v.pd.sp = stringBlock(s);
  return v;
}

}  // namespace value_fixtures
