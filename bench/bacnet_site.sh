#!/usr/bin/env bash
# The gateway polling a simulated BACnet site, measured (opt-in, outside CI;
# needs root for the sandbox's namespaces):
#
#   bench/bacnet_site.sh [--devices N] [--per-address K] [--minutes M] [--warmup S]
#                        [--binary PATH] [--burst] [--log-level LEVEL] [--quota Q] [--keep]
#                        [--stall | --load [--load-procs P] [--load-cpu C]
#                                          [--load-site | --load-site-only] [--load-quota Q]
#                         | --gateway-stop]
#
# N devices (tests/bacnet_peer/site.js, one process, one address each in one
# sandbox LAN host, or K an address on ports 47808 and up; at most 251 x K) of
# 20 objects each, every value changing every
# 10 s; the gateway (PATH, by default build-release/vaza) polls with
# "pollrate" 10 and every other device is "isCovEnabled" with "lifetime" 120.
# After S seconds of warm-up [60] it measures for M minutes [4]:
#   - the share of the values that reached the cloud broker within two poll
#     periods (20 s) of their change, and the latencies of those that did;
#   - the gateway's CPU (utime + stime over the window, % of one core), its
#     memory (VmRSS at both ends, VmHWM) and its wake-ups a second (voluntary
#     and involuntary context switches: of the main thread, and of all threads
#     alive at both ends);
#   - the most frequent lines of its log, digits folded.
# --burst makes all devices change at the same moment (by default the site
# spreads their changes over the period); --log-level sets the gateway's
# "log_level" [warning; notice with --gateway-stop]; --quota holds the
# gateway to Q % of one core for the whole run (a cpu cgroup), as a board's
# slower core would, and prints how often the quota throttled it; --keep
# keeps the state directory (the site's record in site.log, what the broker
# received in cloud.log).
# --stall and --load put the site or the gateway through a stall
# (bench/bacnet_site_conditions.sh says what and when; --load-procs sets the
# number of busy loops [60], --load-cpu their CPU, --load-site puts the site
# under the load too, --load-site-only the site alone, --load-quota limits
# the gateway to Q % of one core);
# the warm-up is then 30 s and the window 6 min
# unless given, so that it holds the stall and the minutes after, and the
# script also prints the share of the values from the stall's end on, how
# long after it the last value was missed, and the log lines that tell of it.
# --gateway-stop stops the gateway itself (SIGSTOP) 200 s after its start for
# 150 s, so that the broker drops its idle session, and lets it run on; the
# warm-up is then 30 s and the window 9 min (to 220 s after the resume)
# unless given. From the resume on the script then prints when the first
# payload reached the broker and how many did in each 10 s, the share of the
# values set after the resume that reached the broker by the end of the
# window however late and the values missed in each 10 s
# (bench/bacnet_site_resume.js), the broker's connections of the gateway
# and their ends, the gateway's "MQTT connected" and "connection lost" lines,
# a sanitizer's report, and with the MQTT library's trace on
# (MQTT_C_CLIENT_TRACE=mqtt_trace.txt MQTT_C_CLIENT_TRACE_LEVEL=PROTOCOL,
# which the sandbox passes on) the publishes whose write failed; a gateway
# that ends after the resume (a sanitizer's abort) ends the window there. Run
# it with a Release build, an ASan build (--binary build-test/vaza) and
# --quota 10.
# The 1-minute load average is sampled every minute.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SANDBOX=$ROOT/sandbox/sandbox.sh
SITE=$ROOT/tests/bacnet_peer/site.js
CHECK=$ROOT/bench/bacnet_site_check.js
LOGCHECK=$ROOT/bench/bacnet_site_log.js
RESUME=$ROOT/bench/bacnet_site_resume.js
# shellcheck source=bench/bacnet_site_conditions.sh
. "$ROOT/bench/bacnet_site_conditions.sh"

