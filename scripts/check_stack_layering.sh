#!/usr/bin/env bash
# The BACnet stack includes nothing outside bacnet/stack/ but the C and C++
# standard libraries and the platform's system headers. Prints offenders.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bad=$(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$root"/bacnet/stack/*.h "$root"/bacnet/stack/*.cpp \
      | grep -v '#[[:space:]]*include[[:space:]]*"bacnet/stack/' || true)
if [ -n "$bad" ]; then
  echo "bacnet/stack includes files outside itself:"; echo "$bad"; exit 1
fi
