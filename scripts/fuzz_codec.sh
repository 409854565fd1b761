#!/usr/bin/env bash
# Builds the libFuzzer target of the BACnet primitive decoders with clang and
# runs it for a bounded time from the seeds kept in the tree. New inputs go to
# a scratch corpus, never into the tree. Exits 77 (skipped) without clang.
#   scripts/fuzz_codec.sh [seconds] [build-dir]
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build-fuzz}
command -v clang++ >/dev/null || { echo "clang++ is not installed: fuzzing skipped"; exit 77; }
mkdir -p "$out"
sources=("$root"/bacnet/stack/codec_tags.cpp "$root"/bacnet/stack/codec_primitives.cpp
         "$root"/bacnet/stack/codec_strings.cpp "$root"/bacnet/stack/byte_order.cpp
         "$root"/tests/bacnet/stack/fuzz/codec_fuzz.cpp)
binary=$out/codec_fuzz
stale=0
[ -x "$binary" ] || stale=1
for s in "${sources[@]}" "$root"/bacnet/stack/*.h; do [ "$s" -nt "$binary" ] && stale=1; done
if [ $stale -eq 1 ]; then
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" -o "$binary"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/" "$corpus" "$root/tests/bacnet/stack/fuzz_seeds"
