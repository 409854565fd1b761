#!/usr/bin/env bash
# What one sync of the MQTT store's file system writes, counted on a file
# system of its own: a 256 MiB ext4 image on a loop device (default mount
# options, as on the board's root file system), mounted in a private mount
# namespace, so that the counts hold only this file system's writes. Each
# round writes what the gateway writes between two fetch-position writes:
# FILES message files of BYTES octets (the MQTT library's store: open, write,
# close), then the sync (`sync -f`, which is syncfs), then the position file
# as writeJSON writes it (temporary file, fsync, rename). The loop device's
# write requests and sectors before and after the sync give what the sync
# itself sends to the medium; those before and after the whole round, what
# the round sends. With SYNC_COST_NO_SYNC=1 the sync is left out (the old
# code), so that the round's counts show what the sync adds.
#   bench/sync_cost.sh [files per round (1)] [bytes per file (3000)] [rounds (200)]
# Root only; removes its image, mount and loop device at the end.
set -euo pipefail
files=${1:-1}
bytes=${2:-3000}
rounds=${3:-200}

if [ "${SYNC_COST_INSIDE:-}" != 1 ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  SYNC_COST_INSIDE=1 SYNC_COST_WORK=$work unshare -m --propagation private "$0" "$files" "$bytes" "$rounds"
  exit
fi

work=$SYNC_COST_WORK
truncate -s 256M "$work/image"
mkfs.ext4 -q -F "$work/image"
loop=$(losetup -f --show "$work/image")
cleanup() {
  umount "$work/mnt" 2>/dev/null || true
  losetup -d "$loop" 2>/dev/null || true
}
trap cleanup EXIT
mkdir -p "$work/mnt"
mount "$loop" "$work/mnt"
store=$work/mnt/bin/store
settings=$work/mnt/settings
mkdir -p "$store" "$settings"
echo '{}' >"$settings/wlDeviceRecords.json"
stat_of() { cat "/sys/block/$(basename "$loop")/stat"; }
payload=$(head -c "$bytes" /dev/zero | tr '\0' 'x')
sync -f "$store"

requests=0
sectors=0
sync_ns=0
round_requests=0
round_sectors=0
round_ns=0
message=0
# Fields 5 and 7 (1-based) of the device's stat: write requests and sectors written.
for ((round = 0; round < rounds; ++round)); do
  read -r -a first < <(stat_of)
  round_start=$(date +%s%N)
  for ((i = 0; i < files; ++i)); do
    message=$((message + 1))
    printf '%s' "$payload" >"$store/c-$message.msg"
  done
  if [ "${SYNC_COST_NO_SYNC:-}" != 1 ]; then
    read -r -a before < <(stat_of)
    start=$(date +%s%N)
    sync -f "$store"
    end=$(date +%s%N)
    read -r -a after < <(stat_of)
    requests=$((requests + after[4] - before[4]))
    sectors=$((sectors + after[6] - before[6]))
    sync_ns=$((sync_ns + end - start))
  fi
  printf '{"LOG-1":{"last_period":1,"last_record":%d}}\n' "$round" >"$settings/.wlDeviceRecords.json.tmp"
  sync "$settings/.wlDeviceRecords.json.tmp"
  mv "$settings/.wlDeviceRecords.json.tmp" "$settings/wlDeviceRecords.json"
  round_end=$(date +%s%N)
  read -r -a last < <(stat_of)
  round_requests=$((round_requests + last[4] - first[4]))
  round_sectors=$((round_sectors + last[6] - first[6]))
  round_ns=$((round_ns + round_end - round_start))
done

awk -v r="$rounds" -v q="$requests" -v s="$sectors" -v ns="$sync_ns" -v f="$files" -v b="$bytes" \
  -v rq="$round_requests" -v rs="$round_sectors" -v rns="$round_ns" -v off="${SYNC_COST_NO_SYNC:-0}" 'BEGIN {
  printf "%d rounds of %d file(s) of %d octets%s:\n", r, f, b, off == 1 ? ", no sync" : ""
  if (off != 1)
    printf "  the sync: %.1f write requests, %.1f KiB, %.2f ms here\n", q / r, s / 2 / r, ns / r / 1e6
  printf "  the round: %.1f write requests, %.1f KiB, %.2f ms here\n", rq / r, rs / 2 / r, rns / r / 1e6
}'
