// dANY: the value of any property, decoded by the datatype that the table
// gives its object type and property.

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_tags.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/value_coders.h"

namespace {

constexpr dword kAlarmValues = 7;
constexpr dword kPriorityArray = 87;
constexpr word kBitStringValue = 39;
constexpr word kCharStringValue = 40;
constexpr dword kMaxElements = 0xFFFF;  // `narray` is a word
constexpr byte kOpeningTag = 6;
constexpr byte kClosingTag = 7;

struct Choice {
  byte datatype;
  bool isarray;
};

// The table's datatype with the decoder's overrides.
Choice chooseDatatype(word objtype, dword pid, dword aindex) {
  Choice c;
  c.datatype = AnyDatatype(objtype, pid, &c.isarray);
  bool whole = aindex == frNoArrayIndex;
  if (whole && pid == kPriorityArray && c.datatype != adtReal && c.datatype != adtEnumerated &&
      c.datatype != adtUnsigned)
    c = {adtAnyPrimitive, true};
  if (whole && pid == kAlarmValues && (objtype == kBitStringValue || objtype == kCharStringValue))
    c = {adtAnyPrimitive, true};
  if (c.isarray && aindex == 0) c = {adtUnsigned, false};
  return c;
}

// The position of `etag` that closes the value starting at `p`, every opening
// tag inside it closed; null when it is not closed before `end`.
octet* balancedEnd(octet* p, const octet* end, octet etag) {
  unsigned depth = 0;
  while (p < end) {
    if (depth == 0 && *p == etag) return p;
    frTag t;
    if (!dTag(p, end, &t)) return nullptr;
    if (t.lvt == kOpeningTag) {
      ++depth;
    } else if (t.lvt == kClosingTag) {
      if (depth == 0) return nullptr;
      --depth;
    }
    p += t.hdrlen + t.length;
  }
  return nullptr;
}

void store(frVbag* vp, const frPVbag& v) {
  vp->pdtype = v.pdtype;
  vp->freeit = v.freeit;
  vp->narray = v.narray;
  vp->len = v.len;
  memcpy(&vp->pd, &v.pd, sizeof vp->pd);
}

// One primitive, which the closing tag must follow.
dword decodeScalar(octet** np, const octet* end, frVbag* vp, octet etag) {
  frPVbag v;
  dword r = dPRIMITIVE(np, end, &v);
  if (r) return r;
  if (*np >= end || **np != etag) {
    frReleasePrimitive(&v);
    return frErrInvalidTag;
  }
  store(vp, v);
  return 0;
}

// A property the table does not know: one primitive is delivered as it came;
// anything else is a value this stack cannot hold.
dword decodeUnknown(octet** np, const octet* end, frVbag* vp, octet etag) {
  dword r = decodeScalar(np, end, vp, etag);
  return r == 0 || r == frErrNoMemory ? r : (dword)frErrInvalidDataType;
}

// Elements staged in batches and moved to the value's block with newmalloc,
// so that a long array costs one allocation per batch. Whatever has not been
// taken when it goes is released.
class Gathering {
 public:
  explicit Gathering(const frValueCoder* c) : coder_(c) {
    if (!hasElementRule()) return;
    perBatch_ = c->batch ? c->batch : 1;
    if (perBatch_ * c->recordSize > frStagingOctets) perBatch_ = frStagingOctets / c->recordSize;
  }
  ~Gathering() {
    release(block_, stored_);
    release(stage_, staged_);
    fruFree(block_);
  }

  dword decodeElement(octet** np, const octet* end, const frValueContext* cx) {
    if (!hasElementRule()) return frErrInvalidDataType;
    void* record = stage_ + staged_ * coder_->recordSize;
    memset(record, 0, coder_->recordSize);
    dword r = coder_->decodeElement(np, end, record, cx);
    if (r) return r;
    return ++staged_ == perBatch_ ? flush() : 0;
  }

