#!/usr/bin/env bash
# Builds the codec's unit tests for 32-bit ARM and runs them under qemu-arm.
# Exits 77 (skipped) when the cross compiler or qemu-user is missing.
#   scripts/armhf_codec.sh [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-armhf}
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
  command -v $tool >/dev/null || { echo "$tool is not installed: armhf run skipped"; exit 77; }
done
[ -f /usr/src/googletest/googletest/src/gtest-all.cc ] || { echo "GoogleTest sources missing: armhf run skipped"; exit 77; }
cmake -S "$root/tests/armhf" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" >/dev/null
cmake --build "$out" -j 4
for t in "$out"/*_test; do
  arm-linux-gnueabihf-readelf -h "$t" | grep -q 'Machine: *ARM$' || { echo "$t is not an ARM binary"; exit 1; }
  qemu-arm "$t" --gtest_brief=1
done
