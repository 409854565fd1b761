// The interpreter of record tables (record_coder.h): decoding, encoding and
// releasing a record field by field.

#include "bacnet/stack/record_coder.h"

#include <string.h>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"
#include "bacnet/stack/porting.h"
#include "bacnet/stack/property_values.h"
#include "bacnet/stack/protocol_numbers.h"
#include "bacnet/stack/record_types.h"

namespace {

// Octets reserved beyond a scalar's content: writeScalar asks for its content room plus this much,
// which covers the tag header in application form and its rewrite under a context tag, including
// the one extra octet contextForm may need.
constexpr dword kFixedRoom = 2 * frMaxScalarEncoding + 4;  // any scalar, in either form
// The longest text length accepted, so that adding twice kFixedRoom to it cannot wrap a dword;
// decoding treats longer strings as out of memory and encoding fails on them.
constexpr dword kMaxText = 0xFFFFFFFFu - 2 * kFixedRoom;

// Integers of 1, 2 or 4 octets in a record, in the host's order.
dword loadInt(const octet* at, byte width) {
  // Widths other than 1 and 2 read four octets; memcpy avoids assuming the field is aligned.
  if (width == 1) return *at;
  if (width == 2) {
    word w;
    memcpy(&w, at, sizeof w);
    return w;
  }
  dword d;
  memcpy(&d, at, sizeof d);
  return d;
}

// False when the value does not fit the field.
bool storeInt(octet* at, byte width, dword v) {
  // Width 4 always fits; for width 2, v = 0x10000 gives v >> 16 = 1, so the store is refused and
  // the field is left untouched.
  if (width < 4 && (v >> (8 * width)) != 0) return false;
  if (width == 1) {
    *at = (octet)v;
  } else if (width == 2) {
    word w = (word)v;
    memcpy(at, &w, sizeof w);
  } else {
    memcpy(at, &v, sizeof v);
  }
  return true;
}

template <typename T>
T loadAs(const octet* at) {
  T v;
  memcpy(&v, at, sizeof v);
  return v;
}

template <typename T>
void storeAs(octet* at, T v) {
  memcpy(at, &v, sizeof v);
}

// A property-value bag stored inline in the record at offset `at`.
frPVbag* bagAt(octet* rec, word at) { return reinterpret_cast<frPVbag*>(rec + at); }
const frPVbag* bagAt(const octet* rec, word at) { return reinterpret_cast<const frPVbag*>(rec + at); }

// What `spec` points to depends on the field's kind, so each cast is valid only for the kinds that
// use it.
const frFields* fieldsOf(const frField& f) { return static_cast<const frFields*>(f.spec); }
const frChoice* choiceOf(const frField& f) { return static_cast<const frChoice*>(f.spec); }
const frListSpec* listOf(const frField& f) { return static_cast<const frListSpec*>(f.spec); }
const frBitsSpec* bitsOf(const frField& f) { return static_cast<const frBitsSpec*>(f.spec); }

// Tags whose length/value/type is below the opening-tag marker carry a value; opening and closing
// tags do not.
bool isPrimitiveTag(const frTag& t) { return t.lvt < frLvtOpeningTag; }
bool isOpening(const frTag& t, byte number) { return t.context && t.lvt == frLvtOpeningTag && t.number == number; }
bool isClosing(const frTag& t, byte number) { return t.context && t.lvt == frLvtClosingTag && t.number == number; }

// The application tag number of a primitive kind.
byte applicationTag(const frField& f) {
  // Kinds with no single application tag give frNoTag; for fkTyped the expected application tag is
  // kept in the field's width.
  switch (f.kind) {
    case fkUnsigned: case fkAddress: return adtUnsigned;
    case fkEnumerated: case fkError: return adtEnumerated;
    case fkSigned: return adtInteger;
    case fkBoolean: return adtBoolean;
    case fkReal: return adtReal;
    case fkDouble: return adtDouble;
    case fkObjectId: return adtObjectID;
    case fkDate: return adtDate;
    case fkTime: return adtTime;
    case fkNull: return adtNull;
    case fkBits: return adtBitString;
    case fkOctets: return adtOctetString;
    case fkString: return adtCharString;
    case fkTyped: return f.width;
    default: return frNoTag;
  }
}

bool startsField(const frField& f, const octet* p, const octet* end);

// Only the first non-fill field decides whether the table starts here; a table made only of fill
// fields never starts.
bool startsFields(const frFields* t, const octet* p, const octet* end) {
  for (byte i = 0; i < t->count; ++i)
    if (t->fields[i].kind != fkFill) return startsField(t->fields[i], p, end);
  return false;
}

// An alternative's fields: its table, or its one field.
frFields alternativeFields(const frAlternative& a, dword fault) {
  // A single-field alternative becomes a one-entry table with size 0 that points at a.field, so it
  // is usable only while `a` lives; `fault` becomes its mismatch code.
  return a.fields ? *a.fields : frFields{&a.field, 1, 0, fault, nullptr};
}

bool startsAlternative(const frAlternative& a, const octet* p, const octet* end) {
  // An alternative's own start test, when it has one, takes the place of inspecting its fields.
  if (a.starts) return a.starts(p, end);
  return a.fields ? startsFields(a.fields, p, end) : startsField(a.field, p, end);
}

// Whether the octets at `p` begin the field: its tag number, class and form.
bool startsField(const frField& f, const octet* p, const octet* end) {
  // An untagged list or string list always starts, because it may hold no elements; its end is the
  // first closing tag that follows.
  if ((f.kind == fkList || f.kind == fkStrings) && f.tag == frNoTag) return true;  // may be empty
  frTag t;
  if (!dTag(p, end, &t)) return false;
  switch (f.kind) {
    case fkOpen: return isOpening(t, f.tag);
    case fkClose: return isClosing(t, f.tag);
    case fkList: case fkStrings: return isOpening(t, f.tag);
    case fkRecord: case fkBlock: return f.tag != frNoTag ? isOpening(t, f.tag) : startsFields(fieldsOf(f), p, end);
    case fkChoice: {
      const frChoice* c = choiceOf(f);
      // A choice chosen by a selector already in the record is always tried; chooseToDecode then
      // decides whether it fits.
      if (c->selected) return true;
      for (byte i = 0; i < c->count; ++i)
        if (startsAlternative(c->alternatives[i], p, end)) return true;
      return false;
    }
    // Any application primitive up to the object-identifier tag number is accepted.
    case fkPrimitive: return !t.context && isPrimitiveTag(t) && t.number <= adtObjectID;
    case fkParameter:
      if (!t.context) return isPrimitiveTag(t) && t.number <= adtObjectID;
      // A parameter is an application primitive, or its wrapped form: the opening tag f.tag, or a
      // context-tag-0 primitive when the field has no tag.
      return f.tag != frNoTag ? isOpening(t, f.tag) : isPrimitiveTag(t) && t.number == 0;
    case fkPropertyState: return t.context && isPrimitiveTag(t);
    case fkFill: return true;
    default:
      if (!isPrimitiveTag(t)) return false;
      // An untagged field needs the application tag of its kind; a tagged one needs a primitive
      // context tag of that number.
      return f.tag == frNoTag ? !t.context && t.number == applicationTag(f) : t.context && t.number == f.tag;
  }
}

// The octets a field takes in its record, for the presence rules.
dword valueSize(const frField& f) {
  // Records are embedded whole, strings and blocks are pointers, and every other kind takes its
  // width.
  if (f.kind == fkRecord) return fieldsOf(f)->size;
  if (f.kind == fkString || f.kind == fkBlock) return sizeof(void*);
  return f.width;
}

bool allOctets(const octet* p, dword n, octet v) {
  for (dword i = 0; i < n; ++i)
    if (p[i] != v) return false;
  return true;
}

// Optional fields are marked absent by filling them with 0xFF, which decodeFields does when they
// are missing; fpZero fields rely on the zeros frDecodeRecord writes; fpFlag uses a separate octet
// at aux; required fields are never absent.
bool isAbsent(const frField& f, const octet* rec) {
  switch (f.presence) {
    case fpOptional: return allOctets(rec + f.at, valueSize(f), 0xFF);
    case fpZero: return allOctets(rec + f.at, valueSize(f), 0);
    case fpFlag: return rec[f.aux] == 0;
    default: return false;
  }
}

// ---------------------------------------------------------------- decoding

dword decodeFields(octet** np, const octet* end, octet* rec, const frFields* t);

// The header is consumed only when the tag matches; otherwise the position is left alone and the
// structure fault is returned.
dword skipTag(octet** np, const octet* end, bool opening, byte number) {
  frTag t;
  if (!dTag(*np, end, &t) || !(opening ? isOpening(t, number) : isClosing(t, number))) return frErrInvalidTag;
  *np += t.hdrlen;
  return 0;
}

dword decodeInteger(octet** np, const octet* end, octet* rec, const frField& f) {
  dword err = 0;
  // Signed values are always stored in four octets; unsigned and enumerated values must fit the
  // field's width, so 300 into a one-octet field fails as an invalid tag.
  dword v = dDWORD(np, end, f.kind == fkSigned, &err);
  if (err) return err;
  return storeInt(rec + f.at, f.kind == fkSigned ? 4 : f.width, v) ? 0 : (dword)frErrInvalidTag;
}

dword decodeBits(octet** np, const octet* end, octet* rec, const frField& f, dword fault) {
  const frBitsSpec* s = bitsOf(f);
  octet* out = rec + f.at;
  dword err = 0;
  dword bits = dBITSTRING(np, end, out, f.width, &err);
  if (err) return err;
  // A bit count larger than the field holds gives the spec's own too-long code rather than the
  // table's fault.
  if (bits > 8u * f.width) return s->tooLong;
  if (s->exact && bits != s->exact) return fault;
  // Unused bits of the last octet are cleared: for 10 bits, out[1] is masked with (0xFF00 >> 2)
  // truncated to 0xC0, keeping its top two bits.
  if (bits % 8) out[bits / 8] &= (octet)(0xFF00 >> (bits % 8));
  // The bit count is stored only when the spec names a count field.
  if (s->count != frNowhere) storeInt(rec + s->count, s->countWidth, bits);
  return 0;
}

// An application primitive of tag number `number` must be next.
bool applicationNext(const octet* p, const octet* end, byte number) {
  frTag t;
  return dTag(p, end, &t) && !t.context && isPrimitiveTag(t) && t.number == number;
}

// The network number must fit 16 bits and be followed by an application octet string, which is
// read into a local frAddress; the record is written only after both succeed.
dword decodeAddress(octet** np, const octet* end, octet* rec, const frField& f, dword fault) {
  frAddress a{};
  dword err = 0;
  dword network = dUINT(np, end, &err);
  if (err) return err;
  if (network > 0xFFFF) return frErrInvalidTag;
  if (!applicationNext(*np, end, adtOctetString)) return fault;
  dword n = dOCTETSTRING(np, end, a.address, frMaxMacOctets, &err);
  if (err) return err;
  if (n > 0xFFFF) return frErrInvalidTag;
  a.network = (word)network;
  a.noctets = (word)n;
  memcpy(rec + f.at, &a, sizeof a);
  return 0;
}

// An embedded record, optionally enclosed in opening and closing tags numbered `wrap`.
dword decodeRecordAt(octet** np, const octet* end, octet* rec, const frFields* t, byte wrap) {
  dword r = wrap != frNoTag ? skipTag(np, end, true, wrap) : 0;
  if (!r) r = decodeFields(np, end, rec, t);
  if (!r && wrap != frNoTag) r = skipTag(np, end, false, wrap);
  return r;
}

// A record in a block of its own; *out is set only on success.
dword decodeBlock(octet** np, const octet* end, const frFields* t, byte wrap, void** out) {
  // Decoding works on a private cursor, so *np moves only on success; on any failure, including a
  // missing closing tag after a good record, the block's contents are released and the block
  // freed.
  void* block = fruMalloc(t->size);
  if (!block) return frErrNoMemory;
  octet* cursor = *np;
  dword r = wrap != frNoTag ? skipTag(&cursor, end, true, wrap) : 0;
  if (!r) r = frDecodeRecord(&cursor, end, block, t);
  if (!r && wrap != frNoTag) r = skipTag(&cursor, end, false, wrap);
  if (r) {
    frReleaseRecord(block, t);
    fruFree(block);
    return r;
  }
  *np = cursor;
  *out = block;
  return 0;
}

dword decodeParameter(octet** np, const octet* end, octet* rec, const frField& f) {
  frPVbag* v = bagAt(rec, f.at);
  frTag t;
  if (!dTag(*np, end, &t)) return frErrInvalidTag;
  // An application-tagged value goes straight into the bag; a context tag means the wrapped record
  // form.
  if (!t.context) return dPRIMITIVE(np, end, v);
  void* block = nullptr;
  dword r = decodeBlock(np, end, fieldsOf(f), f.tag, &block);
  if (r) return r;
  // The bag is cleared only after the block decoded, and its type marks it as holding a record
  // block, which encodeParameter recognizes.
  memset(v, 0, sizeof *v);
  v->pdtype = adtDeviceObjectPropertyReference;
  v->freeit = 1;
  v->pd.vp = block;
  return 0;
}

// Class and code are two application enumerations, each under 16 bits, packed as class << 16 |
// code: class 2 and code 31 give 0x0002001F.
dword decodeError(octet** np, const octet* end, octet* rec, const frField& f, dword fault) {
  dword err = 0;
  dword cls = dENUM(np, end, &err);
  if (err) return err;
  if (!applicationNext(*np, end, adtEnumerated)) return fault;
  dword code = dENUM(np, end, &err);
  if (err) return err;
  if (cls > 0xFFFF || code > 0xFFFF) return frErrInvalidTag;
  storeAs<dword>(rec + f.at, cls << 16 | code);
  // When aux names an octet, it receives adtError as a type mark.
  if (f.aux != frNowhere) rec[f.aux] = adtError;
  return 0;
}

// The tag has already been checked by startsField to be a context primitive; its number says which
// kind of state the value is.
dword decodePropertyState(octet** np, const octet* end, octet* rec, const frField& f) {
  frTag t;
  dTag(*np, end, &t);
  dword err = 0;
  dword v = dDWORD(np, end, false, &err);
  if (err) return err;
  if (f.aux != frNowhere) {
    storeAs<dword>(rec + f.at, v);
    // With an aux field the tag number is stored there in two octets and the value keeps all 32
    // bits.
    storeInt(rec + f.aux, 2, t.number);
    return 0;
  }
  if (v > 0xFFFFFF) return frErrInvalidTag;
  // Without aux the tag number goes in the top octet and the value must fit 24 bits: tag 3 with
  // value 5 is stored as 0x03000005.
  storeAs<dword>(rec + f.at, (dword)t.number << 24 | v);
  return 0;
}

// The string lives in its own allocated block; the octet at aux is set so releaseOwnedPointer
// knows the record owns it.
dword decodeString(octet** np, const octet* end, octet* rec, const frField& f) {
  frString* s;
  dword r = frDecodeStringBlock(np, end, &s);
  if (r) return r;
  storeAs<frString*>(rec + f.at, s);
  rec[f.aux] = 1;
  return 0;
}

// A growing block of records or packed strings; released unless taken.
class ListBlock {
 public:
  // With inline slots the records are written into the record itself at the list's offset;
  // otherwise a heap block grows. The destructor releases every counted record and frees the heap
  // block, both of which take() empties first.
  ListBlock(const frListSpec* l, octet* inlineSlots) : spec_(l), slots_(inlineSlots) {}
  ~ListBlock() {
    if (spec_->element)
      for (dword i = 0; i < count_; ++i) frReleaseRecord(slot(i), spec_->element);
    if (!slots_) fruFree(block_);
  }

