// dANY: the value of any property, decoded by the datatype that the table
// gives its object type and property.

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_tags.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/service_params.h"
#include "bacnet/stack/value_coders.h"

namespace {

constexpr dword kMaxElements = 0xFFFF;  // `narray` is a word

struct Choice {
  byte datatype;
  bool isarray;
};

// The table's datatype with the decoder's overrides.
Choice chooseDatatype(word objtype, dword pid, dword aindex, byte datatype, bool isarray) {
  Choice c{datatype, isarray};
  bool whole = aindex == frNoArrayIndex;
  if (whole && pid == frPropPriorityArray && c.datatype != adtReal && c.datatype != adtEnumerated &&
      c.datatype != adtUnsigned)
    c = {adtAnyPrimitive, true};
  if (whole && pid == frPropAlarmValues && (objtype == frObjBitStringValue || objtype == frObjCharacterStringValue))
    c = {adtAnyPrimitive, true};
  if (c.isarray && aindex == 0) c = {adtUnsigned, false};
  return c;
}

// One primitive, which the closing tag must follow.
dword decodeScalar(octet** np, const octet* end, frVbag* vp, octet etag) {
  octet* start = *np;
  dword r = frDecodePrimitive(np, end, vp);
  if (r || (*np < end && **np == etag)) return r;
  dFreeANY(vp);
  *np = start;
  return frErrInvalidTag;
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

}  // namespace

extern "C" {

dword frGatherElements(octet** np, const octet* end, frVbag* vp, const frValueCoder* c,
                       const frValueContext* cx) {
  Gathering g(c);
  octet* cursor = *np;
  dword count = 0;
  dword r = 0;
  // A value that is not an array is one record, which the closing tag must
  // follow.
  while (!r && cursor < end && *cursor != cx->etag && (cx->isarray || count == 0)) {
    vp->narray = (word)++count;
    r = count > kMaxElements ? frErrNoMemory : g.decodeElement(&cursor, end, cx);
  }
  if (r) return r;
  vp->narray = 0;
  if (cursor >= end || *cursor != cx->etag) return frErrInvalidTag;
  if (count == 0 && !cx->isarray) return frErrInvalidTag;  // a constructed value of no record
  if ((r = g.flush())) return r;
  vp->pd.vp = g.take();
  vp->narray = (word)count;
  vp->freeit = vp->pd.vp != nullptr;
  *np = cursor;
  return 0;
}
}

namespace {

dword decodeCollection(octet** np, const octet* end, frVbag* vp, byte datatype, const frValueContext* cx) {
  const frValueCoder* c = frValueCoderOf(datatype);
  vp->pdtype = datatype;
  dword r = c && c->decodeValue ? c->decodeValue(np, end, vp, cx) : frGatherElements(np, end, vp, c, cx);
  if (!r && (*np >= end || **np != cx->etag)) {
    dFreeANY(vp);
    r = frErrInvalidTag;
  }
  return r;
}

// Arrays, lists, constructed values, unknown properties, and the overrides.
[[gnu::noinline]] dword decodeOther(octet** np, const octet* end, frVbag* vp, frValueContext cx, byte datatype) {
  Choice c = chooseDatatype(cx.objtype, cx.propid, cx.aindex, datatype, cx.isarray);
  vp->freeit = 0;
  vp->narray = 0;
  vp->len = 0;
  vp->pd.vp = nullptr;
  if (c.datatype == adtNoValue) return decodeUnknown(np, end, vp, cx.etag);
  if (!c.isarray && c.datatype <= adtAnyPrimitive) return decodeScalar(np, end, vp, cx.etag);
  cx.isarray = c.isarray;
  return decodeCollection(np, end, vp, c.datatype, &cx);
}

// A well-formed value of a datatype this stack cannot hold is skipped whole
// and delivered as that property's error, so that the values around it are
// kept. Any other failure leaves the cursor at the start.
[[gnu::noinline]] dword failed(octet** np, octet* start, const octet* end, frVbag* vp, octet etag, dword r) {
  octet* skipTo = r == frErrInvalidDataType ? frBalancedEnd(start, end, etag) : nullptr;
  if (r == frErrInvalidDataType && !skipTo) r = frErrInvalidTag;
  *np = skipTo ? skipTo : start;
  vp->pdtype = adtError;
  vp->freeit = 0;
  vp->len = 0;
  vp->pd.errval = r;
  return skipTo ? 0 : r;
}

}  // namespace

extern "C" {

dword dANY(octet** np, const octet* end, dword oid, dword pid, frVbag* vp, octet etag, dword aindex) {
  octet* start = *np;
  word objtype = frObjectType(oid);
  bool isarray;
  byte datatype = AnyDatatype(objtype, pid, &isarray);
  // None of the overrides concerns a property that is not an array.
  dword r = !isarray && datatype <= adtAnyPrimitive
                ? decodeScalar(np, end, vp, etag)
                : decodeOther(np, end, vp, {objtype, pid, aindex, isarray, etag}, datatype);
  return r ? failed(np, start, end, vp, etag, r) : 0;
}
}
