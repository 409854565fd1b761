// libFuzzer target over the primitive decoders. Every decoder runs on the
// input as a whole, then the input is walked tag by tag the way the value
// decoders read a property value. A decoder must never read past the end
// (the sanitizers watch the exactly sized block), must leave the cursor alone
// when it fails, and must move it forward, within the block, when it succeeds.
// Decoded integers must survive a round trip through their encoder.

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "bacnet/stack/codec_errors.h"
#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"

namespace {

void check(bool ok) {
  if (!ok) abort();
}

void checkCursor(const octet* begin, const octet* end, const octet* cursor, dword err) {
  if (err) {
    check(err == frErrInvalidTag);
    check(cursor == begin);
  } else {
    check(cursor > begin && cursor <= end);
  }
}

void roundTrip(dword value, bool sgnd) {
  octet out[frMaxScalarEncoding];
  octet* e = eDWORDcontext(out, value, 3, sgnd);
  octet* cursor = out;
  dword err = 0;
  check(dCONTEXT(&cursor, e, sgnd, &err) == value && err == 0 && cursor == e);
}

// Decodes the primitive at the cursor by its tag number, as one value of a
// property. Returns false when there is nothing more to read.
bool decodeOne(octet** np, const octet* end) {
  frTag t;
  if (!dTag(*np, end, &t)) return false;
  const octet* start = *np;
  dword err = 0;
  if (t.lvt >= 6) {  // opening or closing tag: no content
    *np += t.hdrlen;
    return true;
  }
  switch (t.context ? 2 : t.number) {
    case 0: dNULL(np, end, &err); break;
    case 1: dBOOL(np, end, &err); break;
    case 2: roundTrip(dUINT(np, end, &err), false); break;
    case 3: roundTrip((dword)dINT(np, end, &err), true); break;
    case 4: dREAL(np, end, &err); break;
    case 5: {
      double d;
      dDOUBLE(np, end, &d, &err);
      break;
    }
    case 6: {
      std::vector<octet> out(t.length);
      check(dOCTETSTRING(np, end, out.data(), t.length, &err) == t.length || err);
      break;
    }
    case 7: {
      dword n = dCHARSTRINGLEN(*np, end, &err);
      if (err) break;
      std::vector<octet> block(sizeof(frString) + n);
      frString* s = reinterpret_cast<frString*>(block.data());
      dCHARSTRING(np, end, s, n, &err);
      check(err || s->len == n);
      break;
    }
    case 8: {
      std::vector<byte> out(t.length);
      dBITSTRING(np, end, out.data(), t.length, &err);
      break;
    }
    case 9: dENUM(np, end, &err); break;
    case 10: {
      word y;
      octet m, d, w;
      dDATESTRING(np, end, &y, &m, &d, &w, &err);
      break;
    }
    case 11: {
      octet h, m, s, c;
      dTIMESTRING(np, end, &h, &m, &s, &c, &err);
      break;
    }
    case 12: {
      word type;
      dOBJECTID(np, end, &type, &err);
      break;
    }
    default: *np += t.hdrlen + t.length; return true;
  }
  checkCursor(start, end, *np, err);
  return err == 0;
}

// Each decoder on the whole input.
void everyDecoder(octet* begin, const octet* end) {
  auto run = [&](auto decode) {
    octet* cursor = begin;
    dword err = 0;
    decode(&cursor, &err);
    checkCursor(begin, end, cursor, err);
  };
  run([&](octet** np, dword* err) { dNULL(np, end, err); });
  run([&](octet** np, dword* err) { dBOOL(np, end, err); });
  run([&](octet** np, dword* err) { dDWORD(np, end, false, err); });
  run([&](octet** np, dword* err) { dDWORD(np, end, true, err); });
  run([&](octet** np, dword* err) { dREAL(np, end, err); });
  run([&](octet** np, dword* err) {
    double d;
    dDOUBLE(np, end, &d, err);
  });
  run([&](octet** np, dword* err) {
    word type;
    dOBJECTID(np, end, &type, err);
  });
  // Strings into small outputs: storage must stop at `max`.
  run([&](octet** np, dword* err) {
    octet block[sizeof(frString) + 4];
    dCHARSTRING(np, end, reinterpret_cast<frString*>(block), 4, err);
  });
  run([&](octet** np, dword* err) {
    octet out[4];
    dOCTETSTRING(np, end, out, sizeof out, err);
  });
  run([&](octet** np, dword* err) {
    byte out[4];
    dBITSTRING(np, end, out, sizeof out, err);
  });
  dword err = 0;
  dLength(begin, end, &err);
  dCHARSTRINGLEN(begin, end, &err);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  octet* buf = static_cast<octet*>(malloc(size ? size : 1));
  if (size) memcpy(buf, data, size);
  const octet* end = buf + size;
  everyDecoder(buf, end);
  octet* cursor = buf;
  while (cursor < end && decodeOne(&cursor, end)) {
  }
  free(buf);
  return 0;
}