devices=250 per_address=1 minutes="" warmup="" binary=$ROOT/build-release/vaza burst=() level="" keep=no condition=none
while [ $# -gt 0 ]; do
  case $1 in
    --devices) devices=$2; shift ;;
    --per-address) per_address=$2; shift ;;
    --quota) QUOTA=$2; shift ;;
    --minutes) minutes=$2; shift ;;
    --warmup) warmup=$2; shift ;;
    --binary) binary=$2; shift ;;
    --burst) burst=(--burst) ;;
    --log-level) level=$2; shift ;;
    --keep) keep=yes ;;
    --stall) condition=stall ;;
    --load) condition=load ;;
    --load-procs) LOAD_PROCS=$2; shift ;;
    --load-cpu) LOAD_CPU=$2; shift ;;
    --load-site) LOAD_SITE=yes ;;
    --load-site-only) LOAD_SITE=yes LOAD_GATEWAY=no ;;
    --load-quota) LOAD_QUOTA=$2; shift ;;
    --gateway-stop) condition=gateway-stop ;;
    *) sed -n '2,/^set -euo/p' "$0" | sed '$d' >&2; exit 2 ;;
  esac
  shift
done
[ -z "${QUOTA:-}" ] || [ -z "${LOAD_QUOTA:-}" ] || { echo "--quota and --load-quota exclude each other" >&2; exit 1; }
case $condition in
  none) : "${minutes:=4}" "${warmup:=60}" ;;
  gateway-stop) : "${minutes:=9}" "${warmup:=30}" "${level:=notice}" ;;
  *) : "${minutes:=6}" "${warmup:=30}" ;;
esac
: "${level:=warning}"
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)" >&2; exit 1; }
[ -x "$binary" ] || { echo "no gateway binary $binary (build-release: see bench/README.md)" >&2; exit 1; }
[ "$per_address" -ge 1 ] || { echo "--per-address must be at least 1" >&2; exit 1; }
[ "$devices" -ge 1 ] && [ "$devices" -le $((251 * per_address)) ] ||
  { echo "--devices must be 1 to $((251 * per_address))" >&2; exit 1; }

