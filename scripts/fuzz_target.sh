#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a bounded time from
# the seeds kept in the tree. New inputs go to a scratch corpus, never into
# the tree; a crash leaves its input in the build directory. Exits 77
# (skipped) without clang.
#   scripts/fuzz_target.sh <name> <seconds> <build-dir> <seed-dir> <source or library>...
# A source is a .cpp file compiled into the target. Any other argument names a
# library of the project's CMake build (vaza_text, bacnet_stack): it is built
# from that build's own list of its sources, by clang with the target's flags,
# in <build-dir>/libraries, and linked after the sources.
set -euo pipefail
name=$1 seconds=$2 out=$3 seeds=$4
shift 4
root=$(cd "$(dirname "$0")/.." && pwd)
command -v clang++ >/dev/null || { echo "clang++ is not installed: fuzzing skipped"; exit 77; }
mkdir -p "$out"
binary=$out/$name
sources=() libraries=() archives=()
for a in "$@"; do
  if [[ $a == *.cpp ]]; then sources+=("$a"); else libraries+=("$a"); fi
done
# Coverage for the fuzzer and the sanitizers in the libraries too; only the
# target's own link brings in libFuzzer and its main.
flags=(-g -O1 -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined)
if [ ${#libraries[@]} -gt 0 ]; then
  libs=$out/libraries
  cmake -S "$root" -B "$libs" -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE= \
    "-DCMAKE_C_FLAGS=${flags[*]}" "-DCMAKE_CXX_FLAGS=${flags[*]}" -DVAZA_TESTS=OFF \
    -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$libs.log" 2>&1 || { cat "$libs.log"; exit 1; }
  # Two jobs: ctest runs the fuzz targets beside each other and the rest.
  cmake --build "$libs" --target "${libraries[@]}" -j 2 >"$libs.log" 2>&1 || { cat "$libs.log"; exit 1; }
  for l in "${libraries[@]}"; do archives+=("$libs/lib$l.a"); done
fi
stale=0
[ -x "$binary" ] || stale=1
# Built again when a library was, or when a source or a header beside one is
# newer.
for f in "${archives[@]}"; do [ "$f" -nt "$binary" ] && stale=1; done
for s in "${sources[@]}"; do
  for f in "$s" "$(dirname "$s")"/*.h; do [ "$f" -nt "$binary" ] && stale=1; done
done
if [ $stale -eq 1 ]; then
  clang++ -std=c++20 "${flags[@]/fuzzer-no-link/fuzzer}" -Wno-c99-extensions -Wno-gnu-flexible-array-initializer \
    -I"$root" "${sources[@]}" "${archives[@]}" -pthread -o "$binary"
fi
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
# A crash must fail the run: libFuzzer's own exit code for it, 77, is the
# code that ctest counts as skipped.
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 -error_exitcode=1 \
  -print_final_stats=1 -artifact_prefix="$out/" "$corpus" "$seeds"
