#!/usr/bin/env bash
# Builds a libFuzzer target of the BACnet codec with clang and runs it for a
# bounded time from the seeds kept in the tree. New inputs go to a scratch
# corpus, never into the tree. Exits 77 (skipped) without clang.
#   scripts/fuzz_codec.sh [seconds] [build-dir] [codec|values]
# codec: the primitive decoders; values: the property value decoder and
# encoder. The codec's sources are listed in tests/bacnet/stack/codec_sources.txt.
set -euo pipefail
seconds=${1:-30}
root=$(cd "$(dirname "$0")/.." && pwd)
out=${2:-$root/build-fuzz}
target=${3:-codec}
case $target in
  codec) main=codec_fuzz.cpp; seeds=fuzz_seeds ;;
  values) main=value_fuzz.cpp; seeds=value_fuzz_seeds ;;
  *) echo "unknown fuzz target: $target"; exit 2 ;;
esac
command -v clang++ >/dev/null || { echo "clang++ is not installed: fuzzing skipped"; exit 77; }
mkdir -p "$out"
mapfile -t listed < "$root/tests/bacnet/stack/codec_sources.txt"
sources=("${listed[@]/#/$root/}" "$root/tests/bacnet/stack/fuzz/$main")
binary=$out/${target}_fuzz
stale=0
[ -x "$binary" ] || stale=1
for s in "${sources[@]}" "$root"/bacnet/stack/*.h "$root"/integration/stack_memory.h; do
  [ "$s" -nt "$binary" ] && stale=1
done
if [ $stale -eq 1 ]; then
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -I"$root" "${sources[@]}" -o "$binary"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
  -print_final_stats=1 -artifact_prefix="$out/" "$corpus" "$root/tests/bacnet/stack/$seeds"