readonly FIRST=3 POLL_S=10 WINDOW_MS=20000
state=$(mktemp -d /tmp/vaza-site-bench.XXXXXX)
paused=""
cleanup() {
  [ -z "$paused" ] || kill "$paused" 2>/dev/null || true
  condition_cleanup
  "$SANDBOX" down "$state" >/dev/null 2>&1 || true
  if [ $keep = yes ]; then echo "state kept in $state"; else rm -rf "$state"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
# In the background, so that a signal is taken at once.
pause() { sleep "$1" & paused=$!; wait $paused; paused=""; }
loadavg() { cut -d' ' -f1 /proc/loadavg; }
now_ms() { date +%s%3N; }
log() { echo "[$(date -u +%H:%M:%S)] $*" >&2; }

wait_for_line() {  # wait_for_line <seconds> <file> <regex>
  local deadline=$((SECONDS + $1))
  until grep -q -- "$3" "$2" 2>/dev/null; do
    [ $SECONDS -lt $deadline ] || { echo "timed out waiting for $3 in $2" >&2; return 1; }
    sleep 0.1
  done
}

log "sandbox, broker, site of $devices devices, $per_address an address"
"$SANDBOX" up "$state" --owner $$ >/dev/null
"$SANDBOX" broker "$state"
"$SANDBOX" lan-host "$state" site "198.51.100.$FIRST"
for ((i = 1; i < (devices + per_address - 1) / per_address; ++i)); do echo "address add 198.51.100.$((FIRST + i))/24 brd + dev eth0"; done \
  >"$state/addresses"
"$SANDBOX" exec-host "$state" site ip -batch "$state/addresses"

node "$SITE" --count "$devices" --first-address "198.51.100.$FIRST" --per-address "$per_address" --entries >"$state/entries.json"
node -e '
  const fs = require("fs");
  const [entries, level, out] = process.argv.slice(1);
  const config = { tukoconfig: {
    name: "Site benchmark gateway", deviceinstance: 389001, location: "Sandbox", description: "Simulated site",
    pollrate: 10, lifetime: 120, database_revision: 1, apdutimeout: 3000, apduretries: 3, udpport: 47808,
    forcepush: 60, cloudinstance: "ssl://203.0.113.2:8883", log_level: level, bbmdttl: 60, bbmdaddress: "0.0.0.0",
    gatewayDevice: { token: "site-token", telemetrytopic: "v1/devices/me/telemetry",
                     attributetopic: "v1/devices/me/attributes" },
    bacnetDevices: JSON.parse(fs.readFileSync(entries, "utf8")), mqttDevices: [] } };
  fs.writeFileSync(out, JSON.stringify(config, null, 1));
' "$state/entries.json" "$level" "$state/settings/tuko.json"

"$SANDBOX" spawn host:site "$state" site node "$SITE" --count "$devices" --first-address "198.51.100.$FIRST" \
  --per-address "$per_address" --change-ms $((POLL_S * 1000)) --hold-ms $DELAY_MS ${burst[@]+"${burst[@]}"}
wait_for_line 30 "$state/site.log" '"listening"'
"$SANDBOX" spawn cloud "$state" cloud mosquitto_sub -h 127.0.0.1 -p 1883 -V 5 -q 1 -i site-bench \
  -t v1/devices/me/telemetry -F '%U\t%p'
wait_for_line 10 "$state/broker/mosquitto.log" 'Sending SUBACK to site-bench$'

condition_prepare
log "gateway $binary"
started=$(now_ms) loads=$(loadavg)
condition_launch "$SANDBOX" gateway "$state" "$binary"
read -r pid _ <"$state/pids/gateway"
condition_start
ticks=$(getconf CLK_TCK)

cpu_ticks() { sed 's/.*) //' "/proc/$pid/stat" | awk '{ print $12 + $13 }'; }
status_kib() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$pid/status"; }
switches() { awk '/^(non)?voluntary_ctxt_switches:/ { n += $2 } END { print n + 0 }' "$@" 2>/dev/null || true; }
main_switches() { switches "/proc/$pid/status"; }
# Per thread, so that a thread's count is only taken when it lives at both ends.
thread_switches() {
  local t
  for t in /proc/"$pid"/task/*; do echo "${t##*/} $(switches "$t/status")"; done | sort
}
alive() { [ -d "/proc/$pid" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" | cut -d' ' -f1)" != Z ]; }

# resume_report <to-ms>: the cloud link from the resume of --gateway-stop on.
resume_report() {
  [ $condition = gateway-stop ] || return 0
  [ -f "$state/resumed_ms" ] || { echo "the gateway was not resumed" >&2; return 1; }
  # The library's trace (MQTT_C_CLIENT_TRACE, a file name relative to the
  # gateway's working directory), its older part first.
  local traces=() t
  if [ -n "${MQTT_C_CLIENT_TRACE:-}" ]; then
    for t in "$state/work/$MQTT_C_CLIENT_TRACE".0 "$state/work/$MQTT_C_CLIENT_TRACE"; do [ ! -f "$t" ] || traces+=("$t"); done
  fi
  node -e '
    const r = JSON.parse(process.argv[1]);
    const list = (a) => (a.length ? a.join(", ") : "none");
    console.log(`from the resume on: first payload at the broker ${r.firstAfterResumeS === null ? "never" : `+${r.firstAfterResumeS} s`}; payloads per 10 s: ${r.payloadsBy10s.join(" ")}`);
    console.log(`values set after the resume (to 20 s before the end) that reached the broker by the end: ${(100 * r.share).toFixed(2)} % (${r.arrived} of ${r.values}); missed per 10 s: ${r.missedBy10s.join(" ") || "none"}`);
    console.log(`broker: connections of the gateway at ${list(r.brokerConnections.map((s) => `+${s} s`))}; ends: ${list(r.brokerEnds.map((e) => `+${e}`))}`);
    console.log(`gateway: "MQTT connected" at ${list(r.gatewayConnected.map((s) => `+${s} s`))}; "connection lost" at ${list(r.gatewayLost.map((e) => `+${e} s`))}`);
    if (r.sanitizer.length) console.log(`sanitizer report:\n  ${r.sanitizer.join("\n  ")}`);
    if (process.argv[2] === "traced") console.log(`publishes whose write failed (the MQTT library trace): ${list(r.failedPublishWrites)}`);
  ' "$(node "$RESUME" "$state/site.log" "$state/cloud.log" "$state/broker/mosquitto.log" "$state/gateway.log" \
      site-token "$(cat "$state/resumed_ms")" "$1" ${traces[@]+"${traces[@]}"})" "${traces[*]:+traced}"
}

