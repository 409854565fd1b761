#!/usr/bin/env bash
# The libFuzzer target of the stack's receive path, from the BACnet/IP
# datagram through the network layer to the application layer and the
# gateway's result callbacks, run for a bounded time (scripts/fuzz_target.sh)
# over the stack's library and the JSON and text toolkit's. integration/ is
# part of the gateway's library, whose other parts the target leaves out:
# its files are named here. Exits 77 (skipped) without clang.
#   scripts/fuzz_receive.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz_target.sh" receive_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/bacnet/stack/receive_fuzz_seeds" \
  bacnet_stack vaza_text \
  "$root"/integration/stack_callbacks.cpp "$root"/integration/stack_forwarders.cpp \
  "$root"/integration/whois_responses.cpp "$root"/integration/duplicate_devices.cpp \
  "$root"/integration/stack_results.cpp "$root"/integration/request_owners.cpp \
  "$root"/integration/device_silence.cpp "$root"/integration/address_text.cpp \
  "$root"/integration/stack_value_conversion.cpp "$root"/integration/stack_text.cpp \
  "$root"/tests/bacnet/stack/fuzz/receive_fuzz.cpp
