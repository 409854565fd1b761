#!/usr/bin/env bash
# The libFuzzer target of the stack's receive path, from the BACnet/IP
# datagram through the network layer to the application layer and the
# gateway's result callbacks, run for a bounded time (scripts/fuzz_target.sh).
# Exits 77 (skipped) without clang.
#   scripts/fuzz_receive.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz_target.sh" receive_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/bacnet/stack/receive_fuzz_seeds" \
  "$root"/bacnet/stack/*.cpp \
  "$root"/integration/stack_callbacks.cpp "$root"/integration/stack_forwarders.cpp \
  "$root"/integration/whois_responses.cpp "$root"/integration/duplicate_devices.cpp \
  "$root"/integration/stack_results.cpp "$root"/integration/request_owners.cpp \
  "$root"/integration/device_silence.cpp "$root"/integration/address_text.cpp \
  "$root"/integration/stack_value_conversion.cpp \
  "$root"/integration/stack_text.cpp "$root"/application/text/utf8.cpp \
  "$root"/tests/bacnet/stack/fuzz/receive_fuzz.cpp
