#!/usr/bin/env bash
# The libFuzzer target of the property value decoder and encoder, run for a
# bounded time (scripts/fuzz_target.sh) over the codec's sources
# (tests/bacnet/stack/codec_sources.txt). Exits 77 (skipped) without clang.
#   scripts/fuzz_values.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mapfile -t listed < "$root/tests/bacnet/stack/codec_sources.txt"
exec "$root/scripts/fuzz_target.sh" value_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/bacnet/stack/value_fuzz_seeds" \
  "${listed[@]/#/$root/}" "$root"/tests/bacnet/stack/fuzz/value_fuzz.cpp