  // Room for one more record; null when memory is short.
  octet* nextRecord() {
    dword size = spec_->element->size;
    // Inline slots are bounded only by the list's max, checked in decodeListElements before each
    // element.
    if (slots_) return slots_ + count_ * size;
    if (!growTo((count_ + 1) * size)) return nullptr;
    return block_ + count_ * size;
  }

  // Room for `n` more octets of packed strings.
  octet* nextOctets(dword n) {
    // A sum that wraps around is refused as if memory were short.
    if (used_ + n < used_ || !growTo(used_ + n)) return nullptr;
    octet* at = block_ + used_;
    used_ += n;
    return at;
  }

  void added() { ++count_; }
  dword count() const { return count_; }

  // Hands the records over to the record.
  void take(octet* rec, word at) {
    if (!slots_) storeAs<octet*>(rec + at, block_);
    storeInt(rec + spec_->count, spec_->countWidth, count_);
    if (spec_->owned != frNowhere) storeInt(rec + spec_->owned, spec_->ownedWidth, block_ != nullptr);
    block_ = nullptr;
    count_ = 0;
  }

 private:
  octet* slot(dword i) const { return (slots_ ? slots_ : block_) + i * spec_->element->size; }

  // The block doubles, so that a long list costs few copies.
  bool growTo(dword n) {
    if (n <= capacity_) return true;
    // Capacity doubles when doubling covers the need and cannot overflow, otherwise it becomes
    // exactly n: from 24, a need of 36 grows to 48 and a need of 60 grows to 60.
    dword want = capacity_ <= 0x7FFFFFFF && capacity_ * 2 > n ? capacity_ * 2 : n;
    void* grown = newmalloc(block_, nullptr, capacity_, want - capacity_);
    if (!grown) return false;
    block_ = static_cast<octet*>(grown);
    capacity_ = want;
    return true;
  }

