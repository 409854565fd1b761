#!/usr/bin/env bash
# `cmake --install` lays the gateway out as on a board under a scratch root,
# given as DESTDIR or as the prefix: /home/pi/bin/vaza, the D-Bus policy in
# /etc/dbus-1/system.d/ and the systemd unit in /etc/systemd/system/, nothing
# else; and systemd reads the unit without a complaint.
#   install_test.sh <build-dir> <source-dir>
set -euo pipefail
build=$1 source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

expect_board_tree() {
  local root=$1
  [ -x "$root/home/pi/bin/vaza" ] || fail "$root: /home/pi/bin/vaza missing or not executable"
  cmp -s "$build/vaza" "$root/home/pi/bin/vaza" || fail "$root: /home/pi/bin/vaza is not the build's"
  cmp -s "$source/packaging/org.tuko.service1.conf" "$root/etc/dbus-1/system.d/org.tuko.service1.conf" ||
    fail "$root: D-Bus policy missing or different"
  cmp -s "$source/packaging/vaza.service" "$root/etc/systemd/system/vaza.service" ||
    fail "$root: systemd unit missing or different"
  local files
  files=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
  [ "$files" = "./etc/dbus-1/system.d/org.tuko.service1.conf ./etc/systemd/system/vaza.service ./home/pi/bin/vaza " ] ||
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
