# shellcheck shell=bash
# Stall conditions for bench/bacnet_site.sh (sourced by it, not run alone).
#
#   stall  at 60 s after the gateway's start every device stops for 5 s
#          (SIGSTOP, then SIGCONT, of the site process); from 100 s every
#          datagram the site sends is held back 15 s for 30 s, as behind a
#          slow router: the site holds them itself (site.js --hold-ms, started
#          and ended by SIGUSR2), as this kernel has no netem qdisc; those
#          held at 130 s still go out at their time, the later ones at once.
#   load   from before the gateway's start to 150 s after it (through the first
#          renewal of the subscriptions, due at lifetime 120 less the margin),
#          the gateway and LOAD_PROCS [60] busy loops share one CPU (LOAD_CPU,
#          by default the last the harness may use), so that it gets about
#          1/61 of a core whenever it wants more; with LOAD_SITE=yes the site
#          shares that CPU too (other work slows every process of a machine);
#          with LOAD_QUOTA=P the gateway (and with LOAD_SITE=yes the site)
#          also runs in a cpu cgroup limited to P % of one core (cgroup v1
#          here: /sys/fs/cgroup/cpu); with LOAD_GATEWAY=no only the site is
#          put under the load; then they get back the harness's own
#          CPUs and cgroup, the loops end and the cgroup is removed. Each
#          loop also ends by itself once the harness has gone.
#   gateway-stop
#          at 200 s after its start the gateway stops (SIGSTOP) for 150 s,
#          so that the broker drops its idle session (1.5 x the 60 s
#          keep-alive), and runs on (SIGCONT) from 350 s; the resume's time
#          in ms goes to $state/resumed_ms, and the time the gateway ended
#          after it, if it did, to $state/ended_ms.
# Apart from the conditions, QUOTA=P runs the gateway in a cpu cgroup limited
# to P % of one core from its start to the end of the run.
#
# The caller sets: condition (none, stall, load or gateway-stop), state, SANDBOX, pid (the
# gateway's, for condition_start), and calls condition_prepare before the
# gateway starts, condition_launch to run the command that starts it,
# condition_start right after, and condition_cleanup on exit. What was
# done, with times, goes to $state/condition.log; condition_check fails the
# run when a step did not take place.

readonly STOP_AT_S=60 STOP_S=5 DELAY_AT_S=100 DELAY_S=30 DELAY_MS=15000 LOAD_S=150
readonly GATEWAY_STOP_AT_S=200 GATEWAY_STOP_S=150
condition_end_s() {  # when the condition has ended, in seconds from the gateway's start
  case $condition in
    stall) echo $((DELAY_AT_S + DELAY_S)) ;;
    load) echo $LOAD_S ;;
    gateway-stop) echo $((GATEWAY_STOP_AT_S + GATEWAY_STOP_S)) ;;
    *) echo 0 ;;
  esac
}

condition_note() { echo "$(date -u +%H:%M:%S.%3N) $*" >>"$state/condition.log"; echo "[$(date -u +%H:%M:%S)] $*" >&2; }

# ---- load ---------------------------------------------------------------------

hogs=() load_cpu="" own_mask="" cgroup="" own_cgroup="" cgroup_whole=no
condition_prepare() {
  : >"$state/condition.log"
  if [ -n "${QUOTA:-}" ]; then make_cgroup "$QUOTA"; cgroup_whole=yes; fi
  [ "$condition" = load ] || return 0
  own_mask=$(taskset -p $$ | sed 's/.*: //')
  # Other work on that CPU only adds to the load.
  load_cpu=${LOAD_CPU:-$(taskset -c -p $$ | sed 's/.*: //' | tr ',' '\n' | tail -1 | sed 's/.*-//')}
  [ "${LOAD_PROCS:-60}" -gt 0 ] || load_cpu=""
  local i
  for ((i = 0; i < ${LOAD_PROCS:-60}; ++i)); do
    # Each loop ends by itself once the harness is gone or the span is long
    # over, even if the harness was killed before its clean-up.
    taskset -c "$load_cpu" bash -c 'while kill -0 "$1" 2>/dev/null && ((SECONDS < $2)); do :; done' \
      busy-loop $$ $((LOAD_S + 120)) &
    hogs+=($!)
  done
  [ -z "$load_cpu" ] || condition_note "load: ${#hogs[@]} busy loops on CPU $load_cpu"
  if [ -n "$load_cpu" ] && [ "${LOAD_SITE:-no}" = yes ]; then
    taskset -a -p -c "$load_cpu" "$(site_pid)" >/dev/null
    condition_note "load: the site on CPU $(taskset -c -p "$(site_pid)" | sed 's/.*: //') too"
  fi
  [ -n "${LOAD_QUOTA:-}" ] || return 0
  make_cgroup "$LOAD_QUOTA"
  if [ "${LOAD_SITE:-no}" = yes ]; then
    echo "$(site_pid)" >"$cgroup/cgroup.procs"
    condition_note "load: the site in the cgroup too"
  fi
}

