#!/usr/bin/env bash
# Every test that ctest lists in the build directory is named as gtest names
# it (Suite.Name, a typed suite's Suite/<index>, a parameterized case's
# Prefix/Suite.Name/<index or name>) or is a check of one word: no
# parameter printed into a name ("# GetParam() = ...", or the dump of a
# struct with heap addresses in it, which changes with every build). The
# gtest cases are listed once their programs are built (the build discovers
# them); one not built yet is listed as <program>_NOT_BUILT, and that fails
# the check too, so that it cannot pass on a list without them.
#   ctest_names_test.sh <ctest> <build-dir>
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 <ctest> <build-dir>" >&2; exit 2; }
listed=$("$1" --test-dir "$2" -N | sed -n 's/^ *Test *#[0-9]*: //p')
word='[A-Za-z0-9_]+'
gtest="^($word/)?$word(/[0-9]+)?\.$word(/$word)?\$"

bad=$(grep -Ev "^$word\$|$gtest" <<<"$listed" || true)
unbuilt=$(grep -E '_NOT_BUILT$' <<<"$listed" || true)
failed=0
if [ -n "$unbuilt" ]; then
  echo "test programs not built, their cases unlisted (build every target first):"
  sed 's/^/  /' <<<"$unbuilt"
  failed=1
fi
if [ -n "$bad" ]; then
  echo "names that are not gtest's or a check's:"
  sed 's/^/  /' <<<"$bad"
  failed=1
fi
if ! grep -Eq "$gtest" <<<"$listed"; then
  echo "no gtest case listed in $2"
  failed=1
fi
[ $failed -eq 0 ] || exit 1
echo "$(wc -l <<<"$listed") names, $(grep -Ec "\.$word/$word\$" <<<"$listed") of them parameterized cases"
