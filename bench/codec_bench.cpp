// Decoding and encoding a mix of primitives as a ReadPropertyMultiple answer
// carries them (present values, status flags, names, units, identifiers), and
// the datatype look-up that precedes every property value.

#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/datatype_table.h"

namespace {

constexpr int kObjects = 16;

// The characters sit right after the header in one block, and eCHARSTRING is handed only the
// header's address; the decode buffer below is laid out the same way.
struct NameBlock {
  frString header;
  char text[32];
};

// One object's worth of values; returns the end.
octet* encodeObject(octet* p, int i, const NameBlock& name) {
  static const byte statusFlags[] = {0x00};
  p = eOBJECTID(p, 0, (dword)i);
  p = eREAL(p, 21.5f + (float)i);
  p = eBITSTRING(p, statusFlags, 0x80, 4);
  p = eENUM(p, 62);
  p = eUINT(p, 1000u * (dword)i);
  p = eINT(p, -40 * i);
  p = eBOOL(p, i & 1);
  p = eCHARSTRING(p, &name.header);
  p = eDATESTRING(p, 2026, 12, 12, 6);
  p = eTIMESTRING(p, 15, 30, (octet)i, 0);
  p = eDWORDcontext(p, 85, 1, false);
  return p;
}

NameBlock nameBlock() {
  NameBlock n{};
  const char text[] = "Supply air temperature";
  // The length leaves out the terminating null that sizeof counts: 23 - 1 = 22 characters, well
  // inside the 32-byte text field.
  n.header.len = sizeof text - 1;
  n.header.charset = chrsUTF8;
  memcpy(n.text, text, sizeof text - 1);
  return n;
}

// Writes the 16 objects back to back and returns the bytes written; nothing checks the end of buf,
// so the 4096-byte buffers must stay larger than the encoding.
size_t encodeAll(std::vector<octet>& buf) {
  NameBlock name = nameBlock();
  octet* p = buf.data();
  for (int i = 0; i < kObjects; ++i) p = encodeObject(p, i, name);
  return (size_t)(p - buf.data());
}

// Must match the eleven encode calls in encodeObject, or the items-per-second figures go wrong.
constexpr int kValuesPerObject = 11;

void BM_EncodeMix(benchmark::State& state) {
  std::vector<octet> buf(4096);
  size_t n = 0;
  for (auto _ : state) {
    // Every pass writes the same bytes, so the last n serves for the byte count.
    n = encodeAll(buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kObjects * kValuesPerObject);
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}

// Decodes each value by its tag, as the value decoder does for a primitive.
void BM_DecodeMix(benchmark::State& state) {
  std::vector<octet> buf(4096);
  size_t n = encodeAll(buf);
  const octet* end = buf.data() + n;
  // Room for a frString header followed by up to 64 characters, the limit passed to dCHARSTRING.
  octet text[sizeof(frString) + 64];
  for (auto _ : state) {
    octet* p = buf.data();
    dword err = 0;
    // Summed and passed to DoNotOptimize so the decoded values are not optimised away.
    dword sum = 0;
    while (p < end && !err) {
      frTag t;
      dTag(p, end, &t);
      word type, year;
      octet a, b, c, d;
      double dv;
      byte bits[8];
      // Application tags pick their decoder by tag number; the one context-tagged value is read as
      // an unsigned. Each decoder advances p through &p, which is what moves the loop forward.
      switch (t.context ? 2 : t.number) {
        case 1: sum += dBOOL(&p, end, &err); break;
        case 2: sum += dUINT(&p, end, &err); break;
        case 3: sum += (dword)dINT(&p, end, &err); break;
        case 4: sum += (dword)dREAL(&p, end, &err); break;
        case 5: sum += (dword)dDOUBLE(&p, end, &dv, &err); break;
        case 7: dCHARSTRING(&p, end, reinterpret_cast<frString*>(text), 64, &err); break;
        case 8: sum += dBITSTRING(&p, end, bits, sizeof bits, &err); break;
        case 9: sum += dENUM(&p, end, &err); break;
        case 10: dDATESTRING(&p, end, &year, &a, &b, &c, &err); break;
        case 11: dTIMESTRING(&p, end, &a, &b, &c, &d, &err); break;
        case 12: sum += dOBJECTID(&p, end, &type, &err); break;
        // An unexpected tag stops the loop and is reported through SkipWithError.
        default: err = 1;
      }
    }
    if (err) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * kObjects * kValuesPerObject);
  state.SetBytesProcessed(state.iterations() * (int64_t)n);
}

void BM_AnyDatatype(benchmark::State& state) {
  static const dword props[] = {85, 77, 111, 117, 87, 76, 28, 103, 36, 600};
  static const word types[] = {0, 1, 2, 3, 4, 5, 8, 17, 19, 45};
  // Ten object types by ten properties give the 100 look-ups counted below; isarray is added so
  // its output is used.
  for (auto _ : state) {
    unsigned sum = 0;
    for (word o : types)
      for (dword pid : props) {
        bool isarray;
        sum += AnyDatatype(o, pid, &isarray) + isarray;
      }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 100);
}

BENCHMARK(BM_EncodeMix);
BENCHMARK(BM_DecodeMix);
BENCHMARK(BM_AnyDatatype);

}  // namespace

BENCHMARK_MAIN();
