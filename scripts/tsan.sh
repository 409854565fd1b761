#!/usr/bin/env bash
# Builds everything with ThreadSanitizer in build-tsan and runs the tests
# under it, all but the end-to-end ones (the gateway in the sandbox) and the
# board's build: a data race in a test fails it. Known races inside
# third-party libraries are suppressed in scripts/tsan.supp.
#   scripts/tsan.sh            (VAZA_TSAN_JOBS=N to use fewer cores)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
jobs=${VAZA_TSAN_JOBS:-$(nproc)}
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAZA_TSAN=ON "${launcher[@]}" >/dev/null
cmake --build build-tsan -j "$jobs"
cd build-tsan
export TSAN_OPTIONS="suppressions=$PWD/../scripts/tsan.supp second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
ctest --output-on-failure -j "$jobs" -LE 'e2e|armhf' --timeout 900
