#!/usr/bin/env bash
# scripts/demo.sh, sent two signals 0.3 s apart once it is up, ends through
# its teardown (with 130) and leaves nothing behind: no state directory, no
# namespace (nor its mount in /run/netns), no process in one or in the
# gateway's mount namespace. The teardown ignores the second whether it is a
# TERM to the script alone (kill <pid>) or a Ctrl-C, an INT to every program
# in the script's process group, the teardown's own among them. With its
# output gone (the reader of its pipe ended), a Ctrl-C or a hang-up ends it
# through its teardown all the same; sent nothing, it ends by itself (with 0)
# once the followers of its logs have died writing, through a teardown whose
# echoes fail, and a hang-up then (its terminal closed) does not cut that
# teardown short. The sandbox's down, sent two TERMs, two HUPs or two PIPEs
# part-way by a caller that does not ignore them, still removes everything.
# The sandbox's up, stopped the moment it has made a namespace, leaves
# nothing that its down does not remove; its down leaves no process that
# started in a namespace after it listed that namespace's processes.
#   demo_teardown_test.sh <gateway> <modbus simulator> <logger simulator>
set -euo pipefail
source=$(cd "$(dirname "$0")/../.." && pwd)
sandbox=$source/sandbox/sandbox.sh
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 77; }
[ $# -eq 3 ] || { echo "usage: $0 <gateway> <modbus simulator> <logger simulator>" >&2; exit 2; }
export VAZA_BINARY=$1 VAZA_MODBUS_SIM=$2 VAZA_LOGGER_SIM=$3

tmp=$(mktemp -d -t vaza-demo-teardown.XXXXXX)
# The process group started last, until its leader is reaped (its number is
# not another's before that).
group=""
end_group() {
  [ -n "$group" ] || return 0
  kill -KILL -- "-$group" 2>/dev/null || true
  wait "$group" 2>/dev/null || true
  group=""
}
# Runs on failure too: whatever a case left is removed here.
cleanup() {
  local dir
  end_group
  for dir in "$tmp"/*/vaza-demo.* "$tmp"/down* "$tmp"/records.*; do
    [ ! -d "$dir" ] || "$sandbox" down "$dir" >/dev/null 2>&1 || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

ended() { [ ! -e "/proc/$1" ] || [ "$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f1)" = Z ]; }

# until_true <seconds> <command...>
until_true() {
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# The state directory once the demo's gateway runs (the program, not the
# wrapper that starts it). The program is known by its file, not by its path:
# in a chroot, the kernel gives the path of a process in another mount
# namespace (the gateway's) as seen from outside the chroot.
gateway_file=$(stat -L -c '%d:%i' "$VAZA_BINARY")
demo_up() {
  local state pid _
  for state in "$1"/vaza-demo.*; do
    [ -f "$state/pids/gateway" ] || return 1
    read -r pid _ <"$state/pids/gateway" || return 1
    [ "$(stat -L -c '%d:%i' "/proc/$pid/exe" 2>/dev/null)" = "$gateway_file" ] || return 1
    echo "$state"
  done
}

# What a sandbox made, noted just before it is ended: its namespaces by
# inode (a process inside one outlives the name), the gateway's mount
# namespace (its mounts last as long as a process in it), its recorded
# processes, its id, and the time (a freed namespace's inode may come back
# with another test's namespace, whose processes all start later). A copy of its records
# lets the clean-up run down even when a teardown removed the state
# directory but not all it held.
inventory() {
  local state=$1 ns file pid started
  mkdir "$tmp/records.$2"
  cp -r "$state/env" "$state/namespaces" "$state/pids" "$tmp/records.$2/"
  inodes=() processes=() mounts=""
  while read -r ns; do inodes+=("$(stat -L -c %i "/run/netns/$ns")"); done <"$state/namespaces"
  for file in "$state"/pids/*; do
    read -r pid started <"$file"
    processes+=("$pid:$started:$(basename "$file")")
  done
  if [ -f "$state/pids/gateway" ]; then
    read -r pid _ <"$state/pids/gateway"
    mounts=$(stat -L -c %i "/proc/$pid/ns/mnt")
  fi
  id=$(. "$state/env"; echo "$SANDBOX_ID")
  noted=$(now)
}

# In clock ticks since boot, as a process's start time.
now() { awk -v hz="$(getconf CLK_TCK)" '{ printf "%d", $1 * hz }' /proc/uptime; }
start_time() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f20; }
command_of() { tr '\0' ' ' 2>/dev/null <"/proc/$1/cmdline" || true; }

# The processes of a session that started before its leader was reaped
# (after that, its number may be another session's).
session_members() {
  local pid started
  pgrep -s "$1" | while read -r pid; do
    started=$(start_time "$pid")
    [ -z "$started" ] || [ "$started" -gt "$reaped" ] || echo "$pid"
  done || true
}

# What is still there of the inventory, and of the session given, if any.
leftovers() {
  local session=$1 entry pid started name inode path ours
  if [ -n "$session" ]; then
    for pid in $(session_members "$session"); do echo "process in the demo session: $pid $(command_of "$pid")"; done
  fi
  ip netns list 2>/dev/null | grep "^$id-" | sed 's/^/namespace: /' || true
  grep -F " /run/netns/$id-" /proc/self/mountinfo | sed 's/^/mount: /' || true
  for entry in "${processes[@]}"; do
    IFS=: read -r pid started name <<<"$entry"
    [ "$(start_time "$pid")" != "$started" ] || echo "process: $name ($pid)"
  done
  stat -L -c '%i %n' /proc/[0-9]*/ns/net 2>/dev/null | while read -r inode path; do
    for ours in "${inodes[@]}"; do
      [ "$inode" = "$ours" ] || continue
      pid=${path#/proc/} pid=${pid%%/*} started=$(start_time "$pid")
      [ -z "$started" ] || [ "$started" -gt "$noted" ] ||
        echo "process in a namespace: $pid $(command_of "$pid")"
    done
  done || true
  [ -z "$mounts" ] || stat -L -c '%i %n' /proc/[0-9]*/ns/mnt 2>/dev/null | while read -r inode path; do
    [ "$inode" = "$mounts" ] || continue
    pid=${path#/proc/} pid=${pid%%/*} started=$(start_time "$pid")
    [ -z "$started" ] || [ "$started" -gt "$noted" ] ||
      echo "process in the gateway's mount namespace: $pid $(command_of "$pid")"
  done || true
}

nothing_runs() { [ -z "$(leftovers "$1")" ]; }
nothing_left() { nothing_runs "$1" && [ -z "$(ls -A "$dir")" ]; }

# start_demo <name> <output>: the demo, its standard output and error into
# <output>; sets demo and state once its gateway runs.
start_demo() {
  local name=$1 output=$2
  dir=$tmp/$name
  mkdir "$dir"
  end_group
  # A session of its own: the script leads its process group, as at a
  # terminal, and signals to that group reach nothing of the test's. INT, HUP
  # and PIPE as at a terminal too: a program started in the background would
  # ignore INT, and the test's own caller may ignore the others.
  TMPDIR=$dir env --default-signal=INT,HUP,PIPE setsid "$source/scripts/demo.sh" >"$output" 2>&1 </dev/null &
  demo=$!
  group=$demo
  local deadline=$((SECONDS + 60))
  until state=$(demo_up "$dir"); do
    if ended "$demo" || [ $SECONDS -ge $deadline ]; then
      fail "$name: the demo ended or was not up within 60 s:"; tail -n 30 "$dir.log" | sed 's/^/  /'; return 1
    fi
    sleep 0.1
  done
  [ "$(ps -o pgid= -p "$demo" | tr -d ' ')" = "$demo" ] || { fail "$name: the demo leads no process group"; return 1; }
}

# ends_clean <name> [<status>]: the demo ends through its teardown, with
# 130 after a signal, and leaves nothing of what it made.
ends_clean() {
  local name=$1 expected=${2:-130} rc=0 pid
  if ! until_true 60 ended "$demo"; then fail "$name: the demo still runs 60 s after the signals"; return; fi
  # Reaped at once, as by a shell (its followers end with it).
  wait "$demo" || rc=$?
  reaped=$(now) group=""
  [ $rc -eq "$expected" ] || fail "$name: the demo ended with $rc, not through its teardown ($expected)"
  if ! until_true 10 nothing_left "$demo"; then
    fail "$name: left behind after the signals:"
    { leftovers "$demo"; ls -A "$dir" | sed 's/^/in its TMPDIR: /'; } | sed 's/^/  /'
    tail -n 15 "$dir.log" | sed 's/^/  demo: /'
    for pid in $(session_members "$demo"); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
}

# demo_case <name> <signal> <script|group>: what is sent twice, and to whom.
demo_case() {
  local name=$1 signal=$2 to=$3
  start_demo "$name" "$tmp/$name.log" || return 0
  # A device slow to end (it ignores TERM) holds the teardown for 3 s, which
  # else may be over in less time than the gap, so that the second signal
  # comes during the teardown however busy the machine is.
  "$sandbox" spawn gw "$state" a-slow-device bash -c 'trap "" TERM; while :; do sleep 0.1; done'
  inventory "$state" "$name"
  local target=$demo
  [ "$to" = script ] || target=-$demo
  kill -"$signal" -- "$target"
  sleep 0.3
  if ! until_true 10 grep -q '^demo: tearing down' "$dir.log"; then
    fail "$name: no teardown 10 s after the first signal"; return
  fi
  if ended "$demo"; then fail "$name: the teardown was over before the second signal"; return; fi
  kill -"$signal" -- "$target"
  ends_clean "$name"
}

# The logs the demo follows grow, as the gateway, the cloud subscriber and
# the broker write them (the broker's line one that the demo shows).
grow_logs() {
  local log
  for log in gateway.log cloud-subscriber.log broker/mosquitto.log; do
    echo "New client connected: a line after the reader ended" 2>/dev/null >>"$state/$log" || true
  done
}
# Its followers, writing those lines into the pipe, die one after another;
# with none left, the demo ends by itself.
tearing_down() { grow_logs; ended "$demo" || pgrep -P "$demo" -f 'sandbox\.sh down' >/dev/null; }

# gone_case <name> <signal> [during]: the demo's output goes into a pipe whose
# reader ends once the demo is up (as `| tee` does on a Ctrl-C). The signal
# then reaches its process group, as from a terminal; or, with "during", the
# demo is left to end by itself (with 0), and the signal, if not "none",
# comes while it tears down.
gone_case() {
  local name=$1 signal=$2 when=${3:-} reader
  mkfifo "$tmp/$name.out"
  cat "$tmp/$name.out" >"$tmp/$name.log" &
  reader=$!
  if start_demo "$name" "$tmp/$name.out"; then
    # Holds the teardown for 3 s, as in demo_case.
    [ -z "$when" ] || "$sandbox" spawn gw "$state" a-slow-device bash -c 'trap "" TERM; while :; do sleep 0.1; done'
    inventory "$state" "$name"
    kill "$reader" 2>/dev/null || true
    wait "$reader" || true
    if [ -z "$when" ]; then
      kill -"$signal" -- "-$demo"
      ends_clean "$name"
    elif ! until_true 30 tearing_down; then
      fail "$name: the demo, its output gone, did not end by itself within 30 s"
    elif [ "$signal" != none ] && ended "$demo"; then
      fail "$name: the teardown was over before the signal"
    else
      [ "$signal" = none ] || kill -"$signal" -- "-$demo"
      ends_clean "$name" 0
    fi
  fi
  kill "$reader" 2>/dev/null || true
  wait "$reader" 2>/dev/null || true
}

demo_case kill TERM script
demo_case ctrl-c INT group
gone_case ctrl-c-reader-gone INT
gone_case hangup-output-gone HUP
gone_case reader-gone none during
gone_case hangup-while-ending HUP during

# down_case <signal>: the sandbox's down, run by a caller that does not
# ignore the signal: a process that ignores TERM keeps it busy for 3 s, and
# the signal reaches it and the programs it runs twice meanwhile: TERM as
# from kill, HUP as from a terminal that closes, PIPE as from a write to
# output that is gone.
down_case() {
  local signal=$1 rc=0
  dir=$tmp/down-$signal
  # Should this test be killed, the sandbox goes down all the same.
  "$sandbox" up "$dir" --owner $$ >/dev/null
  "$sandbox" spawn gw "$dir" stubborn bash -c 'trap "" TERM; while :; do sleep 0.1; done'
  inventory "$dir" "down-$signal"
  end_group
  env --default-signal="$signal" setsid "$sandbox" down "$dir" &
  down=$!
  group=$down
  sleep 0.3
  kill -"$signal" -- "-$down"
  sleep 0.3
  kill -"$signal" -- "-$down" 2>/dev/null || true
  wait "$down" || rc=$?
  group=""
  [ $rc -eq 0 ] || fail "down $signal: ended with $rc"
  if ! until_true 10 nothing_runs ""; then
    fail "down $signal: left behind after the signals:"; leftovers "" | sed 's/^/  /'
  fi
}

down_case TERM
down_case HUP
down_case PIPE

# Moments that a signal or a fork may fall into, made certain by an ip that
# runs the real one and then the commands given on standard input:
#   ip_then <dir> <<<'<commands>'
ip_then() {
  mkdir "$1"
  { printf '#!/usr/bin/env bash\nPATH=${PATH#*:} ip "$@" || exit\n'; cat; } >"$1/ip"
  chmod +x "$1/ip"
}

# The sandbox's down, with a process it has no record of (started through
# exec-gw) and another that starts in that namespace just after down has
# listed the namespace's processes (as if the first forked then): both end,
# and the namespace is not deleted under the second.
ip_then "$tmp/ip-late-process" <<'THEN'
[ "$1 $2" != "netns pids" ] || ! mkdir "$(dirname "$0")/done" 2>/dev/null ||
  PATH=${PATH#*:} ip netns exec "$3" setsid -f bash -c 'exec -a "$0" sleep 60' "$LATE_PROCESS" </dev/null &>/dev/null
THEN
dir=$tmp/down-late-process
"$sandbox" up "$dir" --owner $$ >/dev/null
"$sandbox" exec-gw "$dir" setsid -f sleep 60 </dev/null >/dev/null 2>&1
inventory "$dir" late-process
late=vaza-late-process-$id
LATE_PROCESS=$late PATH=$tmp/ip-late-process:$PATH "$sandbox" down "$dir"
[ -d "$tmp/ip-late-process/done" ] || fail "late process: down listed no namespace's processes"
if ! until_true 10 nothing_runs ""; then
  fail "late process: left behind after down:"; leftovers "" | sed 's/^/  /'
fi
# Started after the inventory, so known by its name alone.
if late_pids=$(pgrep -f "^$late "); then
  fail "late process: still runs after down"
  for pid in $late_pids; do kill -KILL "$pid" 2>/dev/null || true; done
fi

# The sandbox's up, stopped by a TERM the moment it has made its first
# namespace: down removes that namespace all the same.
ip_then "$tmp/ip-stopping-up" <<<'[ "$1 $2" != "netns add" ] || kill -TERM "$PPID"'
dir=$tmp/down-after-stopped-up
rc=0
{ PATH=$tmp/ip-stopping-up:$PATH "$sandbox" up "$dir" >/dev/null 2>&1; } 2>/dev/null || rc=$?
[ $rc -ne 0 ] || fail "stopped up: up was not stopped"
id=$(. "$dir/env"; echo "$SANDBOX_ID") inodes=() processes=() mounts="" noted=$(now)
"$sandbox" down "$dir"
if ! until_true 10 nothing_runs ""; then
  fail "stopped up: left behind after down:"; leftovers "" | sed 's/^/  /'
fi

[ $failures -eq 0 ] || exit 1
echo "all cases passed"
