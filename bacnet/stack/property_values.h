#pragma once

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/value_types.h"

// Whole property values: decoding any property's value from an APDU into a
// frVbag, encoding a frVbag into a bag, and releasing what a value owns.
//
// Decoders follow the convention of codec_tags.h: `end` is the first octet
// past the input and nothing at or after it is read; they return an error
// word (codec_errors.h), and on failure the cursor is not moved.
//
// Where a value's datatype comes from: the datatype table (AnyDatatype) says
// whether the value is a scalar, an array or list, or a constructed record,
// but a scalar primitive is delivered with the datatype of its own tag, so a
// device that answers with another primitive than the table names is
// delivered what it sent.
//
// Ownership: a container with `freeit` 1 owns the block `pd` points to and
// every block hung inside it, all from fruMalloc. Whoever holds a decoded
// container releases it once, with dFreeANY; a container that the
// application fills for the encoder follows the same rule.
//
// Layout of the blocks: an array of Booleans is one octet per element; of
// Unsigned, Enumerated, Real and Object Identifier 32 bits per element (in a
// priority array a Null is 0xFFFFFFFF); an array of Character Strings holds
// the strings one after the other, each its 8-octet frString header and its
// text, the next one `len` + 8 octets further (so headers after the first may
// be unaligned: copy them out with memcpy); an any-primitive array is 16-octet
// frPVbag elements, each owning its own string block.

extern "C" {

enum : dword { frNoArrayIndex = 0xFFFFFFFFu };

// Decodes the value of property `pid` of object `oid` (its type, the upper 10
// bits, selects the datatype) that starts at the cursor, just after the
// opening tag that announces it, and ends with the closing-tag octet `etag`
// (0x3F for ReadProperty-ACK and WriteProperty, 0x4F for a
// ReadPropertyMultiple-ACK, 0x2F for COV values). `aindex` is the array index
// of the request, frNoArrayIndex for none.
//
// Result 0: the cursor rests on `etag`, which the caller consumes, and the
// container holds one of:
//   - the value;
//   - `pdtype` adtError with `pd.errval` frErrInvalidDataType: a well-formed
//     value that this stack cannot hold (a property the table does not know
//     that is not one primitive, a constructed datatype without a coder, an
//     array element of another datatype than the table's). It has been
//     skipped whole; `narray` is the number of the element that failed (0 for
//     a value that is not an array). A caller that gathers several values
//     keeps it as that property's error and goes on; one that needs the value
//     (WriteProperty) answers with that word.
// Any other result: frErrInvalidTag for a malformed value or one not closed
// by `etag` before `end`, frErrNoMemory when fruMalloc failed or the value
// exceeds what a container holds (65535 elements, octets or bits), and the
// words of the constructed datatypes' coders (constructed_coders.h). The
// cursor is not moved and the container holds that word as `pdtype`
// adtError, `narray` the number of the element that failed, nothing owned.
//
// The overrides of the table: frPropPriorityArray read whole stays an array
// of Real, Enumerated or Unsigned where the table says so and is an
// any-primitive array otherwise; frPropAlarmValues of frObjBitStringValue and
// frObjCharacterStringValue read whole is an any-primitive array; any array
// read at index 0 is the Unsigned element count. An element read by index
// comes back as an array of one, and an array may be empty (`narray` 0, `pd`
// null). In any-primitive arrays an application Date followed at once by an
// application Time is one adtDateTime element; in the priority array of frObjDateTimePatternValue
// and frObjDateTimeValue that pair is wrapped in opening and closing tag 1.
dword dANY(octet** np, const octet* end, dword oid, dword pid, frVbag* vp, octet etag, dword aindex);

// One application-tagged primitive into `vp`: `pdtype` is its tag number
// (the class bit is not examined). Octet Strings, Character Strings and Bit
// Strings of more than 7 data octets get a block of their own (`freeit` 1).
// frErrInvalidTag for an opening or closing tag or a malformed primitive,
// frErrInvalidDataType for tag numbers 13 to 15, frErrNoMemory when no block
// could be had (`pd` then null) or an Octet or Bit String is longer than
// `len` counts (65535 octets or bits). `status` and `priority` are left
// alone.
dword dPRIMITIVE(octet** np, const octet* end, frPVbag* vp);

// One Bit String under any tag number from 0 to 14, context tags included:
// `pdtype` adtBitString, `len` the number of bits; up to 7 data octets inline
// in `pd.bval`, more in a block of their own. frErrInvalidTag when it is
// malformed, frErrNoMemory as for dPRIMITIVE.
dword dtagBITSTRING(octet** np, const octet* end, frPVbag* vp);

// Releases every block the container owns (nested blocks first), then sets
// `pd` to null and `freeit` to 0. A container that owns nothing is left
// alone; a null container is ignored.
void dFreeANY(frVbag* vb);

// Appends the value as tagged data to the bag. `objtype` and `propid` serve
// the cases that depend on them: a Null is written for an element
// 0xFFFFFFFF only in frPropPriorityArray, and the date-times of the priority
// array of frObjDateTimePatternValue and frObjDateTimeValue are wrapped in
// tag 1.
// A scalar primitive container has `narray` 0; for Boolean, Unsigned,
// Enumerated, Real, Object Identifier and Character String `narray` above 0
// means an array. adtError and an empty list (adtEmptyList) write
// nothing and succeed.
// Returns 0, or 1 when the value has no encoding (a datatype without a coder,
// an any-primitive element of another datatype, a block missing) or the bag
// failed; the bag then holds what was appended before the failure, or is
// empty when its allocation failed.
int EncodePropertyValue(bag* b, word objtype, dword propid, frVbag* vb);

// A block of nold + nnew octets holding the nold octets at `op` (when op is
// not null) followed by the nnew octets at `np` (zeros when np is null).
// On success the old block is released; when memory is short the result is
// null and the old block is left to the caller.
void* newmalloc(void* op, const void* np, unsigned long nold, unsigned long nnew);
}
