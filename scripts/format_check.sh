#!/usr/bin/env bash
# Checks that the C++ lines a change touches follow .clang-format; lines it
# does not touch are left as they are, so no change reformats the files it
# passes through.
#
#   scripts/format_check.sh          # before a commit: what differs from HEAD,
#                                    # staged or not
#   scripts/format_check.sh main     # a branch: everything since main
#
# Prints the changes clang-format would make and exits 1 when there are any;
# `git clang-format <base>` makes them. A new file is checked once git knows
# it (`git add`, or `git add -N` to leave it unstaged).
set -euo pipefail
cd "$(dirname "$0")/.."
base=${1:-HEAD}

if ! command -v git-clang-format >/dev/null || ! command -v clang-format >/dev/null; then
  echo "format_check: clang-format is not installed (Debian package clang-format; scripts/setup.sh installs it)" >&2
  exit 2
fi
if ! git rev-parse --verify --quiet "$base^{commit}" >/dev/null; then
  echo "format_check: no commit named '$base'" >&2
  exit 2
fi

untracked=$(git ls-files --others --exclude-standard -- '*.cpp' '*.h')
if [ -n "$untracked" ]; then
  echo "format_check: not checked, unknown to git:" >&2
  sed 's/^/  /' <<<"$untracked" >&2
fi

# git clang-format prints the changes it would make (nothing with --quiet
# when there are none); its exit status does not tell (clang 14).
from=$(git merge-base "$base" HEAD)
out=$(git clang-format --quiet --diff --extensions cpp,h "$from") || exit 2
[ -z "$out" ] && exit 0
printf '%s\n' "$out"
fix=$base
[ "$(git rev-parse "$base^{commit}")" = "$from" ] || fix=$from
echo "format_check: these changed lines do not follow .clang-format; 'git clang-format $fix' fixes them" >&2
exit 1