# make_cgroup <percent of one core>: a cpu cgroup (v1 here; /sys/fs/cgroup/cpu)
# of its own for the gateway.
make_cgroup() {
  own_cgroup=/sys/fs/cgroup/cpu$(awk -F: '$2 == "cpu" || $2 ~ /(^|,)cpu(,|$)/ { print $3; exit }' /proc/$$/cgroup)
  own_cgroup=${own_cgroup%/}
  cgroup=$own_cgroup/vaza-site-bench-$$
  mkdir "$cgroup"
  echo $(($1 * 1000)) >"$cgroup/cpu.cfs_quota_us"
  echo 100000 >"$cgroup/cpu.cfs_period_us"
  condition_note "cgroup $cgroup, quota $(cat "$cgroup/cpu.cfs_quota_us") us a $(cat "$cgroup/cpu.cfs_period_us") us"
}

release_cgroup() {
  [ -n "$cgroup" ] && [ -d "$cgroup" ] || return 0
  local p
  while read -r p; do echo "$p" >"$own_cgroup/cgroup.procs" 2>/dev/null || true; done <"$cgroup/cgroup.procs"
  rmdir "$cgroup" 2>/dev/null || true
}

# How often the quota held the gateway back, while its cgroup stands.
quota_report() {
  [ -n "$cgroup" ] && [ -f "$cgroup/cpu.stat" ] || return 0
  awk '{ v[$1] = $2 } END { printf "quota: throttled in %d of %d periods of 100 ms, %.1f s in all\n",
    v["nr_throttled"], v["nr_periods"], v["throttled_time"] / 1e9 }' "$cgroup/cpu.stat"
}

site_pid() { local p; read -r p _ <"$state/pids/site"; echo "$p"; }

# condition_launch cmd...: runs cmd (which starts the gateway) under the load,
# so that every thread of the gateway is under it from its start.
condition_launch() {
  local into="" pin=""
  if [ "$condition" = load ] && [ "${LOAD_GATEWAY:-yes}" = yes ]; then into=$cgroup pin=$load_cpu; fi
  [ $cgroup_whole = no ] || into=$cgroup
  (
    [ -z "$into" ] || echo "$BASHPID" >"$into/cgroup.procs"
    [ -z "$pin" ] || exec taskset -c "$pin" "$@"
    exec "$@"
  )
}

