#!/usr/bin/env bash
# Runs scripts/format_check.sh in a small repository whose committed file is
# not laid out as .clang-format says: only the lines a change touches are
# judged, against HEAD or against the commit a branch started from.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
command -v git-clang-format >/dev/null || { echo "clang-format is not installed"; exit 77; }
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

cd "$tmp"
git init -q -b main .
git config user.email test@example.invalid
git config user.name test
mkdir scripts
cp "$top/scripts/format_check.sh" scripts/
cp "$top/.clang-format" .
printf 'int  untouched( int a ){return a;}\n\nint kept(int b) { return b; }\n' >code.cpp
git add -A
git commit -q -m start

# expect <exit status> <what it shows> [base]: the check's status, and with
# status 1 that the diff names code.cpp.
expect() {
  local out rc=0
  out=$(scripts/format_check.sh ${3:+"$3"} 2>&1) || rc=$?
  if [ $rc -ne "$1" ] || { [ "$1" -eq 1 ] && ! grep -q '^+++ b/code.cpp' <<<"$out"; }; then
    echo "FAIL: $2: exit $rc (expected $1): $out"
    failures=$((failures + 1))
  fi
}

expect 0 "nothing changed, an untouched line laid out otherwise"
printf 'int added(int c) { return c; }\n' >>code.cpp
expect 0 "a well laid out line added beside an untouched one"
printf 'int  badly( int d ){return d;}\n' >>code.cpp
expect 1 "a line added against the style"
git stash -q
printf 'int  added( int c ){return c;}\n' >>new.cpp
git add -N new.cpp
sed -i 's/^/ /' new.cpp
out=$(scripts/format_check.sh 2>&1) && rc=0 || rc=$?
[ $rc -eq 1 ] && grep -q '^+++ b/new.cpp' <<<"$out" || { echo "FAIL: a new file is not checked: $out"; failures=$((failures + 1)); }
rm new.cpp
git reset -q
git checkout -q -b topic
printf 'int  committed( int e ){return e;}\n' >>code.cpp
git commit -q -am "on the branch"
expect 0 "a committed line, nothing changed since HEAD"
expect 1 "a committed line against the style, since main" main
expect 2 "a base that names no commit" nosuch

[ $failures -eq 0 ] && echo "format_check: all cases pass"
exit $((failures > 0))
