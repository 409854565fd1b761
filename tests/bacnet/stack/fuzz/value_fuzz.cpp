// libFuzzer target over the value decoder. The input names the object type,
// the property, the array index, the closing tag and an allocation that is
// to fail; the rest is the value. dANY must read nothing past the end, leave
// the cursor alone when it fails and on the closing tag when it succeeds,
// fail with the resources error word when an allocation failed, and
// leave no block behind. A decoded value must encode, and decoding and
// encoding that again must give the same octets: a fixed point.
//
// Input: object type (2 octets), property (2 octets, taken modulo 600),
// array index (1 octet: 0 none, else the index plus 1), closing tag (1 octet:
// its low two bits choose 0x3F, 0x4F or 0x2F), failing allocation (1 octet: 0
// none), then the value octets.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "integration/stack_memory.h"

namespace {

constexpr size_t kHeader = 7;
constexpr octet kClosingTags[] = {0x3F, 0x4F, 0x2F, 0x3F};

void check(bool ok) {
  if (!ok) abort();
}

unsigned allocations, failAt;
long live;

void* allocate(size_t n) {
  if (++allocations == failAt) return nullptr;
  void* p = calloc(n ? n : 1, 1);
  ++live;
  return p;
}

void release(void* p) {
  if (!p) return;
  --live;
  free(p);
}

const StackAllocator kCounting{allocate, release};

struct Property {
  word objtype;
  dword pid;
  dword aindex;
  octet etag;
};

// Decodes `value` in an exactly sized block; the result and the container.
dword decode(const Property& p, const octet* value, size_t n, frVbag* v) {
  octet* buf = static_cast<octet*>(malloc(n ? n : 1));
  if (n) memcpy(buf, value, n);
  octet* cursor = buf;
  const octet* end = buf + n;
  dword r = dANY(&cursor, end, frObjectId(p.objtype, 0), p.pid, v, p.etag, p.aindex);
  if (r) {
    check(cursor == buf && v->pdtype == adtError && v->pd.errval == r && !v->freeit);
    check(r == frErrInvalidTag || r == frErrNoMemory || r == frErrValueOutOfRange ||
          r == frErrInvalidParameterDataType);
  } else {
    check(cursor < end && *cursor == p.etag);
    check(v->pdtype != adtError || (v->pd.errval == frErrInvalidDataType && !v->freeit));
  }
  free(buf);
  return r;
}

std::vector<octet> encode(const Property& p, frVbag* v) {
  bag b;
  bagInit(&b);
  check(EncodePropertyValue(&b, p.objtype, p.pid, v) == 0);
  std::vector<octet> out(b.bagP, b.bagP + b.bagUsed);
  out.push_back(p.etag);
  bagEmpty(&b);
  return out;
}

// Constructed values held in the container itself, without a block.
bool heldInline(byte pdtype) {
  return pdtype == adtDateRange || pdtype == adtDateTime || pdtype == adtProcessIdSelection;
}

// An empty array has no encoding of its own (an empty Unsigned array and the
// Unsigned 0 look alike in a container), so it is not encoded.
bool encodable(const Property& p, const frVbag& v) {
  if (v.pdtype == adtError) return false;
  bool isarray;
  AnyDatatype(p.objtype, p.pid, &isarray);
  bool emptyArray = isarray && p.aindex != 0 && v.narray == 0 && !v.freeit;
  bool noElements = v.narray == 0 && !v.freeit && v.pdtype >= adtAnyPrimitive && !heldInline(v.pdtype);
  return !emptyArray && !noElements;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHeader) return 0;
  Property p;
  p.objtype = (word)((data[0] << 8 | data[1]) & 0x3FF);
  p.pid = (dword)(data[2] << 8 | data[3]) % 600;
  p.aindex = data[4] ? data[4] - 1u : frNoArrayIndex;
  p.etag = kClosingTags[data[5] & 3];
  allocations = 0;
  live = 0;
  failAt = data[6];
  setStackAllocator(&kCounting);

  frVbag first{};
  dword r = decode(p, data + kHeader, size - kHeader, &first);
  // A failed allocation is always reported; the resources word also stands
  // for the limits of some constructed datatypes.
  if (failAt != 0 && allocations >= failAt) check(r == frErrNoMemory);
  failAt = 0;
  if (!r && encodable(p, first)) {
    std::vector<octet> once = encode(p, &first);
    frVbag second{};
    check(decode(p, once.data(), once.size(), &second) == 0);
    std::vector<octet> twice = encode(p, &second);
    check(once == twice);
    dFreeANY(&second);
  }
  dFreeANY(&first);
  check(live == 0);
  setStackAllocator(nullptr);
  return 0;
}
