#!/usr/bin/env bash
# Runs scripts/check_integration_layering.sh over small source trees: a tree
# that keeps the rules passes, and each way of breaking them is reported with
# the offending file.
set -euo pipefail
check=$(cd "$(dirname "$0")/../.." && pwd)/scripts/check_integration_layering.sh
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0

# A tree that keeps the rules, with one file then replaced by the case's text.
tree() {
  rm -rf "$tmp/src"
  mkdir -p "$tmp/src/application/device" "$tmp/src/application/text" "$tmp/src/application/cloud" "$tmp/src/integration" \
    "$tmp/src/bacnet/stack"
  printf '#pragma once\n#include <string>\n#include <mutex>\n' >"$tmp/src/application/logging.h"
  printf '#pragma once\n#include <string_view>\n' >"$tmp/src/application/text/utf8.h"
  printf '#pragma once\n#include <map>\n' >"$tmp/src/application/comm_config.h"
  : >"$tmp/src/application/main_loop.h"
  : >"$tmp/src/application/text/json_text.h"
  : >"$tmp/src/application/device/settings_document.h"
  : >"$tmp/src/application/cloud/cloud_startup.h"
  : >"$tmp/src/bacnet/stack/core.h"
  : >"$tmp/src/version.h"
  printf '#include "application/logging.h"\n#include "application/text/utf8.h"\n#include "application/comm_config.h"\n#include "bacnet/stack/core.h"\n#include <vector>\n' \
    >"$tmp/src/integration/device_info.cpp"
}

# expect <pass|fail> <file> <its text> <what it shows>
expect() {
  tree
  mkdir -p "$(dirname "$tmp/src/$2")"
  printf '%b' "$3" >"$tmp/src/$2"
  local out rc=0
  out=$("$check" "$tmp/src" 2>&1) || rc=$?
  if [ "$1" = pass ] && [ $rc -ne 0 ]; then
    echo "FAIL: $4: reported $out"; failures=$((failures + 1))
  elif [ "$1" = fail ] && { [ $rc -eq 0 ] || ! grep -qF "$2:" <<<"$out"; }; then
    echo "FAIL: $4: not reported (exit $rc) $out"; failures=$((failures + 1))
  fi
}

expect pass integration/who_has.cpp '#include "application/comm_config.h"\n// #include "application/main_loop.h"\n' \
  'the three headers, and an include in a comment'
expect pass application/logging.h '#pragma once\n#include <sys/stat.h>\n' 'a leaf with a system header'
expect fail integration/who_has.cpp '#include "application/main_loop.h"\n' 'another application header'
expect fail integration/who_has.cpp '  #  include <application/cloud/cloud_startup.h>\n' \
  'a header of a subsystem folder, in angle brackets and spaced'
expect fail integration/hooks/wake.h '#include "../../application/main_loop.h"\n' 'a relative path from a subfolder'
expect fail application/logging.h '#pragma once\n#include "bacnet/stack/core.h"\n' 'a leaf including the stack'
expect fail application/text/utf8.h '#pragma once\n#include <version.h>\n' \
  'a leaf including a project header in angle brackets'
expect fail application/text/utf8.h '#pragma once\n#include "json_text.h"\n' \
  'a leaf including a header of its own folder'
expect pass application/comm_config.h '#pragma once\n#include "application/logging.h"\n' \
  'the third header including a leaf'
expect fail application/comm_config.h '#pragma once\n#include "application/device/vaza_config.h"\n' \
  'the third header pulling in more of application/'
expect pass application/text/json_text_prefix.h \
  '#pragma once\n#include "application/text/json_text.h"\n#include "json_text.h"\n#include <nlohmann/json.hpp>\n' \
  'the toolkit including itself, by either path, and a library'
expect fail application/text/json_text.cpp '#include "application/device/settings_document.h"\n' \
  'the toolkit including the settings above it'
expect fail application/text/fixed_text.h '#pragma once\n#include "application/logging.h"\n' \
  'the toolkit including the core of application/'
expect fail application/text/json_text.cpp '#include "../device/settings_document.h"\n' \
  'the toolkit reaching up by a relative path'
expect fail application/text/utf8.cpp '#include <bacnet/stack/core.h>\n' \
  'the toolkit including the stack in angle brackets'

[ $failures -eq 0 ] || exit 1
echo "all cases passed"
