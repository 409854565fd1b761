#!/usr/bin/env bash
# `cmake --install` lays the gateway out as on a board under a scratch root,
# given as DESTDIR or as the prefix: /home/pi/bin/vaza, the D-Bus policy in
# /etc/dbus-1/system.d/, the systemd unit in /etc/systemd/system/ and the
# neighbour-table settings in /etc/sysctl.d/, nothing else; systemd reads the
# unit without a complaint, and systemd-sysctl's search finds the settings,
# each a kernel setting that exists, the limits rising.
#   install_test.sh <build-dir> <source-dir>
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
sysctl_file=60-vaza-neighbours.conf

expect_board_tree() {
  local root=$1
  [ -x "$root/home/pi/bin/vaza" ] || fail "$root: /home/pi/bin/vaza missing or not executable"
  cmp -s "$build/vaza" "$root/home/pi/bin/vaza" || fail "$root: /home/pi/bin/vaza is not the build's"
  cmp -s "$source/packaging/org.tuko.service1.conf" "$root/etc/dbus-1/system.d/org.tuko.service1.conf" ||
    fail "$root: D-Bus policy missing or different"
  cmp -s "$source/packaging/vaza.service" "$root/etc/systemd/system/vaza.service" ||
    fail "$root: systemd unit missing or different"
  cmp -s "$source/packaging/$sysctl_file" "$root/etc/sysctl.d/$sysctl_file" ||
    fail "$root: sysctl settings missing or different"
  local files
  files=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
  [ "$files" = "./etc/dbus-1/system.d/org.tuko.service1.conf ./etc/sysctl.d/$sysctl_file ./etc/systemd/system/vaza.service ./home/pi/bin/vaza " ] ||
    fail "$root: unexpected files: $files"
}

DESTDIR="$scratch/destdir" cmake --install "$build" --prefix / >/dev/null
expect_board_tree "$scratch/destdir"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
expect_board_tree "$scratch/prefix"

# The unit names the board's binary, absent here: that is the one complaint
# allowed.
complaints=$(systemd-analyze verify "$scratch/prefix/etc/systemd/system/vaza.service" 2>&1 |
  grep -v 'Command /home/pi/bin/vaza is not executable' || true)
[ -z "$complaints" ] || fail "systemd-analyze: $complaints"

# systemd-sysctl reads the administrator's settings from /etc/sysctl.d/: its
# search, under the scratch root, finds the file.
found=$(systemd-analyze --root="$scratch/prefix" cat-config sysctl.d --no-pager 2>/dev/null || true)
grep -qx "# $scratch/prefix/etc/sysctl.d/$sysctl_file" <<<"$found" || fail "systemd-sysctl does not find $sysctl_file"
# Every setting names a kernel setting of this machine (a misspelt key is
# skipped at boot with a line in the journal and nothing else), the
# neighbour table's limits rise from the first to the third, and a site of
# 2,000 devices stays below the soft limit.
settings=$(grep -Ev '^[[:space:]]*([#;]|$)' "$source/packaging/$sysctl_file")
previous=0
for threshold in 1 2 3; do
  key=net.ipv4.neigh.default.gc_thresh$threshold
  value=$(sed -n "s/^$key = \([0-9]*\)$/\1/p" <<<"$settings")
  [ -n "$value" ] || fail "$sysctl_file: no $key"
  [ "$value" -gt "$previous" ] || fail "$sysctl_file: $key $value is not above $previous"
  previous=$value
done
[ "$(sed -n 's/^net.ipv4.neigh.default.gc_thresh2 = //p' <<<"$settings")" -gt 2000 ] ||
  fail "$sysctl_file: the soft limit leaves no room for 2,000 devices"
while read -r key _; do
  [ -e "/proc/sys/${key//.//}" ] || fail "$sysctl_file: no kernel setting $key"
done <<<"$settings"
