#!/usr/bin/env bash
# The linker's side of the stack's layering: every symbol that
# libbacnet_stack.a needs from outside itself is a porting hook, an fra...
# callback or part of the C and C++ runtime (the sanitizers' included), so the
# stack cannot call into the application behind the callback contract.
# Prints the offenders.
#   scripts/check_stack_symbols.sh <libbacnet_stack.a>
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "no archive $lib"; exit 1; }

defined=$(nm --defined-only -g "$lib" 2>/dev/null | awk 'NF >= 3 {print $3}' | sort -u)
needed=$(nm -u "$lib" 2>/dev/null | awk 'NF >= 2 {print $2}' | sort -u)
external=$(comm -23 <(echo "$needed") <(echo "$defined"))

runtime=$(
  for l in libc.so.6 libm.so.6 libstdc++.so libgcc_s.so.1; do
    path=$(g++ -print-file-name="$l")
    [ -e "$path" ] || path=$(ldconfig -p | awk -v n="$l" '$1 == n {print $NF; exit}')
    [ -n "$path" ] && [ -e "$path" ] && nm -D --defined-only "$(readlink -f "$path")" | awk '{print $3}' | sed 's/@.*//'
  done | sort -u
)

contract='^(fra[A-Z][A-Za-z]*|fru(Malloc|Free|Log|LogLevel|WorkLock|WorkUnlock)|clearLock|captureLock|releaseLock)$'
toolchain='^(__asan_|__ubsan_|__tsan_|__sanitizer_|__lsan_|_GLOBAL_OFFSET_TABLE_$|__dso_handle$|__gxx_personality_v0$|_Unwind_Resume$|__stack_chk_fail$)'
bad=$(comm -23 <(echo "$external") <(echo "$runtime") | grep -Ev "$contract" | grep -Ev "$toolchain" || true)
if [ -n "$bad" ]; then
  echo "libbacnet_stack.a needs symbols outside the porting hooks, the callbacks and the runtime:"
  echo "$bad" | c++filt
  exit 1
fi
echo "libbacnet_stack.a needs only the porting hooks, the callbacks and the runtime ($(echo "$external" | grep -Ec "$contract") contract symbols)"
