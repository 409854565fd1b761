/*
 * Decodes ReadProperty, ReadPropertyMultiple and WriteProperty requests and sends each property
 * access through ReadWriteOneProperty. It then builds the reply: a ComplexACK in a bag for reads,
 * a SimpleACK for writes, or an Error or Reject. Values land in the container vb passed by the
 * dispatcher; the read paths clear it before each access, keeping its priority, and every path
 * releases it with dFreeANY once the reply is built. ReadPropertyMultiple appends the results of
 * each read-access list into one bag and discards the whole bag when any list fails to parse or
 * memory runs out.
 */
#include "bacnet/stack/property_services.h"

#include <string.h>

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/callbacks.h"
#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/core.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/property_access.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/replies.h"
#include "bacnet/stack/segmentation.h"

namespace {

constexpr dword lowestPriority = 16;

// Tag octets carry the tag number in the upper nibble: 0x0E marks an opening tag and 0x0F a
// closing one, so openingTag(3) is 0x3E and closingTag(3) is 0x3F. contextTag sets the class bit
// with the length bits zero.
constexpr octet openingTag(byte tag) { return (octet)(tag << 4 | 0x0E); }
constexpr octet closingTag(byte tag) { return (octet)(tag << 4 | 0x0F); }
constexpr octet contextTag(byte tag) { return (octet)(tag << 4 | 0x08); }

bool isListRead(dword propid) { return propid == frPropAll || propid == frPropRequired || propid == frPropOptional; }

void sendError(frNpacket* am, octet id, octet service, int error) {
  SendError(am, id, service, frGetErrorClass(error), frGetErrorCode(error));
}

// Zeroes every field except priority.
void clearValue(frVbag* vb) {
  const byte priority = vb->priority;
  memset(vb, 0, sizeof *vb);
  vb->priority = priority;
}

// Appenders to the reply bag; each returns false when the bag failed (it is
// then empty).
bool put(bag* b, octet o) { return !bagOutB(b, o); }

// Reserves room for the largest scalar encoding and commits only the octets the encoder wrote.
bool putContext(bag* b, byte tag, dword value) {
  octet* p = bagReserve(b, frMaxScalarEncoding);
  if (!p) return false;
  bagCommit(b, eDWORDcontext(p, value, tag, false));
  return true;
}

bool putObject(bag* b, byte tag, dword oid) {
  octet* p = bagReserve(b, frMaxScalarEncoding);
  if (!p) return false;
  bagCommit(b, etagOBJECTID(p, contextTag(tag), oid));
  return true;
}

// The value goes between an opening and a closing tag. The chain stops at the first failure,
// leaving the bag as EncodePropertyValue left it.
bool putValue(bag* b, byte tag, dword oid, dword propid, frVbag* vb) {
  return put(b, openingTag(tag)) && EncodePropertyValue(b, frObjectType(oid), propid, vb) == 0 &&
         put(b, closingTag(tag));
}

// Error class, then error code, both Enumerated, with room for the two reserved at once.
bool putError(bag* b, byte tag, int error) {
  if (!put(b, openingTag(tag))) return false;
  octet* p = bagReserve(b, 2 * frMaxScalarEncoding);
  if (!p) return false;
  p = eENUM(p, frGetErrorClass(error));
  bagCommit(b, eENUM(p, frGetErrorCode(error)));
  return put(b, closingTag(tag));
}

// The reply bag with its NPCI (the request's route and priority) and the
// ComplexACK header.
bool startAck(bag* b, frNpacket* am, octet id, octet service) {
  bagInit(b);
  // bagNew returns nonzero on failure. The reply goes back to the request's source at its network
  // priority, opening with the ComplexACK type, the invoke id and the service choice.
  if (bagNew(b)) return false;
  b->netpriority = am->netpriority;
  return !bagRSVP(b, &am->src, false) && put(b, frPduComplexAck) && put(b, id) && put(b, service);
}

// Reads that ReadProperty refuses before any access.
int readDenied(dword vdev, dword oid, dword propid) {
  // List reads are refused in ReadProperty whatever the object.
  if (isListRead(propid)) return (int)frErrReadAccessDenied;
  if (propid != frPropLogBuffer) return 0;
  const word type = frObjectType(oid);
  if (type == frObjTrendLog || type == frObjEventLog || type == frObjTrendLogMultiple)
    return (int)frErrReadAccessDenied;
  // For other object types the log buffer counts as absent: unknown-property when the application
  // knows the object, unknown-object when it does not.
  bool knowntype = false, knownprop = false, isarray = false, iswritable = false;
  const bool known = fraGetPropertyInfoEx(vdev, oid, propid, &knowntype, &knownprop, &isarray, &iswritable);
  return known ? (int)frErrUnknownProperty : (int)frErrUnknownObject;
}

// One result of a read-access list: the property (and index),
// then its value or its error.
bool putResult(bag* b, dword oid, dword propid, dword index, bool indexGiven, int r, frVbag* vb) {
  // Context 2 carries the property and context 3 the index when given, then context 5 the error or
  // context 4 the value. The container is released whether or not encoding succeeded.
  bool ok = putContext(b, 2, propid) && (!indexGiven || putContext(b, 3, index)) &&
            (r ? putError(b, 5, r) : putValue(b, 4, oid, propid, vb));
  dFreeANY(vb);
  return ok;
}

bool readOne(dword vdev, bag* b, dword oid, dword propid, dword index, bool indexGiven, frVbag* vb) {
  clearValue(vb);
  // A null nextpid asks for one property, with no walk.
  const int r = ReadWriteOneProperty(vdev, &oid, propid, index, indexGiven ? frAccessIndexGiven : 0, vb, nullptr);
  return putResult(b, oid, propid, index, indexGiven, r, vb);
}

// All, required or optional: every property found, absent ones left out.
bool readList(dword vdev, bag* b, dword oid, dword listid, frVbag* vb) {
  // The cursor starts at the list's own identifier, and each call moves it to the property just
  // served.
  dword next = listid;
  for (;;) {
    const dword before = next;
    clearValue(vb);
    const int r = ReadWriteOneProperty(vdev, &oid, listid, frNoArrayIndex, 0, vb, &next);
    // Walk exhausted; its closing unknown-property is not reported.
    if (next == frEndOfList) return true;
    // An access refused before the walk (unknown object) does not move on.
    const bool stuck = next == before;
    // An absent property met during the walk is dropped without a result.
    if (r == (int)frErrUnknownProperty && !stuck) {
      dFreeANY(vb);
      continue;
    }
    // The result is written under the cursor's property. When stuck, that is still the list
    // identifier, for example frPropAll (8) for an unknown object.
    if (!putResult(b, oid, next, frNoArrayIndex, false, r, vb)) return false;
    // Stops after a stuck access or an unknown object, since another call would repeat the same
    // answer.
    if (stuck || r == (int)frErrUnknownObject) return true;
  }
}

enum class Parse { ok, invalid, denied, noMemory };

// One read-access list, appended to the reply.
Parse readAccessList(dword vdev, bag* b, octet** cursor, const octet* end, frVbag* vb) {
  octet* p = *cursor;
  dword oid = 0;
  // The object, the opening tag and a property reference (context 0) at least.
  if (!dContextObjectID(&p, end, 0, &oid) || end - p < 2 || p[0] != openingTag(1) ||
      (p[1] & 0xF8) != contextTag(0))
    return Parse::invalid;
  ++p;
  // The reply names the own Device instead of the wildcard, as the rewrite in ReadWriteOneProperty
  // does.
  if (oid == frWildcardDevice) oid = frObjectId(frObjDevice, di.deviceinstance);
  if (!putObject(b, 0, oid) || !put(b, openingTag(1))) return Parse::noMemory;
  while (p < end && *p != closingTag(1)) {
    dword propid = 0, index = frNoArrayIndex;
    if (!dContextUnsigned(&p, end, 0, &propid)) return Parse::invalid;
    // Without context 1, index stays frNoArrayIndex and the cursor stays put.
    const bool indexGiven = dContextUnsigned(&p, end, 1, &index);
    // A list read with an index fails the whole request, not only this result.
    if (isListRead(propid) && indexGiven) return Parse::denied;
    const bool ok = isListRead(propid) ? readList(vdev, b, oid, propid, vb)
                                       : readOne(vdev, b, oid, propid, index, indexGiven, vb);
    if (!ok) return Parse::noMemory;
  }
  // Reached only when input ran out before closing tag 1.
  if (p >= end) return Parse::invalid;  // the request ends inside this object's part
  *cursor = p + 1;
  return put(b, closingTag(1)) ? Parse::ok : Parse::noMemory;
}

}  // namespace

