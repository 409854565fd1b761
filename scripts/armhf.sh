#!/usr/bin/env bash
# Cross-builds the whole gateway and every test for 32-bit ARM, as on the
# board, with Debian's armhf packages (cmake/armhf-toolchain.cmake), and runs
# the unit tests (ctest label "unit") under qemu-arm. The end-to-end tests
# (label "e2e": the gateway in the sandbox's namespaces) and the checks that
# are scripts over host tools (fuzzers, layering, symbols) stay with the host
# build. Warnings are errors here, so that 32-bit ones are not missed.
# Without the toolchain or the armhf packages it exits 77 (skipped), or 1
# in CI, where scripts/setup.sh has installed them.
#   scripts/armhf.sh [build-dir]     (VAZA_ARMHF_JOBS: parallel jobs, default nproc)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/build-armhf}
jobs=${VAZA_ARMHF_JOBS:-$(nproc)}

missing() {
  echo "$1: armhf run skipped (scripts/setup.sh installs it)"
  if [ -n "${CI:-}" ]; then exit 1; fi
  exit 77
}
for tool in arm-linux-gnueabihf-g++ qemu-arm; do
  command -v $tool >/dev/null || missing "$tool is not installed"
done
[ -f /usr/lib/arm-linux-gnueabihf/cmake/PahoMqttCpp/PahoMqttCppConfig.cmake ] ||
  missing "the armhf -dev packages are not installed"

cmake -S "$root" -B "$out" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf-toolchain.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
if ! cmake --build "$out" -j "$jobs" >"$out/build.log" 2>&1; then
  grep -E -A12 'error|FAILED' "$out/build.log" | head -200
  echo "armhf build failed: $out/build.log"
  exit 1
fi
arm-linux-gnueabihf-readelf -h "$out/vaza" | grep -q 'Machine: *ARM$' || { echo "$out/vaza is not an ARM binary"; exit 1; }
# Under qemu-user the kernel takes the tests for 64-bit processes and gives
# ext4 directory offsets too large for the 32-bit readdir of the armhf C
# library (and of the MQTT library's file store), which then fails with
# EOVERFLOW; a real board's kernel knows 32-bit processes. tmpfs has small
# offsets, so the tests' directories go there.
TMPDIR=$(mktemp -d /dev/shm/vaza-armhf-XXXXXX)
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
ctest --test-dir "$out" -L unit -j "$jobs" --output-on-failure --timeout 600