  dword flush() {
    if (!staged_) return 0;
    dword size = coder_->recordSize;
    void* grown = newmalloc(block_, stage_, stored_ * size, staged_ * size);
    if (!grown) return frErrNoMemory;
    block_ = static_cast<octet*>(grown);
    stored_ += staged_;
    staged_ = 0;
    return 0;
  }

  void* take() {
    void* b = block_;
    block_ = nullptr;
    stored_ = 0;
    return b;
  }

 private:
  bool hasElementRule() const { return coder_ && coder_->decodeElement && coder_->recordSize; }

  void release(octet* records, dword n) {
    if (!hasElementRule() || !coder_->releaseElement) return;
    for (dword i = 0; i < n; ++i) coder_->releaseElement(records + i * coder_->recordSize);
  }

  const frValueCoder* coder_;
  dword perBatch_ = 1;
  alignas(8) octet stage_[frStagingOctets];
  dword staged_ = 0;
  octet* block_ = nullptr;
  dword stored_ = 0;
};

// The elements of an array, list or constructed value up to the closing tag.
// On failure inside an element `narray` is that element's number.
dword gatherElements(octet** np, const octet* end, frVbag* vp, const frValueCoder* c,
                     const frValueContext* cx) {
  Gathering g(c);
  octet* cursor = *np;
  dword count = 0;
  dword r = 0;
  while (!r && cursor < end && *cursor != cx->etag) {
    vp->narray = (word)++count;
    r = count > kMaxElements ? frErrNoMemory : g.decodeElement(&cursor, end, cx);
  }
  if (r) return r;
  vp->narray = 0;
  if (cursor >= end) return frErrInvalidTag;
  if (count == 0 && !cx->isarray) return frErrInvalidTag;  // a constructed value of no record
  if ((r = g.flush())) return r;
  vp->pd.vp = g.take();
  vp->narray = (word)count;
  vp->freeit = vp->pd.vp != nullptr;
  *np = cursor;
  return 0;
}

dword decodeCollection(octet** np, const octet* end, frVbag* vp, byte datatype, const frValueContext* cx) {
  const frValueCoder* c = frValueCoderOf(datatype);
  vp->pdtype = datatype;
  dword r = c && c->decodeValue ? c->decodeValue(np, end, vp, cx) : gatherElements(np, end, vp, c, cx);
  if (!r && (*np >= end || **np != cx->etag)) {
    dFreeANY(vp);
    r = frErrInvalidTag;
  }
  return r;
}

}  // namespace

extern "C" {

dword dANY(octet** np, const octet* end, dword oid, dword pid, frVbag* vp, octet etag, dword aindex) {
  octet* start = *np;
  word objtype = (word)(oid >> 22);
  Choice c = chooseDatatype(objtype, pid, aindex);
  frValueContext cx{objtype, pid, aindex, c.isarray, etag};
  vp->freeit = 0;
  vp->narray = 0;
  vp->len = 0;
  vp->pd.vp = nullptr;
  dword r;
  if (c.datatype == adtNoValue)
    r = decodeUnknown(np, end, vp, etag);
  else if (!c.isarray && c.datatype <= adtAnyPrimitive)
    r = decodeScalar(np, end, vp, etag);
  else
    r = decodeCollection(np, end, vp, c.datatype, &cx);
  if (!r) return 0;
  // A well-formed value of a datatype this stack cannot hold is skipped
  // whole and delivered as that property's error, so that the values around
  // it are kept.
  octet* skipTo = r == frErrInvalidDataType ? balancedEnd(start, end, etag) : nullptr;
  if (r == frErrInvalidDataType && !skipTo) r = frErrInvalidTag;
  *np = skipTo ? skipTo : start;
  vp->pdtype = adtError;
  vp->freeit = 0;
  vp->len = 0;
  vp->pd.errval = r;
  return skipTo ? 0 : r;
}
}
