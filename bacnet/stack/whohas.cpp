/*
 * Parses a Who-Has that comes after its service octets, checks its optional device range and how
 * it was addressed, and hands it to the application through DoWhoHas. The object goes either by
 * identifier or by a name decoded into a stack buffer. frTransmitIHave builds the answer in a heap
 * buffer sized from the name and sends it. Both sides use di.deviceinstance as the own instance.
 */
#include "bacnet/stack/whohas.h"

#include <string.h>

#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/dcc.h"
#include "bacnet/stack/mac.h"
#include "bacnet/stack/network_layer.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/protocol_numbers.h"

namespace {

constexpr byte nameTag = 3;
// NPCI, service header, two object identifiers and the name's tag, length
// and character set.
constexpr dword iHaveOverhead = 48;

// The header is followed directly by room for frWhoHasNameLength characters, and that count is the
// limit dCHARSTRING is given.
struct NameBlock {
  frString header;
  char text[frWhoHasNameLength];
};

// The optional range: false when it is malformed or leaves out the own instance.
bool inRange(octet** p, const octet* end) {
  dword low = 0, high = 0;
  // Without a low limit the range is absent, which is accepted only when no lone high limit
  // (context 1) follows.
  if (!dContextUnsigned(p, end, 0, &low)) return !dIsContextTag(*p, end, 1);
  if (low > frLargestInstance || !dContextUnsigned(p, end, 1, &high)) return false;
  if (high > frLargestInstance || high < low) return false;
  return di.deviceinstance >= low && di.deviceinstance <= high;
}

}  // namespace

extern "C" {

void HandleWhoHas(frSource* src, octet* ap, word alen) {
  octet* p = ap;
  const octet* end = ap + alen;
  if (!inRange(&p, end)) return;
  if (src->dnet && src->dnet != frGlobalNetwork) return;
  dword objid = 0;
  if (dContextObjectID(&p, end, 2, &objid)) {
    // An identifier followed by further octets is dropped, and the name branch is not tried either
    // way.
    if (p == end) DoWhoHas(src, frObjectInstance(objid), nullptr, frObjectType(objid), frNoVirtualDevice);
    return;
  }
  NameBlock name;
  memset(&name, 0, sizeof name);
  if (p < end) {
    dword err = 0;
    // The length is checked before decoding so the text never exceeds the NameBlock room; anything
    // not under context 3 ends the request.
    if (!dIsContextTag(p, end, nameTag) || dCHARSTRINGLEN(p, end, &err) > frWhoHasNameLength || err) return;
    dCHARSTRING(&p, end, &name.header, frWhoHasNameLength, &err);
    if (err || p != end) return;
  }
  DoWhoHas(src, 0, &name.header, 0, frNoVirtualDevice);
}

void DoWhoHas(frSource* src, dword objinst, frString* oname, word objtype, dword vdev) {
  const dword objid = frObjectId(objtype, objinst);
  fraWhoHasEx(vdev, src->dnet, oname != nullptr, oname ? 0 : objid, oname);
}

void frTransmitIHave(word dnet, dword objid, frString* oname) {
  if (initiationDisabled || !oname || !frHasOwnDevice()) return;
  // Room for the name's octets plus the fixed iHaveOverhead; the block is freed once macTransmit
  // returns.
  octet* buf = static_cast<octet*>(fruMalloc(oname->len + iHaveOverhead));
  if (!buf) return;
  frSource to;
  memset(&to, 0, sizeof to);
  to.snet = dnet;
  octet* p = frRSVP(buf, &to, false);
  *p++ = frPduUnconfirmedRequest;
  *p++ = frServiceIHave;
  p = eOBJECTID(p, frObjDevice, di.deviceinstance);
  p = etagOBJECTID(p, 0xC0, objid);
  p = eCHARSTRING(p, oname);
  macTransmit(portHome, nullptr, (word)(p - buf), buf, 0);
  fruFree(buf);
}

void frTransmitIHaveEx(dword, word dnet, dword objid, frString* oname) { frTransmitIHave(dnet, objid, oname); }
}
