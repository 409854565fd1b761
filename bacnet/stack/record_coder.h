#pragma once

#include "bacnet/stack/apdu_bag.h"
#include "bacnet/stack/value_coders.h"
#include "bacnet/stack/value_types.h"

// The one mechanism behind the constructed datatypes that are made of tagged
// fields: a record's encoding is written down as a table of fields
// (sequences of required and optional fields, choices, lists of one record
// type, nested records and blocks), and one interpreter runs the table to
// decode, encode and release the record. A datatype joins with a table;
// only shapes of their own get code of their own.
//
// Decoding (frDecodeRecord) follows codec_tags.h: nothing at or past `end`
// is read; the record is zero-filled first; on success the cursor is left
// after the record; on failure the cursor is not moved, every block the
// record got is released, and the result is
//   - the table's `fault` for a field that is missing or has another tag
//     (frErrInvalidDataType, a type fault, or frErrInvalidTag, a structure
//     fault);
//   - frErrInvalidTag for an opening or closing tag that is not there, a
//     malformed primitive, an integer wider than its field, a bit string
//     longer than its field, and a list longer than its limit where the
//     table says so;
//   - frErrNoMemory when fruMalloc fails, and for the limits the tables set
//     so;
//   - the word of a nested table's check, unchanged.
// Encoding (frEncodeRecord, frWriteRecord) writes the record's fields and
// frees nothing; it returns 0, or 1 when a choice has no alternative for the
// record's selector, a value has no encoding, a block is missing or the bag
// failed. Release (frReleaseRecord) frees every block the record owns,
// nested ones first, and leaves their pointers null and owned flags 0, so
// that releasing twice frees nothing twice.
//
// Offsets: every field's `at` and `aux`, and the offsets of its spec, count
// from the start of the record the table describes; a nested record, choice
// or block counts from where its field puts it (`at`).

