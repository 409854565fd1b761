#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a bounded time from
# the seeds kept in the tree. New inputs go to a scratch corpus, never into
# the tree; a crash leaves its input in the build directory. Exits 77
# (skipped) without clang.
#   scripts/fuzz_target.sh <name> <seconds> <build-dir> <seed-dir> <source>...
set -euo pipefail
name=$1 seconds=$2 out=$3 seeds=$4
shift 4
root=$(cd "$(dirname "$0")/.." && pwd)
command -v clang++ >/dev/null || { echo "clang++ is not installed: fuzzing skipped"; exit 77; }
mkdir -p "$out"
binary=$out/$name
stale=0
[ -x "$binary" ] || stale=1
# Built again when a source or a header beside one is newer.
for s in "$@"; do
  for f in "$s" "$(dirname "$s")"/*.h; do [ "$f" -nt "$binary" ] && stale=1; done
done
if [ $stale -eq 1 ]; then
  clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Wno-c99-extensions -Wno-gnu-flexible-array-initializer -I"$root" "$@" -o "$binary"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# A crash must fail the run: libFuzzer's own exit code for it, 77, is the
# code that ctest counts as skipped.
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 -error_exitcode=1 \
  -print_final_stats=1 -artifact_prefix="$out/" "$corpus" "$seeds"