  const frListSpec* spec_;
  octet* slots_;
  octet* block_ = nullptr;
  dword capacity_ = 0;
  dword used_ = 0;
  dword count_ = 0;
};

// The elements up to the closing tag that ends the list.
dword decodeListElements(octet** np, const octet* end, const frListSpec* l, ListBlock& list, dword fault) {
  while (true) {
    frTag t;
    if (!dTag(*np, end, &t)) return frErrInvalidTag;
    if (t.lvt == frLvtClosingTag) return 0;
    // Reaching max returns the spec's overflow code before another element is stored.
    if (list.count() == l->max) return l->overflow;
    // String lists pack each frString header followed by its text into one block, the layout
    // encodeStrings walks back.
    if (!l->element) {
      if (t.context || t.number != adtCharString || !isPrimitiveTag(t)) return fault;
      dword err = 0;
      dword n = dCHARSTRINGLEN(*np, end, &err);
      if (err) return err;
      if (n > kMaxText) return frErrNoMemory;
      octet* at = list.nextOctets(sizeof(frString) + n);
      if (!at) return frErrNoMemory;
      frString header;
      // The header is decoded into a local and copied because packed entries of varying length
      // need not be aligned.
      dCHARSTRINGTEXT(np, end, &header, at + sizeof header, n, &err);
      memcpy(at, &header, sizeof header);
    } else {
      octet* slot = list.nextRecord();
      if (!slot) return frErrNoMemory;
      // A failed record has already been released by frDecodeRecord and is not counted, so the
      // destructor does not release it again.
      dword r = frDecodeRecord(np, end, slot, l->element);
      if (r) return r;
    }
    list.added();
  }
}

// The record takes the list only after the elements and both tags succeed; on failure the
// ListBlock releases what was decoded and *np stays put.
dword decodeList(octet** np, const octet* end, octet* rec, const frField& f, dword fault) {
  const frListSpec* l = listOf(f);
  ListBlock list(l, l->capacity ? rec + f.at : nullptr);
  octet* cursor = *np;
  dword r = f.tag != frNoTag ? skipTag(&cursor, end, true, f.tag) : 0;
  if (!r) r = decodeListElements(&cursor, end, l, list, fault);
  if (!r && f.tag != frNoTag) r = skipTag(&cursor, end, false, f.tag);
  if (r) return r;
  list.take(rec, f.at);
  *np = cursor;
  return 0;
}

// With a selector, alternatives whose value or alias equals the value a previous field stored are
// eligible, and the first whose start test is absent or passes wins; without one, the first
// alternative that starts here wins. Failure is a structure fault if some alternative was
// eligible, else the choice's unknown code.
const frAlternative* chooseToDecode(const frChoice* c, const octet* base, const octet* p, const octet* end,
                                    dword* r) {
  dword selector = c->selected ? loadInt(base + c->at, c->width) : 0;
  bool eligible = false;
  for (byte i = 0; i < c->count; ++i) {
    const frAlternative& a = c->alternatives[i];
    if (c->selected) {
      if (a.value != selector && a.alias != selector) continue;
      eligible = true;
      if (!a.starts || a.starts(p, end)) return &a;
    } else if (startsAlternative(a, p, end)) {
      return &a;
    }
  }
  *r = eligible ? (dword)frErrInvalidTag : c->unknown;
  return nullptr;
}

dword decodeChoice(octet** np, const octet* end, octet* rec, const frField& f) {
  const frChoice* c = choiceOf(f);
  octet* base = rec + f.at;
  dword r = 0;
  const frAlternative* a = chooseToDecode(c, base, *np, end, &r);
  if (!a) return r;
  // The selector first, so that releasing after a failure finds the alternative.
  if (a->value != frOtherwise) storeInt(base + c->at, c->width, a->value);
  // The alternative's offsets are relative to the choice's base, not to the whole record.
  frFields fields = alternativeFields(*a, c->unknown);
  return decodeFields(np, end, base, &fields);
}

dword decodeField(octet** np, const octet* end, octet* rec, const frField& f, dword fault) {
  dword err = 0;
  switch (f.kind) {
    case fkUnsigned: case fkEnumerated: case fkSigned: return decodeInteger(np, end, rec, f);
    case fkBoolean: {
      bool v = dBOOL(np, end, &err);
      if (!err) storeInt(rec + f.at, f.width, v);
      return err;
    }
    case fkReal: {
      float v = dREAL(np, end, &err);
      if (!err) storeAs(rec + f.at, v);
      return err;
    }
    case fkDouble: {
      double v;
      dDOUBLE(np, end, &v, &err);
      if (!err) storeAs(rec + f.at, v);
      return err;
    }
    case fkObjectId: {
      word type = 0;
      dword instance = dOBJECTID(np, end, &type, &err);
      if (!err) storeAs<dword>(rec + f.at, frObjectId(type, instance));
      return err;
    }
    case fkDate: {
      word year;
      frDate d;
      dDATESTRING(np, end, &year, &d.month, &d.day, &d.dow, &err);
      // The year is kept as an offset from 1900 in one octet.
      d.year = (byte)(year - 1900);
      if (!err) storeAs(rec + f.at, d);
      return err;
    }
    case fkTime: {
      frTime t;
      dTIMESTRING(np, end, &t.hour, &t.minute, &t.second, &t.hundredths, &err);
      if (!err) storeAs(rec + f.at, t);
      return err;
    }
    case fkNull: dNULL(np, end, &err); return err;
    case fkBits: return decodeBits(np, end, rec, f, fault);
    case fkOctets: {
      dword n = dOCTETSTRING(np, end, rec + f.at, f.width, &err);
      // The octet string must fill the field exactly; a shorter or longer one is the table's
      // fault.
      return err ? err : (n == f.width ? 0 : fault);
    }
    case fkAddress: return decodeAddress(np, end, rec, f, fault);
    case fkPrimitive: return dPRIMITIVE(np, end, bagAt(rec, f.at));
    // For fkTyped the field's width holds the application tag the value must be decoded as.
    case fkTyped: return frDecodePrimitiveAs(np, end, bagAt(rec, f.at), f.width);
    case fkParameter: return decodeParameter(np, end, rec, f);
    case fkError: return decodeError(np, end, rec, f, fault);
    case fkPropertyState: return decodePropertyState(np, end, rec, f);
    case fkString: return decodeString(np, end, rec, f);
    case fkStrings: case fkList: return decodeList(np, end, rec, f, fault);
    case fkOpen: return skipTag(np, end, true, f.tag);
    case fkClose: return skipTag(np, end, false, f.tag);
    case fkRecord: return decodeRecordAt(np, end, rec + f.at, fieldsOf(f), f.tag);
    case fkChoice: return decodeChoice(np, end, rec, f);
    case fkBlock: {
      void* block = nullptr;
      dword r = decodeBlock(np, end, fieldsOf(f), frNoTag, &block);
      if (r) return r;
      storeAs(rec + f.at, block);
      rec[f.aux] = 1;
      return 0;
    }
    default: return frErrInvalidTag;
  }
}

// A required field that is not there: a missing tag of structure, or octets
// that are no tag at all (truncated, malformed), are a structure fault; a
// choice none of whose alternatives is there gives the choice's word;
// another field in its place is the table's fault.
dword missing(const frField& f, const octet* p, const octet* end, dword fault) {
  frTag t;
  if (f.kind == fkOpen || f.kind == fkClose || !dTag(p, end, &t)) return frErrInvalidTag;
  return f.kind == fkChoice ? choiceOf(f)->unknown : fault;
}

// Fields are taken in table order. A field that does not start here is an error only when
// required; an optional one is filled with 0xFF to mark it absent, and others keep the zeros
// frDecodeRecord wrote.
dword decodeFields(octet** np, const octet* end, octet* rec, const frFields* t) {
  for (byte i = 0; i < t->count; ++i) {
    const frField& f = t->fields[i];
    if (f.kind == fkFill) {
      memset(rec + f.at, 0xFF, f.width);
      continue;
    }
    if (!startsField(f, *np, end)) {
      if (f.presence == fpRequired) return missing(f, *np, end, t->fault);
      if (f.presence == fpOptional) memset(rec + f.at, 0xFF, valueSize(f));
      continue;
    }
    dword r = decodeField(np, end, rec, f, t->fault);
    if (r) return r;
    // The flag octet is set only after the field decoded, so release skips a field that failed.
    if (f.presence == fpFlag) rec[f.aux] = 1;
  }
  // The table's check, if any, sees the complete record and its result becomes the decode result.
  return t->check ? t->check(rec) : 0;
}

// ---------------------------------------------------------------- encoding

// Where encoded octets go: a bag, or an output position without bounds.
class Sink {
 public:
  explicit Sink(bag* b) : bag_(b) {}
  explicit Sink(octet* p) : raw_(p) {}
  octet* reserve(dword n) { return bag_ ? bagReserve(bag_, n) : raw_; }
  void commit(octet* end) {
    if (bag_)
      bagCommit(bag_, end);
    else
      raw_ = end;
  }
  octet* position() const { return raw_; }

