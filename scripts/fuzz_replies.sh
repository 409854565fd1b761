#!/usr/bin/env bash
# The libFuzzer target of the receiving of logger replies (JsonTextPrefix and
# ReplyAssembler against the JSON library), run for a bounded time
# (scripts/fuzz_target.sh) over the JSON and text toolkit's library. Exits 77
# (skipped) without clang.
#   scripts/fuzz_replies.sh [seconds] [build-dir]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec "$root/scripts/fuzz_target.sh" reply_fuzz "${1:-30}" "${2:-$root/build-fuzz}" \
  "$root/tests/application/wireless/reply_fuzz_seeds" \
  vaza_text "$root"/application/wireless/logger_reply.cpp "$root"/tests/application/wireless/fuzz/reply_fuzz.cpp
