#!/usr/bin/env bash
# The libFuzzer target of the property value decoder and encoder, run for a
# bounded time (scripts/fuzz_target.sh) over the stack's library, of which it
# links only the codec, and the gateway's allocator of the stack's blocks.
# Exits 77 (skipped) without clang.
#   scripts/fuzz_values.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz_target.sh" value_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/bacnet/stack/value_fuzz_seeds" \
  bacnet_stack "$root"/integration/stack_memory.cpp "$root"/tests/bacnet/stack/fuzz/value_fuzz.cpp