 private:
  bag* bag_ = nullptr;
  octet* raw_ = nullptr;
};

// The application-tagged primitive written at [s, e) rewritten in place
// under context tag `tag`; needs one octet of room past `e`.
octet* contextForm(octet* s, octet* e, byte tag) {
  frTag t;
  dTag(s, e, &t);
  octet value = t.lvt;  // an application Boolean carries its value in the tag
  const octet* content = s + t.hdrlen;
  dword len = t.length;
  // An application Boolean has no content octets, so its context form gains one and ends one octet
  // past `e`.
  if (!t.context && t.number == adtBoolean) {
    content = &value;
    len = 1;
  }
  octet header[8];
  dword hl = (dword)(eTag(header, tag, true, len) - header);
  memmove(s + hl, content, len);
  memcpy(s, header, hl);
  return s + hl + len;
}

int encodeFields(Sink& out, const octet* rec, const frFields* t);

// Writes one primitive through `write` in its application form, then moves
// it under context tag `contextTag` unless that is frNoTag.
template <typename Write>
int writeScalar(Sink& out, byte contextTag, dword room, Write write) {
  if (room > 0xFFFFFFFFu - kFixedRoom) return 1;
  octet* p = out.reserve(room + kFixedRoom);
  if (!p) return 1;
  octet* e = write(p);
  out.commit(contextTag == frNoTag ? e : contextForm(p, e, contextTag));
  return 0;
}

int writeTagOnly(Sink& out, bool opening, byte number) {
  // Two octets hold an opening or closing tag even with an extended tag number.
  octet* p = out.reserve(2);
  if (!p) return 1;
  out.commit(opening ? eOpeningTag(p, number) : eClosingTag(p, number));
  return 0;
}

int encodeRecordAt(Sink& out, const octet* rec, const frFields* t, byte wrap) {
  if (wrap != frNoTag && writeTagOnly(out, true, wrap)) return 1;
  if (encodeFields(out, rec, t)) return 1;
  return wrap != frNoTag ? writeTagOnly(out, false, wrap) : 0;
}

int encodePrimitive(Sink& out, const frField& f, const frPVbag* v) {
  dword room;
  if (!frPrimitiveRoom(v, &room)) return 1;
  return writeScalar(out, f.tag, room, [&](octet* p) { return frWritePrimitive(p, v, false); });
}

int encodeParameter(Sink& out, const frField& f, const frPVbag* v) {
  // Anything other than a decoded record block is written as a plain primitive; a block is written
  // as its record under the field's opening and closing tags.
  if (v->pdtype != adtDeviceObjectPropertyReference) return encodePrimitive(out, frApp(fkPrimitive, 0), v);
  if (!v->pd.vp) return 1;
  return encodeRecordAt(out, static_cast<const octet*>(v->pd.vp), fieldsOf(f), f.tag);
}

int encodeBits(Sink& out, const frField& f, const octet* rec) {
  const frBitsSpec* s = bitsOf(f);
  // The bit count is the spec's fixed count, or else the count stored in the record.
  dword bits = s->exact ? s->exact : loadInt(rec + s->count, s->countWidth);
  if (bits > 8u * f.width) return 1;
  return writeScalar(out, f.tag, f.width, [&](octet* p) { return eBITSTRING(p, rec + f.at, 0x80, (word)bits); });
}

int encodeAddress(Sink& out, const frField& f, const octet* rec) {
  frAddress a;
  memcpy(&a, rec + f.at, sizeof a);
  // Only the octets the record holds are written.
  word n = a.noctets < frMaxMacOctets ? a.noctets : (word)frMaxMacOctets;
  // The address is always application-tagged: the network number as Unsigned, then the octet
  // string.
  return writeScalar(out, frNoTag, frMaxMacOctets, [&](octet* p) { return eOCTETSTRING(eUINT(p, a.network), a.address, n); });
}

// Walks the packed layout of header then text that decodeListElements builds, one entry after
// another.
int encodeStrings(Sink& out, const octet* at, dword n) {
  for (dword i = 0; i < n; ++i) {
    frString header;
    memcpy(&header, at, sizeof header);
    const octet* text = at + sizeof header;
    if (header.len > kMaxText) return 1;
    octet* p = out.reserve(header.len + kFixedRoom);
    if (!p) return 1;
    out.commit(eCHARSTRINGTEXT(p, &header, text));
    at = text + header.len;
  }
  return 0;
}

int encodeList(Sink& out, const frField& f, const octet* rec) {
  const frListSpec* l = listOf(f);
  dword n = loadInt(rec + l->count, l->countWidth);
  const octet* items = l->capacity ? rec + f.at : loadAs<const octet*>(rec + f.at);
  // A nonzero count with no items, or more items than the inline slots hold, fails before anything
  // is written.
  if ((n && !items) || (l->capacity && n > l->capacity)) return 1;
  if (f.tag != frNoTag && writeTagOnly(out, true, f.tag)) return 1;
  if (!l->element) {
    if (encodeStrings(out, items, n)) return 1;
  } else {
    for (dword i = 0; i < n; ++i)
      if (encodeFields(out, items + i * l->element->size, l->element)) return 1;
  }
  return f.tag != frNoTag ? writeTagOnly(out, false, f.tag) : 0;
}

// An exact selector match wins; otherwise the frOtherwise alternative, if any; otherwise null.
// Releasing uses the same choice.
const frAlternative* chooseToEncode(const frChoice* c, const octet* base) {
  dword selector = loadInt(base + c->at, c->width);
  const frAlternative* otherwise = nullptr;
  for (byte i = 0; i < c->count; ++i) {
    const frAlternative& a = c->alternatives[i];
    if (a.value == selector) return &a;
    if (a.value == frOtherwise) otherwise = &a;
  }
  return otherwise;
}

// The selector value on the wire for an alternative stored as `v`.
dword selectedBy(const frChoice* c, dword v) {
  for (byte i = 0; i < c->count; ++i) {
    const frAlternative& a = c->alternatives[i];
    if (a.value == v && a.alias != frOtherwise) return a.alias;
  }
  return v;
}

int encodeField(Sink& out, const octet* rec, const frField& f) {
  const octet* at = rec + f.at;
  switch (f.kind) {
    case fkUnsigned: case fkEnumerated: case fkSigned: {
      bool sgnd = f.kind == fkSigned;
      dword v = loadInt(at, sgnd ? 4 : f.width);
      // An integer field with a spec uses it as a choice, so its value is written through the
      // alternatives' aliases.
      if (f.spec) v = selectedBy(choiceOf(f), v);
      octet base = (octet)(applicationTag(f) << 4);
      // The context form is written directly here, so writeScalar does no rewrite.
      return writeScalar(out, frNoTag, 0, [&](octet* p) {
        return f.tag == frNoTag ? eDWORD(p, v, base, sgnd) : eDWORDcontext(p, v, f.tag, sgnd);
      });
    }
    case fkBoolean: return writeScalar(out, f.tag, 0, [&](octet* p) { return eBOOL(p, loadInt(at, f.width) != 0); });
    case fkReal: return writeScalar(out, f.tag, 0, [&](octet* p) { return eREAL(p, loadAs<float>(at)); });
    case fkDouble: {
      double v = loadAs<double>(at);
      return writeScalar(out, f.tag, 0, [&](octet* p) { return eDOUBLE(p, &v); });
    }
    case fkObjectId: return writeScalar(out, f.tag, 0, [&](octet* p) { return etagOBJECTID(p, 0xC0, loadAs<dword>(at)); });
    case fkDate: {
      frDate d = loadAs<frDate>(at);
      return writeScalar(out, f.tag, 0, [&](octet* p) { return eDATESTRING(p, d.year, d.month, d.day, d.dow); });
    }
    case fkTime: {
      frTime t = loadAs<frTime>(at);
      return writeScalar(out, f.tag, 0, [&](octet* p) { return eTIMESTRING(p, t.hour, t.minute, t.second, t.hundredths); });
    }
    case fkNull: return writeScalar(out, f.tag, 0, [](octet* p) { return eNULL(p); });
    case fkBits: return encodeBits(out, f, rec);
    case fkOctets: return writeScalar(out, f.tag, f.width, [&](octet* p) { return eOCTETSTRING(p, at, f.width); });
    case fkAddress: return encodeAddress(out, f, rec);
    case fkPrimitive: return encodePrimitive(out, f, bagAt(rec, f.at));
    // A bag holding a different application type than the field's width names fails.
    case fkTyped: return bagAt(rec, f.at)->pdtype == f.width ? encodePrimitive(out, f, bagAt(rec, f.at)) : 1;
    case fkParameter: return encodeParameter(out, f, bagAt(rec, f.at));
    case fkError: {
      dword e = loadAs<dword>(at);
      return writeScalar(out, f.tag, 0, [&](octet* p) { return eENUM(eENUM(p, e >> 16), e & 0xFFFF); });
    }
    case fkPropertyState: {
      dword v = loadAs<dword>(at);
      // The context tag number comes from the aux field when there is one, else from the value's
      // top octet, matching decodePropertyState.
      byte number = f.aux != frNowhere ? (byte)loadInt(rec + f.aux, 2) : (byte)(v >> 24);
      if (f.aux == frNowhere) v &= 0xFFFFFF;
      return writeScalar(out, frNoTag, 0, [&](octet* p) { return eDWORDcontext(p, v, number, false); });
    }
    case fkString: {
      const frString* s = loadAs<const frString*>(at);
      // A null string pointer fails rather than being written as empty.
      if (!s || s->len > kMaxText) return 1;
      return writeScalar(out, f.tag, s->len, [&](octet* p) { return eCHARSTRING(p, s); });
    }
    case fkStrings: case fkList: return encodeList(out, f, rec);
    case fkOpen: return writeTagOnly(out, true, f.tag);
    case fkClose: return writeTagOnly(out, false, f.tag);
    case fkRecord: return encodeRecordAt(out, at, fieldsOf(f), f.tag);
    case fkChoice: {
      const frAlternative* a = chooseToEncode(choiceOf(f), at);
      if (!a) return 1;
      frFields fields = alternativeFields(*a, 0);
      return encodeFields(out, at, &fields);
    }
    case fkBlock: {
      const octet* block = loadAs<const octet*>(at);
      return block ? encodeFields(out, block, fieldsOf(f)) : 1;
    }
    // Kinds with no wire form, such as fkFill, write nothing.
    default: return 0;
  }
}

// Absent fields are skipped; on the first failure octets already committed stay in the output.
int encodeFields(Sink& out, const octet* rec, const frFields* t) {
  for (byte i = 0; i < t->count; ++i) {
    const frField& f = t->fields[i];
    if (f.kind == fkFill || isAbsent(f, rec)) continue;
    if (encodeField(out, rec, f)) return 1;
  }
  return 0;
}

// ---------------------------------------------------------------- release

void releaseFields(octet* rec, const frFields* t);

// Elements are released up to the count, never beyond the inline capacity; a heap block is freed
// when the owned flag is set or the list has no owned field. The count and flag are then zeroed so
// a second release does nothing.
void releaseList(octet* rec, const frField& f) {
  const frListSpec* l = listOf(f);
  dword n = loadInt(rec + l->count, l->countWidth);
  octet* items = l->capacity ? rec + f.at : loadAs<octet*>(rec + f.at);
  if (l->element && items)
    for (dword i = 0; i < n && (!l->capacity || i < l->capacity); ++i)
      releaseFields(items + i * l->element->size, l->element);
  if (!l->capacity) {
    bool owned = l->owned == frNowhere || loadInt(rec + l->owned, l->ownedWidth) != 0;
    if (owned) {
      fruFree(items);
      storeAs<octet*>(rec + f.at, nullptr);
    }
  }
  if (l->owned != frNowhere) storeInt(rec + l->owned, l->ownedWidth, 0);
  storeInt(rec + l->count, l->countWidth, 0);
}

// A block whose owned flag octet is at `flag` (frNowhere: owned when set).
void releaseOwnedPointer(octet* rec, word at, word flag) {
  if (flag != frNowhere && !rec[flag]) return;
  fruFree(loadAs<void*>(rec + at));
  storeAs<void*>(rec + at, nullptr);
  if (flag != frNowhere) rec[flag] = 0;
}

void releaseField(octet* rec, const frField& f) {
  switch (f.kind) {
    case fkPrimitive: case fkTyped: case fkParameter: frReleasePrimitive(bagAt(rec, f.at)); break;
    case fkString: releaseOwnedPointer(rec, f.at, f.aux); break;
    case fkStrings: case fkList: releaseList(rec, f); break;
    case fkRecord: releaseFields(rec + f.at, fieldsOf(f)); break;
    case fkChoice: {
      // The choice is found from the stored selector, which is why decodeChoice stores it before
      // decoding the alternative.
      const frAlternative* a = chooseToEncode(choiceOf(f), rec + f.at);
      if (!a) break;
      frFields fields = alternativeFields(*a, 0);
      releaseFields(rec + f.at, &fields);
      break;
    }
    case fkBlock: {
      octet* block = loadAs<octet*>(rec + f.at);
      if (!block) break;
      // The block's contents are released before the block itself is freed.
      releaseFields(block, fieldsOf(f));
      releaseOwnedPointer(rec, f.at, f.aux);
      break;
    }
    default: break;
  }
}

void releaseFields(octet* rec, const frFields* t) {
  for (byte i = 0; i < t->count; ++i) {
    const frField& f = t->fields[i];
    // Only optional and flagged fields are checked for absence; required and fpZero fields always
    // reach releaseField.
    if (f.presence == fpOptional || f.presence == fpFlag) {
      if (isAbsent(f, rec)) continue;
    }
    releaseField(rec, f);
  }
}

}  // namespace