extern "C" {

enum frFieldKind : byte {
  // Primitives, in their application form or under a context tag.
  // An integer of `width` octets (1, 2 or 4); wider values are refused. When
  // its spec names a selected choice whose selector it is, it is written as
  // the value the stored alternative is selected by (its alias).
  fkUnsigned,
  fkEnumerated,  // the same, application tag 9
  fkSigned,      // a signed 32-bit integer
  fkBoolean,     // 0 or 1 in `width` octets
  fkReal,
  fkDouble,
  fkObjectId,  // the 32-bit identifier
  fkDate,      // a frDate (year minus 1900)
  fkTime,      // a frTime
  fkNull,      // nothing stored
  fkBits,      // a Bit String of at most `width` octets (spec: frBitsSpec)
  fkOctets,    // an Octet String of exactly `width` octets
  fkAddress,   // an application Unsigned network and Octet String MAC into a frAddress
  fkPrimitive,  // one application-tagged primitive into a frPVbag
  fkTyped,      // a primitive of datatype `width` under a context tag, into a frPVbag
  // One primitive, or a device object property reference (wrapped in
  // opening and closing tag `tag`, or bare when `tag` is frNoTag) in a block
  // of its own (`pdtype` adtDeviceObjectPropertyReference), into a frPVbag.
  fkParameter,
  fkError,          // class and code (two Enumerated) as a dword error word; `aux`: a pdtype set to adtError
  fkPropertyState,  // any context-tagged primitive (see event_records.h); `aux`: a word for the tag number, or frNowhere
  fkString,         // a Character String in a frString block of its own; `aux`: its owned flag
  fkStrings,        // Character Strings one after the other in one block (spec: frListSpec)
  // Structure.
  fkOpen,    // opening tag `tag`
  fkClose,   // closing tag `tag`
  fkRecord,  // a nested record (spec: frFields), wrapped in tag `tag` unless frNoTag
  fkChoice,  // one of several alternatives (spec: frChoice)
  fkList,    // records of one type in a block (spec: frListSpec), wrapped in tag `tag` unless frNoTag
  fkBlock,   // one nested record in a block of its own (spec: frFields); `aux`: its owned flag
  fkFill,    // `width` octets set to 0xFF; nothing on the wire
};

enum frPresence : byte {
  fpRequired,
  fpOptional,  // absent: all octets of the value 0xFF, and not written so
  fpZero,      // absent: all octets 0 (a null pointer), and not written so
  fpFlag,      // absent: the flag octet at `aux` is 0; set to 1 when present
};

enum : byte { frNoTag = 0xFF };       // the application form; or no wrapping
enum : word { frNowhere = 0xFFFF };   // no offset
enum : dword { frOtherwise = 0xFFFFFFFFu };  // the alternative of every other selector value

struct frField {
  byte kind;      // frFieldKind
  byte tag;       // context tag number, or frNoTag
  byte presence;  // frPresence
  byte width;     // octets of the value in the record; the datatype of fkTyped
  word at;
  word aux;
  const void* spec;
};

struct frFields {
  const frField* fields;
  byte count;
  word size;    // octets of the record
  dword fault;  // a field missing or of another tag: frErrInvalidDataType or frErrInvalidTag
  dword (*check)(const void* record);  // run after a successful decoding; null for none
};

// Bit strings: the bit count goes to `count` (frNowhere for none), an
// integer of `countWidth` octets; `exact` bits are required when not 0; a
// string of more octets than the field's `width` gives `tooLong`. Unused
// bits are cleared.
struct frBitsSpec {
  word count;
  byte countWidth;
  byte exact;
  dword tooLong;
};

struct frAlternative {
  dword value;             // the selector value, or frOtherwise
  const frFields* fields;  // offsets from the choice's place; null: `field` alone
  // Whether the octets at `p` begin this alternative; null: its first field
  // decides.
  bool (*starts)(const octet* p, const octet* end);
  dword alias;  // selected: also eligible for this selector value; frOtherwise for none
  frField field;
};

// A choice either chooses by the octets and stores the alternative's value
// in its selector (frOtherwise stores nothing), or is selected: the
// selector was decoded before (from an earlier field) and names the
// alternatives that may follow; the first of them whose start matches is
// taken and its value stored. No eligible alternative gives `unknown`.
struct frChoice {
  word at;  // the selector, from the choice's place
  byte width;
  bool selected;
  dword unknown;
  const frAlternative* alternatives;
  byte count;
};

// A list of records (or, for fkStrings, of packed strings). The field's
// `at` is where the block pointer goes, or, when `capacity` is not 0, the
// first of `capacity` records held in the record itself.
struct frListSpec {
  word count;
  byte countWidth;
  byte ownedWidth;
  word owned;  // the owned flag, or frNowhere: owned whenever the pointer is set
  word max;    // the most records accepted
  dword overflow;  // the word for one more
  word capacity;
  const frFields* element;  // null for fkStrings
};

// Decodes one record at the cursor into `record` (t->size octets).
dword frDecodeRecord(octet** np, const octet* end, void* record, const frFields* t);
// Appends the record to the bag.
int frEncodeRecord(bag* b, const void* record, const frFields* t);
// Writes the record at `p` without bounds (the caller sizes the output);
// returns the position after it, or null when it has no encoding.
octet* frWriteRecord(octet* p, const void* record, const frFields* t);
void frReleaseRecord(void* record, const frFields* t);

// The element walk of dANY (frGatherElements) with a rule on the number of
// records: a value whose count `allowed` refuses is released and gives
// frErrInvalidTag.
dword frGatherCounted(octet** np, const octet* end, frVbag* vp, const frValueContext* cx,
                      bool (*allowed)(dword count, const frValueContext* cx));

}

template <size_t N>
constexpr frFields frRecordOf(const frField (&f)[N], word size, dword fault,
                              dword (*check)(const void*) = nullptr) {
  return {f, (byte)N, size, fault, check};
}

template <size_t N>
constexpr frChoice frChoiceOf(const frAlternative (&a)[N], word at, byte width, bool selected, dword unknown) {
  return {at, width, selected, unknown, a, (byte)N};
}