extern "C" {

// One container shared by every request, filled and released within each handler call.
frVbag g_vb;

void HandleReadProperty(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb) {
  octet* p = op;
  const octet* end = op + dsize;
  dword oid = 0, propid = 0, index = frNoArrayIndex;
  if (!dContextObjectID(&p, end, 0, &oid) || !dContextUnsigned(&p, end, 1, &propid))
    return SendReject(am, id, frRejectInvalidTag);
  const bool indexGiven = dContextUnsigned(&p, end, 2, &index);
  // Any octet left after the tags is a Reject.
  if (p != end) return SendReject(am, id, frRejectInvalidTag);
  // Runs before the access, so a list read never reaches the walk.
  if (const int denied = readDenied(vdev, oid, propid)) return sendError(am, id, frServiceReadProperty, denied);
  const int r = ReadWriteOneProperty(vdev, &oid, propid, index, indexGiven ? frAccessIndexGiven : 0, vb, nullptr);
  if (r) {
    // Released before the Error, so nothing owned outlives the request.
    dFreeANY(vb);
    return sendError(am, id, frServiceReadProperty, r);
  }

  bag b;
  // oid is the rewritten one here, so a wildcard request is answered with the own Device's
  // identifier.
  const bool ok = startAck(&b, am, id, frServiceReadProperty) && putObject(&b, 0, oid) && putContext(&b, 1, propid) &&
                  (!indexGiven || putContext(&b, 2, index)) && putValue(&b, 3, oid, propid, vb);
  dFreeANY(vb);
  if (!ok) {
    bagEmpty(&b);
    return SendReject(am, id, frRejectOther);
  }
  bagTransmit(&am->src, &b, false);
}

void HandleReadPropertyMultiple(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb) {
  octet* p = op;
  const octet* end = op + dsize;
  // An empty parameter list is missing-required-parameter, not invalid-tag.
  if (p == end) return SendReject(am, id, frRejectMissingRequiredParameter);
  bag b;
  if (!startAck(&b, am, id, frServiceReadPropertyMultiple)) {
    bagEmpty(&b);
    return SendReject(am, id, frRejectOther);
  }
  while (p < end) {
    const Parse parsed = readAccessList(vdev, &b, &p, end, vb);
    if (parsed == Parse::ok) continue;
    // Any failure discards every result appended so far, so the reply is sent whole or not at all.
    bagEmpty(&b);
    if (parsed == Parse::invalid) return SendReject(am, id, frRejectInvalidTag);
    // A list read with an index turns the whole request into an Error property-is-not-an-array.
    if (parsed == Parse::denied) return sendError(am, id, frServiceReadPropertyMultiple, (int)frErrNotAnArray);
    return SendReject(am, id, frRejectOther);
  }
  bagTransmit(&am->src, &b, false);
}

void HandleWriteProperty(dword vdev, frNpacket* am, octet* op, dword dsize, octet id, frVbag* vb) {
  octet* p = op;
  const octet* end = op + dsize;
  dword oid = 0, propid = 0, index = frNoArrayIndex;
  if (!dContextObjectID(&p, end, 0, &oid) || !dContextUnsigned(&p, end, 1, &propid))
    return SendReject(am, id, frRejectInvalidTag);
  // The property is checked before the value is decoded, so a property the application reports
  // absent gets an Error even when the value is malformed.
  if (const int r = fraHavePropertyEx(vdev, oid, propid)) return sendError(am, id, frServiceWriteProperty, r);
  const bool indexGiven = dContextUnsigned(&p, end, 2, &index);
  // Input ending after the index means the value is missing.
  if (p == end) return SendReject(am, id, frRejectMissingRequiredParameter);
  if (*p != openingTag(3)) return SendReject(am, id, frRejectInvalidTag);
  ++p;
  // dANY leaves the cursor on the closing tag 0x3F, which the increment below consumes.
  const dword decoded = dANY(&p, end, oid, propid, vb, closingTag(3), index);
  if (decoded == frErrInvalidTag) return SendReject(am, id, frRejectInvalidTag);
  // Other decode failures become Errors with dANY's word, such as frErrNoMemory.
  if (decoded) return sendError(am, id, frServiceWriteProperty, (int)decoded);
  ++p;  // the closing tag
  dword priority = 0;
  // Without context 4, priority stays 0, and that 0 is what the container carries.
  const bool priorityGiven = dContextUnsigned(&p, end, 4, &priority);
  octet reject = 0;
  // Trailing octets outrank a bad priority. Priority must be 1 to 16, so 17 is
  // parameter-out-of-range.
  if (p != end) reject = frRejectInvalidTag;
  else if (priorityGiven && (priority == 0 || priority > lowestPriority)) reject = frRejectParameterOutOfRange;
  // adtError from dANY marks a well-formed value the stack cannot hold; it becomes an Error only
  // when no Reject applies.
  if (reject || vb->pdtype == adtError) {
    const int error = vb->pdtype == adtError ? (int)vb->pd.errval : 0;
    dFreeANY(vb);
    return reject ? SendReject(am, id, reject) : sendError(am, id, frServiceWriteProperty, error);
  }
  vb->priority = (byte)priority;
  // The write flag is always set, plus the index flag when context 2 was present.
  const int r = ReadWriteOneProperty(vdev, &oid, propid, index,
                                     (octet)(frAccessWrite | (indexGiven ? frAccessIndexGiven : 0)), vb, nullptr);
  // Released before the reply whatever the outcome.
  dFreeANY(vb);
  if (r) return sendError(am, id, frServiceWriteProperty, r);
  SendSACK(am, id, frServiceWriteProperty);
}
}