end_load() {
  if [ ${#hogs[@]} -gt 0 ]; then
    kill "${hogs[@]}" 2>/dev/null || true
    wait "${hogs[@]}" 2>/dev/null || true  # only where they are children
    hogs=()
  fi
  if [ -n "$load_cpu" ]; then
    # Every thread, including those started pinned.
    [ -z "${pid:-}" ] || taskset -a -p "$own_mask" "$pid" >/dev/null 2>&1 || true
    [ "${LOAD_SITE:-no}" != yes ] || taskset -a -p "$own_mask" "$(site_pid)" >/dev/null 2>&1 || true
  fi
  [ $cgroup_whole = yes ] || release_cgroup
}

# ---- stall --------------------------------------------------------------------

# toggle_hold <site pid> <n>: flips the site's hold and waits for its n-th
# "hold" line, so that the step is known to have taken place.
toggle_hold() {
  kill -USR2 "$1"
  local deadline=$((SECONDS + 5))
  until [ "$(grep -c '"event":"hold"' "$state/site.log")" -ge "$2" ]; do
    [ $SECONDS -lt $deadline ] || { condition_note "stall: the site did not answer SIGUSR2"; return 1; }
    sleep 0.05
  done
  condition_note "stall: $(grep '"event":"hold"' "$state/site.log" | tail -1)"
}

wait_held_sent() {
  local deadline=$((SECONDS + DELAY_MS / 1000 + 10))
  until grep -q '"event":"held-sent"' "$state/site.log"; do
    [ $SECONDS -lt $deadline ] || { condition_note "stall: held datagrams not all sent"; return 1; }
    sleep 0.2
  done
  condition_note "stall: $(grep '"event":"held-sent"' "$state/site.log" | tail -1)"
}

# ---- the timeline ---------------------------------------------------------------

timeline_pid=""
started_ms=""
sleeper=""
sleep_until() {  # sleep_until <seconds after the gateway's start>
  local ms=$((started_ms + $1 * 1000 - $(date +%s%3N)))
  [ $ms -gt 0 ] || return 0
  # In the background, so that TERM ends the timeline at once.
  sleep "$((ms / 1000)).$(printf %03d $((ms % 1000)))" &
  sleeper=$!
  wait "$sleeper" || true
}

# Runs in a subshell of its own; the busy loops are the parent's children, so
# it ends them without waiting for them.
timeline() {
  trap '[ -z "$sleeper" ] || kill "$sleeper" 2>/dev/null; exit 0' TERM
  local site_pid
  read -r site_pid _ <"$state/pids/site"
  case $condition in
    stall)
      sleep_until $STOP_AT_S
      kill -STOP "$site_pid" && condition_note "stall: site stopped"
      sleep_until $((STOP_AT_S + STOP_S))
      kill -CONT "$site_pid" && condition_note "stall: site continued"
      sleep_until $DELAY_AT_S
      toggle_hold "$site_pid" 1
      sleep_until $((DELAY_AT_S + DELAY_S))
      toggle_hold "$site_pid" 2
      wait_held_sent
      ;;
    gateway-stop)
      sleep_until $GATEWAY_STOP_AT_S
      kill -STOP "$pid" && condition_note "gateway-stop: gateway stopped"
      sleep_until $((GATEWAY_STOP_AT_S + GATEWAY_STOP_S))
      kill -CONT "$pid" && date +%s%3N >"$state/resumed_ms" && condition_note "gateway-stop: gateway continued"
      # When it ends (a sanitizer's abort), to the second.
      while [ -d "/proc/$pid" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" 2>/dev/null | cut -d' ' -f1)" != Z ]; do
        sleep_until $((($(date +%s%3N) - started_ms) / 1000 + 1))
      done
      date +%s%3N >"$state/ended_ms"
      condition_note "gateway-stop: the gateway ended"
      ;;
    load)
      sleep_until $LOAD_S
      end_load
      condition_note "load: ended, gateway on CPUs $(taskset -c -p "$pid" | sed 's/.*: //'), cpu cgroup $(awk -F: '$2 ~ /(^|,)cpu(,|$)/ { print $3 }' "/proc/$pid/cgroup")"
      ;;
  esac
}

condition_start() {
  started_ms=$(date +%s%3N)
  [ "$condition" = load ] &&
    condition_note "load: gateway $pid on CPUs $(taskset -c -p "$pid" | sed 's/.*: //'), cpu cgroup $(awk -F: '$2 ~ /(^|,)cpu(,|$)/ { print $3 }' "/proc/$pid/cgroup")"
  [ "$condition" != none ] || return 0
  timeline &
  timeline_pid=$!
}

condition_check() {
  local expected
  case $condition in
    stall) expected='"event":"held-sent"' ;;
    load) expected='load: ended' ;;
    gateway-stop) expected='gateway-stop: gateway continued' ;;
    *) return 0 ;;
  esac
  grep -q "$expected" "$state/condition.log" || { echo "the condition did not run to its end (see condition.log)" >&2; return 1; }
}

condition_cleanup() {
  if [ -n "$timeline_pid" ]; then
    kill "$timeline_pid" 2>/dev/null || true
    wait "$timeline_pid" 2>/dev/null || true
  fi
  end_load
  release_cgroup
  if [ "$condition" = stall ] && [ -f "$state/pids/site" ]; then
    local site_pid
    read -r site_pid _ <"$state/pids/site"
    kill -CONT "$site_pid" 2>/dev/null || true
  fi
  # A stopped gateway would not take the TERM that ends it.
  [ "$condition" != gateway-stop ] || [ -z "${pid:-}" ] || kill -CONT "$pid" 2>/dev/null || true
}