pause "$warmup"
alive || { echo "the gateway ended during the warm-up:" >&2; tail -20 "$state/gateway.log" >&2; exit 1; }
t0=$(now_ms) cpu0=$(cpu_ticks) main0=$(main_switches) rss0=$(status_kib VmRSS)
thread_switches >"$state/threads0"
log "measuring for $minutes min from $(date -u +%H:%M:%S)"
ended=""
for ((m = 1; m <= minutes; ++m)); do
  pause 60
  if ! alive; then
    echo "the gateway ended after $m min of measuring:" >&2
    tail -20 "$state/gateway.log" >&2
    [ $condition = gateway-stop ] || exit 1
    ended=$(cat "$state/ended_ms" 2>/dev/null || now_ms)
    break
  fi
  loads+=" $(loadavg)"
  log "minute $m: VmRSS $(status_kib VmRSS) KiB, threads $(ls "/proc/$pid/task" | wc -l), load $(loadavg)"
done
pause 1  # the subscriber's last lines
if [ -n "$ended" ]; then
  resume_report "$ended"
  exit 1
fi
t1=$(now_ms) cpu1=$(cpu_ticks) main1=$(main_switches) rss1=$(status_kib VmRSS) hwm=$(status_kib VmHWM)
threads=$(ls "/proc/$pid/task" | wc -l)
thread_switches >"$state/threads1"

seconds=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.3f", (b - a) / 1000 }')
after=()
[ $condition = none ] || after=($((started + $(condition_end_s) * 1000)))
[ ! -f "$state/resumed_ms" ] || after=("$(cat "$state/resumed_ms")")
result=$(node "$CHECK" "$state/site.log" "$state/cloud.log" "$state/settings/tuko.json" "$t0" "$t1" $WINDOW_MS \
  ${after[@]+"${after[@]}"})
logs=$(node "$LOGCHECK" "$state/gateway.log" "$started" "$t0" "$t1")
all_switches=$(join "$state/threads0" "$state/threads1" | awk '{ n += $3 - $2 } END { print n + 0 }')

