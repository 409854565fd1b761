#!/usr/bin/env bash
# Runs the unmodified gateway in throw-away network and mount namespaces, with
# a private system bus and a TLS cloud broker, and removes all of it again.
#
#   sandbox.sh up <dir> [--no-address] [--owner <pid>]
#                                        namespaces and links; state goes in <dir>;
#                                        with --owner, a watcher runs down once
#                                        that process has ended (a crashed test)
#   sandbox.sh address <dir>             gives eth0 its address (after --no-address)
#   sandbox.sh dbus <dir>                private system bus; address in <dir>/env
#   sandbox.sh broker <dir>              cloud broker, TLS on 203.0.113.2:8883
#   sandbox.sh local-broker <dir>        the gateway's own broker, TLS on 127.0.0.1:50000
#   sandbox.sh gateway <dir> [binary] [--bin-size <size>]
#                                        runs vaza (default: $VAZA_BINARY); with
#                                        --bin-size, its /home/pi/bin is a tmpfs of
#                                        that size (e.g. 8m) of its own, reached
#                                        from outside as /proc/<pid>/root/home/pi/bin
#   sandbox.sh lan-host <dir> <host> <address>   a LAN host of its own (namespace
#                                        <id>-h-<host>) on the LAN bridge
#   sandbox.sh remote-host <dir> <host> <address>   a host on the routed subnet
#                                        192.0.2.0/24 behind the router
#   sandbox.sh spawn <gw|lan|cloud|host:<host>> <dir> <name> cmd...   background
#                                        process, output in <dir>/<name>.log
#   sandbox.sh stop <dir> <name>         ends one spawned process (TERM, then KILL)
#   sandbox.sh exec-gw|exec-lan|exec-cloud <dir> cmd...   runs cmd in that namespace
#   sandbox.sh exec-host <dir> <host> cmd...   runs cmd in a LAN or remote host
#   sandbox.sh busctl <dir> args...      busctl on the private bus
#   sandbox.sh down <dir>                ends every process, deletes every
#                                        namespace; safe to repeat
#
# Layout: the gateway's namespace has eth0 (198.51.100.1/24) to the LAN
# namespace and cloud0 (203.0.113.1/24) to the cloud namespace (gw0,
# 203.0.113.2/24). In the LAN namespace lan0 is a bridge (198.51.100.2/24;
# field devices may add addresses there) that the gateway's eth0 and every LAN
# host are ports of, so that each LAN host, a namespace with its own eth0 and
# address, hears the gateway's broadcasts on the same UDP port as the others
# (BACnet devices). The first remote host brings up a router namespace
# (198.51.100.254 on the LAN bridge, 192.0.2.1/24 on a second bridge) and a
# routed subnet 192.0.2.0/24 behind it; the gateway and the LAN hosts route to
# it through 198.51.100.254. In
# <dir>: settings/ is the gateway's /home/pi/settings, bin/ its /home/pi/bin,
# work/ its working directory (so work/vaza_log.txt), gateway.log its standard
# output and error, broker/mosquitto.log the cloud broker's log, which shows
# every client connection with its source address and port. Test tools reach
# the cloud broker without TLS on 127.0.0.1:1883 inside the cloud namespace,
# and the local broker on 127.0.0.1:50001 inside the gateway's namespace.
# Needs root. Every name is unique to the run, nothing is created in the
# host's network namespace and no traffic leaves these namespaces.
set -euo pipefail

SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")

die() { echo "sandbox: $*" >&2; exit 1; }

# ---- state ------------------------------------------------------------------

load() {
  STATE=$(cd "$1" && pwd) || die "no state directory $1"
  [ -f "$STATE/env" ] || die "$STATE is not a sandbox (run up first)"
  # shellcheck disable=SC1091
  . "$STATE/env"
}

# Records a started process with its start time, so that down never kills an
# unrelated process that later got the same pid.
record_pid() {
  local name=$1 pid=$2
  echo "$pid $(start_time "$pid")" >"$STATE/pids/$name"
}

# Field 22 of /proc/<pid>/stat; the command name before it is in parentheses
# and may hold blanks, so fields are counted after the last ")".
stat_field() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | cut -d' ' -f"$(($2 - 2))" || true; }
start_time() { stat_field "$1" 22; }

# A zombie counts as ended: its parent, not we, has yet to reap it.
alive_as_recorded() {
  local pid=$1 started=$2
  [ -n "$started" ] && [ "$(start_time "$pid")" = "$started" ] && [ "$(stat_field "$pid" 3)" != Z ]
}