extern "C" {

// The record is zeroed first, so fields never reached on failure hold null pointers and zero
// counts that release ignores; *np advances only on success.
dword frDecodeRecord(octet** np, const octet* end, void* record, const frFields* t) {
  octet* rec = static_cast<octet*>(record);
  memset(rec, 0, t->size);
  octet* cursor = *np;
  dword r = decodeFields(&cursor, end, rec, t);
  if (r) {
    releaseFields(rec, t);
    return r;
  }
  *np = cursor;
  return 0;
}

// Returns 0 on success and 1 on failure; output committed before a failure remains in the bag.
int frEncodeRecord(bag* b, const void* record, const frFields* t) {
  Sink out(b);
  return encodeFields(out, static_cast<const octet*>(record), t);
}

// Writes without bounds, so the caller must supply enough room; returns the octet after the last
// one written, or null on failure.
octet* frWriteRecord(octet* p, const void* record, const frFields* t) {
  Sink out(p);
  return encodeFields(out, static_cast<const octet*>(record), t) ? nullptr : out.position();
}

void frReleaseRecord(void* record, const frFields* t) { releaseFields(static_cast<octet*>(record), t); }

// If gathering fails its code is returned as is; if `allowed` rejects the element count, the
// gathered values are freed, the count reset, *np restored and a structure fault returned.
dword frGatherCounted(octet** np, const octet* end, frVbag* vp, const frValueContext* cx,
                      bool (*allowed)(dword count, const frValueContext* cx)) {
  octet* start = *np;
  dword r = frGatherElements(np, end, vp, frValueCoderOf(vp->pdtype), cx);
  if (r || allowed(vp->narray, cx)) return r;
  dFreeANY(vp);
  vp->narray = 0;
  *np = start;
  return frErrInvalidTag;
}
}