echo "== $devices devices ($per_address an address) x 20 objects${QUOTA:+, the gateway held to $QUOTA % of one core}, pollrate $POLL_S, half on COV, ${burst:+burst }changes every ${POLL_S} s; $minutes min after ${warmup} s warm-up${after:+; $condition, ended $(condition_end_s) s after the gateway started}"
node -e '
  const r = JSON.parse(process.argv[1]);
  const [seconds, ticks, cpu0, cpu1, main0, main1, all, rss0, rss1, hwm, threads] = process.argv.slice(2).map(Number);
  const pct = (a, b) => (b ? (100 * a / b).toFixed(2) : "-");
  console.log(`values within 20 s: ${pct(r.arrived, r.changes)} % (${r.arrived} of ${r.changes}; COV devices ${pct(r.cov.arrived, r.cov.changes)} %, polled ${pct(r.polled.arrived, r.polled.changes)} %)`);
  console.log(`latency of those (ms): p50 ${r.latencyMs.p50}, p90 ${r.latencyMs.p90}, p99 ${r.latencyMs.p99}, max ${r.latencyMs.max}`);
  console.log(`values of polled devices that no poll read (polls on either side of them): ${r.unread} of the ${r.changes - r.arrived} missed`);
  console.log(`devices missing values: ${r.devicesMissing}; worst: ${r.worstDevices.map((d) => `${d.serial}${d.cov ? "(cov)" : ""} ${d.missed}`).join(", ") || "none"}`);
  console.log(`published values the object never held: ${r.neverHeld} ${JSON.stringify(r.neverHeldExamples.slice(0, 3))}`);
  console.log(`telemetry payloads (whole run): ${r.payloads}`);
  console.log(`CPU: ${(100 * (cpu1 - cpu0) / ticks / seconds).toFixed(2)} % of one core`);
  console.log(`memory: VmRSS ${rss0} -> ${rss1} KiB, VmHWM ${hwm} KiB; threads ${threads}`);
  console.log(`wake-ups/s: main thread ${((main1 - main0) / seconds).toFixed(1)}, all threads alive at both ends ${(all / seconds).toFixed(1)}`);
' "$result" "$seconds" "$ticks" "$cpu0" "$cpu1" "$main0" "$main1" "$all_switches" "$rss0" "$rss1" "$hwm" "$threads"
node -e '
  const fs = require("fs");
  const [r, l, sitePath, t0, t1, loads] = [JSON.parse(process.argv[1]), JSON.parse(process.argv[2]), ...process.argv.slice(3)];
  const pct = (a, b) => (b ? (100 * a / b).toFixed(2) : "-");
  if (r.after) {
    const a = r.after;
    console.log(`values within 20 s from the end of the condition on: ${pct(a.arrived, a.changes)} % (${a.arrived} of ${a.changes}; COV devices ${pct(a.cov.arrived, a.cov.changes)} %, polled ${pct(a.polled.arrived, a.polled.changes)} %)`);
    console.log(`every value flowing again (last 10 s in which two or more devices missed values): ${(r.recoveredMs / 1000).toFixed(1)} s after the end; last value missed: made ${(r.lastMissMs / 1000).toFixed(1)} s after it`);
    const d = r.devicesAfter;
    console.log(`devices missing values after the end: ${d.length}${d.length ? `; worst: ${d.slice(0, 5).map((x) => `${x.serial} ${x.missed}`).join(", ")}` : ""}; missed per 30 s of the window: ${r.missedBy30s.join(" ")}`);
  }
  console.log(`"invoke id exhausted": ${l.run.invokeIdExhausted} lines (${l.window.invokeIdExhausted} in the window); "APDU timeout": ${l.run.apduTimeout} (${l.window.apduTimeout}); error lines ${l.run.error} (${l.window.error}), ${l.errorsPerMinute} a minute in the window; by minute from the start: ${l.errorsByMinuteFromStart.join(" ")}`);
  const subs = fs.readFileSync(sitePath, "utf8").split("\n").filter((x) => x.includes("\"stats\"")).map((x) => JSON.parse(x))
    .filter((x) => x.ms >= Number(t0) && x.ms <= Number(t1)).map((x) => x.subscriptions);
  if (subs.length) console.log(`subscriptions the site held in the window: ${Math.min(...subs)} to ${Math.max(...subs)}`);
  console.log(`load average (1 min) at the start and each minute: ${loads}`);
' "$result" "$logs" "$state/site.log" "$t0" "$t1" "$loads"
echo "site: $(grep '"stats"' "$state/site.log" | tail -1)"
quota_report
echo "gateway log, most frequent lines (digits folded):"
grep -v -e '^Payload Data' -e '^$' "$state/gateway.log" | sed -E 's/^[0-9]{4}-[A-Za-z]{3}-[0-9T:]+ //; s/[0-9]+/N/g' |
  sort | uniq -c | sort -rn | head -15
resume_report "$t1"
condition_check