wait_for() {  # wait_for <seconds> <command...>
  local deadline=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.05
  done
}

ns_of() {
  case $1 in
    gw) echo "$NS_GW" ;; lan) echo "$NS_LAN" ;; cloud) echo "$NS_CLOUD" ;;
    host:*) echo "$SANDBOX_ID-h-${1#host:}" ;;
    *) die "unknown namespace $1 (gw, lan, cloud or host:<name>)" ;;
  esac
}

# ---- up / down --------------------------------------------------------------

# Recorded before it is made, so that down finds it however early up or its
# caller is stopped. A name refused (taken since it was looked for, by
# another sandbox) is not ours to delete, and its record goes again; one
# whose making was cut short by a signal may be half made, and stays.
new_namespace() {
  local rc=0
  echo "$1" >>"$STATE/namespaces"
  ip netns add "$1" || rc=$?
  [ $rc -ne 0 ] || return 0
  [ $rc -gt 128 ] || sed -i '$d' "$STATE/namespaces"
  die "cannot make namespace $1"
}

cmd_up() {
  local dir=$1 address=yes owner=""
  shift
  while [ $# -gt 0 ]; do
    case $1 in
      --no-address) address=no ;;
      --owner) owner=$2; shift ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  [ "$(id -u)" -eq 0 ] || die "needs root"
  local owner_started=""
  if [ -n "$owner" ]; then
    owner_started=$(start_time "$owner")
    [ -n "$owner_started" ] || die "no process $owner"
  fi
  mkdir -p "$dir"
  STATE=$(cd "$dir" && pwd)
  [ ! -f "$STATE/env" ] || die "$STATE is already a sandbox"
  mkdir -p "$STATE/pids" "$STATE/settings" "$STATE/bin" "$STATE/work"
  : >"$STATE/namespaces"

  local id
  while :; do
    id="vz$(od -An -N3 -tx1 /dev/urandom | tr -d ' \n')"
    [ ! -e "/run/netns/$id-gw" ] && [ ! -e "/run/netns/$id-lan" ] && [ ! -e "/run/netns/$id-cloud" ] && break
  done
  cat >"$STATE/env" <<VARS
SANDBOX_ID=$id
NS_GW=$id-gw
NS_LAN=$id-lan
NS_CLOUD=$id-cloud
DBUS_ADDRESS=unix:path=$STATE/dbus/system_bus_socket
VARS
  . "$STATE/env"
  # Everything after this point is undone by down when a step fails.
  trap '[ $? -eq 0 ] || cmd_down "$STATE" >/dev/null 2>&1' EXIT

  local ns
  for ns in "$NS_GW" "$NS_LAN" "$NS_CLOUD"; do
    new_namespace "$ns"
    ip -n "$ns" link set lo up
  done
  # Both ends are created inside the namespaces: the host never sees an eth0
  # of ours.
  ip -n "$NS_GW" link add eth0 type veth peer name gwport netns "$NS_LAN"
  ip -n "$NS_GW" link add cloud0 type veth peer name gw0 netns "$NS_CLOUD"
  ip -n "$NS_LAN" link add lan0 type bridge
  ip -n "$NS_LAN" link set gwport master lan0
  ip -n "$NS_LAN" link set gwport up
  ip -n "$NS_LAN" addr add 198.51.100.2/24 brd + dev lan0
  ip -n "$NS_GW" addr add 203.0.113.1/24 brd + dev cloud0
  ip -n "$NS_CLOUD" addr add 203.0.113.2/24 brd + dev gw0
  ip -n "$NS_GW" link set eth0 up
  ip -n "$NS_GW" link set cloud0 up
  ip -n "$NS_LAN" link set lan0 up
  ip -n "$NS_CLOUD" link set gw0 up
  [ $address = no ] || cmd_address "$STATE"
  if [ -n "$owner" ]; then
    setsid "$BASH" "$SCRIPT" watch "$STATE" "$owner" "$owner_started" >/dev/null 2>&1 </dev/null &
    record_pid watch $!
  fi
  trap - EXIT
  echo "$SANDBOX_ID"
}

# ---- BACnet hosts ---------------------------------------------------------------

