#!/usr/bin/env bash
# integration/ (the stack's porting hooks and callbacks) reaches application/
# only through three headers: application/logging.h, application/text/utf8.h
# and application/comm_config.h. The first two include nothing of the
# project, and the third includes no other application/ header, so that what
# integration/ sees of application/ stays that small.
# application/text/, the JSON and text toolkit that the settings, the field
# devices, the logger replies and integration/ all use, sits below every one
# of them: it includes no project header outside itself.
# Prints offenders and fails when any of these rules is broken.
#   scripts/check_integration_layering.sh [source-root]
set -euo pipefail
root=$(cd "${1:-$(dirname "$0")/..}" && pwd)
allowed=(application/logging.h application/text/utf8.h application/comm_config.h)
leaves=(application/logging.h application/text/utf8.h)

# Every include of a file as "path<TAB>line<TAB>included path", the included
# path as seen from the source root (the project's only include directory),
# or from the including file's own directory when it names a file there.
includes() {
  local file line target rel
  for file in "$@"; do
    rel=${file#"$root"/}
    while IFS= read -r line; do
      target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]([^>"]*)[>"].*/\1/' <<<"$line")
      if [ -f "$(dirname "$file")/$target" ]; then
        target=$(realpath -m --relative-to="$root" "$(dirname "$file")/$target")
      fi
      printf '%s\t%s\t%s\n' "$rel" "$line" "$target"
    done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*[<"]' "$file" || true)
  done
}

# A project header: written in quotes (the project's convention) or found
# under the source root.
bad_leaves=$(includes "${leaves[@]/#/$root/}" | while IFS=$'\t' read -r file line target; do
  if [[ $line =~ include[[:space:]]*\" ]] || [ -f "$root/$target" ]; then printf '%s: %s\n' "$file" "$line"; fi
done)

mapfile -t integration_files < <(find "$root/integration" -type f | sort)
integration_files+=("$root/application/comm_config.h")
bad_integration=$(includes "${integration_files[@]}" | while IFS=$'\t' read -r file line target; do
  [[ $target == application/* ]] || continue
  [[ " ${allowed[*]} " == *" $target "* ]] || printf '%s: %s\n' "$file" "$line"
done)

mapfile -t toolkit_files < <(find "$root/application/text" -type f | sort)
bad_toolkit=$(includes "${toolkit_files[@]}" | while IFS=$'\t' read -r file line target; do
  [[ $target == application/text/* ]] && continue
  if [[ $line =~ include[[:space:]]*\" ]] || [ -f "$root/$target" ]; then printf '%s: %s\n' "$file" "$line"; fi
done)

status=0
if [ -n "$bad_leaves" ]; then
  echo "these headers must include no project header:"; echo "$bad_leaves"; status=1
fi
if [ -n "$bad_integration" ]; then
  echo "integration/ (or application/comm_config.h) includes application/ headers other than ${allowed[*]}:"; echo "$bad_integration"; status=1
fi
if [ -n "$bad_toolkit" ]; then
  echo "application/text/ includes project headers outside itself:"; echo "$bad_toolkit"; status=1
fi
exit $status
