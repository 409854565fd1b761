// The memory of property values: growing a block (newmalloc) and releasing
// what a container owns (dFreeANY).

#include <string.h>

#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/value_coders.h"

namespace {

// Nested blocks first, by the coder of the datatype, then the block itself.
[[gnu::noinline]] void releaseOwned(frVbag* vb) {
  if (vb->pd.vp) {
    const frValueCoder* c = frValueCoderOf(vb->pdtype);
    if (c && c->releaseValue) {
      c->releaseValue(vb);
    } else if (c && c->releaseElement) {
      octet* record = static_cast<octet*>(vb->pd.vp);
      for (dword i = 0; i < vb->narray; ++i, record += c->recordSize) c->releaseElement(record);
    }
    fruFree(vb->pd.vp);
  }
  vb->pd.vp = nullptr;
  vb->freeit = 0;
}

}  // namespace

extern "C" {

void* newmalloc(void* op, const void* np, unsigned long nold, unsigned long nnew) {
  if (nnew > (unsigned long)-1 - nold) return nullptr;
  octet* block = static_cast<octet*>(fruMalloc(nold + nnew));
  if (!block) return nullptr;
  if (op && nold) memcpy(block, op, nold);
  if (np && nnew) memcpy(block + nold, np, nnew);
  fruFree(op);
  return block;
}

void frReleasePrimitive(frPVbag* v) {
  if (v->freeit) fruFree(v->pd.vp);
  v->pd.vp = nullptr;
  v->freeit = 0;
}

void dFreeANY(frVbag* vb) {
  if (vb && vb->freeit) releaseOwned(vb);
}
}