# new_host <ns> <bridge ns> <bridge> <port name> <address/len>: a namespace
# whose eth0 is a port of the bridge.
new_host() {
  local ns=$1 bns=$2 bridge=$3 port=$4 address=$5
  [ ! -e "/run/netns/$ns" ] || die "host $ns exists"
  new_namespace "$ns"
  ip -n "$ns" link set lo up
  ip -n "$ns" link add eth0 type veth peer name "$port" netns "$bns"
  ip -n "$bns" link set "$port" master "$bridge"
  ip -n "$bns" link set "$port" up
  ip -n "$ns" addr add "$address" brd + dev eth0
  ip -n "$ns" link set eth0 up
}

host_name_ok() { [[ $1 =~ ^[a-z0-9]{1,10}$ ]] || die "host names are 1 to 10 of a-z0-9 ($1)"; }

cmd_lan_host() {
  load "$1"; local host=$2 address=$3
  host_name_ok "$host"
  new_host "$SANDBOX_ID-h-$host" "$NS_LAN" lan0 "h-$host" "$address/24"
  ip -n "$SANDBOX_ID-h-$host" route add 192.0.2.0/24 via 198.51.100.254
}

# The router and its subnet, once.
ensure_router() {
  local rtr=$SANDBOX_ID-rtr
  [ ! -e "/run/netns/$rtr" ] || return 0
  new_host "$rtr" "$NS_LAN" lan0 rtrport 198.51.100.254/24
  ip -n "$rtr" link add sub0 type bridge
  ip -n "$rtr" addr add 192.0.2.1/24 brd + dev sub0
  ip -n "$rtr" link set sub0 up
  ip netns exec "$rtr" sysctl -qw net.ipv4.ip_forward=1
  ip -n "$NS_GW" route add 192.0.2.0/24 via 198.51.100.254
}

cmd_remote_host() {
  load "$1"; local host=$2 address=$3
  host_name_ok "$host"
  ensure_router
  new_host "$SANDBOX_ID-h-$host" "$SANDBOX_ID-rtr" sub0 "h-$host" "$address/24"
  ip -n "$SANDBOX_ID-h-$host" route add default via 192.0.2.1
}

cmd_address() {
  [ -n "${NS_GW:-}" ] || load "$1"
  ip -n "$NS_GW" addr add 198.51.100.1/24 brd + dev eth0
}

stop_recorded() {  # stop_recorded <pidfile>: TERM, up to 3 s, then KILL
  local file=$1 pid started
  read -r pid started <"$file" || true
  if [ -n "${pid:-}" ] && alive_as_recorded "$pid" "${started:-}"; then
    kill -TERM "$pid" 2>/dev/null || true
    if ! wait_for 3 eval "! alive_as_recorded $pid ${started:-x}"; then
      kill -KILL "$pid" 2>/dev/null || true
      wait_for 2 eval "! alive_as_recorded $pid ${started:-x}" || true
    fi
  fi
  rm -f "$file"
}

# Kills the namespace's processes until none is left: one forked after a
# listing is in the next. Bounded, for a process that no KILL ends (stuck in
# the kernel): the namespace then outlives its name, and that is said.
empty_namespace() {
  local ns=$1 pids pid round
  for ((round = 1; round <= 100; round++)); do
    pids=$(ip netns pids "$ns" 2>/dev/null) && [ -n "$pids" ] || return 0
    for pid in $pids; do kill -KILL "$pid" 2>/dev/null || true; done
    sleep 0.05
  done
  echo "sandbox: processes left in namespace $ns after $round rounds of KILL: $pids" >&2 || true
}

