#!/usr/bin/env bash
# The libFuzzer target of the BACnet primitive decoders, run for a bounded
# time (scripts/fuzz_target.sh) over the stack's library, of which it links
# only the codec. Exits 77 (skipped) without clang.
#   scripts/fuzz_codec.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz_target.sh" codec_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/bacnet/stack/fuzz_seeds" \
  bacnet_stack "$root"/tests/bacnet/stack/fuzz/codec_fuzz.cpp