// Field helpers, so that the tables read as the productions they follow.
constexpr frField frCtx(byte kind, byte tag, word at, byte width = 4, byte presence = fpRequired, word aux = frNowhere,
                        const void* spec = nullptr) {
  return {kind, tag, presence, width, at, aux, spec};
}
constexpr frField frApp(byte kind, word at, byte width = 4, const void* spec = nullptr) {
  return {kind, frNoTag, fpRequired, width, at, frNowhere, spec};
}
constexpr frField frOpen(byte tag) { return {fkOpen, tag, fpRequired, 0, 0, frNowhere, nullptr}; }
constexpr frField frClose(byte tag) { return {fkClose, tag, fpRequired, 0, 0, frNowhere, nullptr}; }
constexpr frField frNested(const frFields* t, word at, byte wrap = frNoTag, byte presence = fpRequired) {
  return {fkRecord, wrap, presence, 0, at, frNowhere, t};
}
constexpr frField frStringsOf(const frListSpec* l, word at, byte wrap) { return {fkStrings, wrap, fpRequired, 0, at, frNowhere, l}; }
constexpr frField frBlockOf(const frFields* t, word at, word owned) { return {fkBlock, frNoTag, fpRequired, 0, at, owned, t}; }
constexpr frField frOneOf(const frChoice* c, word at = 0) { return {fkChoice, frNoTag, fpRequired, 0, at, frNowhere, c}; }
constexpr frField frListOf(const frListSpec* l, word at, byte wrap = frNoTag) {
  return {fkList, wrap, fpRequired, 0, at, frNowhere, l};
}
// Error class and code as one word at `at`; `pdtype` (frNowhere for none)
// is set to adtError.
constexpr frField frErrorAt(word at, word pdtype = frNowhere) {
  return {fkError, frNoTag, fpRequired, 4, at, pdtype, nullptr};
}
constexpr frField frFill(word at, byte width) { return {fkFill, frNoTag, fpRequired, width, at, frNowhere, nullptr}; }
constexpr frAlternative frAlt(dword value, const frFields* fields, bool (*starts)(const octet*, const octet*) = nullptr,
                              dword alias = frOtherwise) {
  return {value, fields, starts, alias, {}};
}
// An alternative of one field.
constexpr frAlternative frAltField(dword value, const frField& field) {
  return {value, nullptr, nullptr, frOtherwise, field};
}

// The element coder of a datatype whose records one table describes.
template <const frFields* T>
dword frDecodeRecordElement(octet** np, const octet* end, void* record, const frValueContext*) {
  return frDecodeRecord(np, end, record, T);
}
template <const frFields* T>
int frEncodeRecordElement(bag* b, const void* record, const frValueContext*) {
  return frEncodeRecord(b, record, T);
}
template <const frFields* T>
void frReleaseRecordElement(void* record) {
  frReleaseRecord(record, T);
}
template <const frFields* T>
constexpr frValueCoder frRecordCoder() {
  return frElementCoder(T->size, (word)(frStagingOctets / T->size), frDecodeRecordElement<T>,
                        frEncodeRecordElement<T>, frReleaseRecordElement<T>);
}

// A record coder whose values decode through `decode` (a count rule, a
// wrapper) and encode and release record by record.
template <const frFields* T>
constexpr frValueCoder frRecordCoderDecodedBy(frDecodeValue decode) {
  frValueCoder c = frRecordCoder<T>();
  c.decodeValue = decode;
  return c;
}

// A value held inline in the container's `pd` (at most 8 octets), which one
// table describes.
template <const frFields* T>
dword frDecodeInline(octet** np, const octet* end, frVbag* vp, const frValueContext*) {
  static_assert(T->size <= sizeof vp->pd);
  return frDecodeRecord(np, end, &vp->pd, T);
}
template <const frFields* T>
int frEncodeInline(bag* b, frVbag* vb, const frValueContext*) {
  return frEncodeRecord(b, &vb->pd, T);
}