# Runs to its end, whatever signal reaches it or its caller meanwhile (a
# second Ctrl-C at a terminal, a terminal closed) and whether or not its
# output can still be written: half done, it would leave processes and
# namespaces that nobody removes. What it starts inherits the ignoring.
cmd_down() {
  local dir=$1
  trap '' INT TERM HUP PIPE
  [ -f "$dir/env" ] || return 0
  STATE=$(cd "$dir" && pwd)
  . "$STATE/env"
  local file pid
  for file in "$STATE"/pids/*; do
    [ -f "$file" ] || continue
    read -r pid _ <"$file" || true
    # The watcher runs down itself; it ends when down is done.
    if [ "${pid:-}" = "$$" ]; then rm -f "$file"; else stop_recorded "$file"; fi
  done
  # Anything still inside our namespaces was started by this sandbox (by a
  # test through exec-*, say); a namespace with processes left would outlive
  # its deletion.
  local ns
  if [ -f "$STATE/namespaces" ]; then
    while read -r ns; do
      [ -n "$ns" ] || continue
      if [ -e "/run/netns/$ns" ]; then
        empty_namespace "$ns"
        ip netns del "$ns" 2>/dev/null || true
      fi
    done <"$STATE/namespaces"
    : >"$STATE/namespaces"
  fi
}

# Runs down once the owner (pid and start time) has ended without doing so.
cmd_watch() {
  local dir=$1 owner=$2 started=$3
  local sleeper
  # Ended by down with TERM: take the pending sleep along.
  trap 'kill "$sleeper" 2>/dev/null; exit 0' TERM
  while alive_as_recorded "$owner" "$started"; do
    sleep 1 &
    sleeper=$!
    wait "$sleeper" || true
  done
  trap - TERM
  cmd_down "$dir"
}

# ---- D-Bus ------------------------------------------------------------------

cmd_dbus() {
  load "$1"
  mkdir -p "$STATE/dbus"
  sed "s|@SOCKET_PATH@|$STATE/dbus/system_bus_socket|" "$(dirname "$SCRIPT")/system_bus.conf.in" \
    >"$STATE/dbus/system.conf"
  spawn_in "$NS_GW" dbus dbus-daemon --nofork --nopidfile --config-file="$STATE/dbus/system.conf"
  wait_for 10 test -S "$STATE/dbus/system_bus_socket" || die "dbus-daemon did not start (see $STATE/dbus.log)"
}

cmd_busctl() {
  load "$1"; shift
  exec busctl --address="$DBUS_ADDRESS" "$@"
}

# ---- certificates and brokers -------------------------------------------------

# One CA per sandbox; server certificates carry the broker's IP address.
make_ca() {
  local pki=$STATE/pki
  [ -f "$pki/ca.crt" ] && return 0
  mkdir -p "$pki"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj "/CN=vaza sandbox CA $SANDBOX_ID" -keyout "$pki/ca.key" -out "$pki/ca.crt" 2>/dev/null
}

make_server_cert() {  # make_server_cert <name> <ip>
  local pki=$STATE/pki name=$1 ip=$2
  make_ca
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -subj "/CN=$ip" -keyout "$pki/$name.key" -out "$pki/$name.csr" 2>/dev/null
  printf 'subjectAltName=IP:%s\nextendedKeyUsage=serverAuth\n' "$ip" >"$pki/$name.ext"
  openssl x509 -req -in "$pki/$name.csr" -CA "$pki/ca.crt" -CAkey "$pki/ca.key" -CAcreateserial \
    -days 2 -extfile "$pki/$name.ext" -out "$pki/$name.crt" 2>/dev/null
}

# start_mosquitto <name> <ns> <tls ip> <tls port> <plain port>
start_mosquitto() {
  local name=$1 ns=$2 ip=$3 port=$4 plain=$5 dir=$STATE/$1
  mkdir -p "$dir"
  make_server_cert "$name" "$ip"
  cat >"$dir/mosquitto.conf" <<CONF
# Stays root: the state directory is private to root.
user root
per_listener_settings false
allow_anonymous true
persistence false
log_dest file $dir/mosquitto.log
log_type all
log_timestamp true
log_timestamp_format %Y-%m-%dT%H:%M:%S
connection_messages true

listener $port $ip
cafile $STATE/pki/ca.crt
certfile $STATE/pki/$name.crt
keyfile $STATE/pki/$name.key

listener $plain 127.0.0.1
CONF
  # The log is kept across restarts (a test of an outage counts connections
  # before and after it), so readiness is one more "listen" line than before.
  local ready="Opening ipv4 listen socket on port $plain\." before
  touch "$dir/mosquitto.log"
  before=$(grep -c "$ready" "$dir/mosquitto.log" || true)
  spawn_in "$ns" "$name" mosquitto -c "$dir/mosquitto.conf"
  wait_for 10 eval '[ "$(grep -c "$ready" "$dir/mosquitto.log")" -gt "$before" ]' ||
    die "mosquitto $name did not start (see $dir/mosquitto.log and $STATE/$name.log)"
}

cmd_broker() {
  load "$1"
  start_mosquitto broker "$NS_CLOUD" 203.0.113.2 8883 1883
  # The gateway trusts one of these, depending on the broker's address.
  cp "$STATE/pki/ca.crt" "$STATE/settings/mqttserver.pub.pem"
  cp "$STATE/pki/ca.crt" "$STATE/settings/mqttVarloCloudOnPremFile.pub.pem"
}

cmd_local_broker() {
  load "$1"
  start_mosquitto local-broker "$NS_GW" 127.0.0.1 50000 50001
  cp "$STATE/pki/ca.crt" "$STATE/settings/ca.crt"
}

# ---- processes ----------------------------------------------------------------

# spawn_in <ns> <name> cmd...: starts cmd in the background in its own session
# (a terminal's Ctrl-C reaches only the caller), output in <dir>/<name>.log.
spawn_in() {
  local ns=$1 name=$2; shift 2
  [ -e "/run/netns/$ns" ] || die "no namespace $ns"
  if [ -f "$STATE/pids/$name" ]; then
    local pid started
    read -r pid started <"$STATE/pids/$name" || true
    ! alive_as_recorded "${pid:-0}" "${started:-}" || die "$name is already running"
    rm -f "$STATE/pids/$name"
  fi
  # ip netns exec and setsid exec in place, so $! is the command's own pid.
  setsid ip netns exec "$ns" "$@" >"$STATE/$name.log" 2>&1 </dev/null &
  record_pid "$name" $!
}

cmd_spawn() {
  local which=$1; load "$2"; local name=$3; shift 3
  [ $# -gt 0 ] || die "spawn needs a command"
  spawn_in "$(ns_of "$which")" "$name" "$@"
}

cmd_stop() {
  load "$1"
  [ ! -f "$STATE/pids/$2" ] || stop_recorded "$STATE/pids/$2"
}

cmd_exec() {
  local which=$1; load "$2"; shift 2
  exec ip netns exec "$(ns_of "$which")" "$@"
}

# The gateway sees only its own /home/pi: a tmpfs over /home in a private
# mount namespace, with the sandbox's directories bound onto settings and bin.
# Its environment holds nothing but the bus address (and sanitizer options,
# and the MQTT library's trace settings).
cmd_gateway() {
  load "$1"; shift
  local binary=${VAZA_BINARY:-} bin_size=""
  if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then binary=$1; shift; fi
  while [ $# -gt 0 ]; do
    case $1 in
      --bin-size) bin_size=$2; shift ;;
      *) die "unknown option $1" ;;
    esac
    shift
  done
  [ -n "$binary" ] && [ -x "$binary" ] || die "no gateway binary (give one or set VAZA_BINARY)"
  binary=$(cd "$(dirname "$binary")" && pwd)/$(basename "$binary")
  local keep=() var
  for var in ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS TZ MQTT_C_CLIENT_TRACE MQTT_C_CLIENT_TRACE_LEVEL MQTT_C_CLIENT_TRACE_MAX_LINES; do
    [ -z "${!var:-}" ] || keep+=("$var=${!var}")
  done
  spawn_in "$NS_GW" gateway unshare --mount --propagation private -- bash -c '
    set -e
    state=$1 bin_size=$2; shift 2
    mount -t tmpfs -o mode=0755 vaza-home /home
    mkdir -p /home/pi/settings /home/pi/bin
    mount --bind "$state/settings" /home/pi/settings
    if [ -n "$bin_size" ]; then
      mount -t tmpfs -o "size=$bin_size,mode=0755" vaza-bin /home/pi/bin
    else
      mount --bind "$state/bin" /home/pi/bin
    fi
    cd "$state/work"
    exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin "$@"
  ' sandbox-gateway "$STATE" "$bin_size" "DBUS_SYSTEM_BUS_ADDRESS=$DBUS_ADDRESS" ${keep[@]+"${keep[@]}"} "$binary"
}

# ---- dispatch -----------------------------------------------------------------

[ $# -ge 2 ] || { sed -n '2,/^set -euo/p' "$0" | sed '$d'; exit 2; }
command=$1; shift
case $command in
  up) cmd_up "$@" ;;
  address) cmd_address "$@" ;;
  down) cmd_down "$@" ;;
  watch) cmd_watch "$@" ;;
  dbus) cmd_dbus "$@" ;;
  busctl) cmd_busctl "$@" ;;
  broker) cmd_broker "$@" ;;
  local-broker) cmd_local_broker "$@" ;;
  gateway) cmd_gateway "$@" ;;
  spawn) cmd_spawn "$@" ;;
  stop) cmd_stop "$@" ;;
  exec-gw) cmd_exec gw "$@" ;;
  exec-lan) cmd_exec lan "$@" ;;
  exec-cloud) cmd_exec cloud "$@" ;;
  exec-host) dir=$1 host=$2; shift 2; cmd_exec "host:$host" "$dir" "$@" ;;
  lan-host) cmd_lan_host "$@" ;;
  remote-host) cmd_remote_host "$@" ;;
  *) die "unknown command $command" ;;
esac
