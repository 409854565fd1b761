#!/usr/bin/env bash
# Installs what is missing, builds with the sanitizers and runs every test,
# unit and end-to-end, in one ctest run. End-to-end tests create network
# namespaces, so this runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVAZA_SANITIZE=ON >/dev/null
cmake --build build-test
cd build-test
ctest --output-on-failure -j "$(nproc)" --timeout 900
