// Decoding and releasing the values of a ReadPropertyMultiple answer of 50
// objects x 3 properties (present value, status flags, reliability), walked
// as the acknowledgement handler walks it: 150 calls of dANY, then dFreeANY
// of each value.
//
//   values_bench               Google Benchmark timing
//   values_bench --once        one decode and release, for callgrind:
//     valgrind --tool=callgrind --toggle-collect=decodeAndRelease values_bench --once

#include <benchmark/benchmark.h>
#include <string.h>

#include <vector>

#include "bacnet/stack/codec_primitives.h"
#include "bacnet/stack/codec_strings.h"
#include "bacnet/stack/property_values.h"

namespace {

constexpr int kObjects = 50;
constexpr int kValues = kObjects * 3;
constexpr dword kPresentValue = 85, kStatusFlags = 111, kReliability = 103;

// The list of read-access results after the service choice.
std::vector<octet> answer() {
  std::vector<octet> buf(kObjects * 40);
  octet* p = buf.data();
  static const byte flags[] = {0x40};
  for (int i = 0; i < kObjects; ++i) {
    p = etagOBJECTID(p, 0x08, (dword)i);  // analog-input i
    *p++ = 0x1E;
    p = eDWORDcontext(p, kPresentValue, 2, false);
    *p++ = 0x4E;
    p = eREAL(p, 20.0f + (float)i / 10);
    *p++ = 0x4F;
    p = eDWORDcontext(p, kStatusFlags, 2, false);
    *p++ = 0x4E;
    p = eBITSTRING(p, flags, 0x80, 4);
    *p++ = 0x4F;
    p = eDWORDcontext(p, kReliability, 2, false);
    *p++ = 0x4E;
    p = eENUM(p, 0);
    *p++ = 0x4F;
    *p++ = 0x1F;
  }
  buf.resize((size_t)(p - buf.data()));
  return buf;
}

struct Result {
  dword objid, propid;
  frVbag value;
};

// Returns the number of values decoded (all of them when it reaches the end).
__attribute__((noinline)) int decodeAndRelease(octet* begin, const octet* end, Result* results) {
  octet* p = begin;
  int n = 0;
  dword err = 0;
  while (p < end && !err) {
    word type;
    dword instance = dOBJECTID(&p, end, &type, &err);
    if (err || p >= end || *p++ != 0x1E) break;
    while (p < end && *p != 0x1F && !err) {
      Result& r = results[n];
      r.objid = (dword)type << 22 | instance;
      r.propid = dCONTEXT(&p, end, false, &err);
      if (err || p >= end || *p++ != 0x4E) return n;
      if (dANY(&p, end, r.objid, r.propid, &r.value, 0x4F, frNoArrayIndex)) return n;
      ++p;  // the closing tag 4 that dANY leaves the cursor on
      ++n;
    }
    ++p;  // closing tag 1
  }
  for (int i = 0; i < n; ++i) dFreeANY(&results[i].value);
  return n;
}

void BM_DecodeAndReleaseRpmAnswer(benchmark::State& state) {
  std::vector<octet> buf = answer();
  std::vector<Result> results(kValues);
  for (auto _ : state) {
    int n = decodeAndRelease(buf.data(), buf.data() + buf.size(), results.data());
    if (n != kValues) state.SkipWithError("decoding failed");
    benchmark::DoNotOptimize(results.data());
  }
  state.SetItemsProcessed(state.iterations() * kValues);
  state.SetBytesProcessed(state.iterations() * (int64_t)buf.size());
}

BENCHMARK(BM_DecodeAndReleaseRpmAnswer);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "--once") == 0) {
    std::vector<octet> buf = answer();
    std::vector<Result> results(kValues);
    return decodeAndRelease(buf.data(), buf.data() + buf.size(), results.data()) == kValues ? 0 : 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
