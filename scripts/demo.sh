#!/usr/bin/env bash
# The demo: builds the gateway, runs it in the sandbox (its own network and
# mount namespaces, a private system bus, a TLS cloud broker) with demo
# settings, and prints what the gateway writes and every message the cloud
# broker receives, until Ctrl-C, TERM or a closed terminal. Then everything
# is torn down, a second signal or output that is gone notwithstanding. Needs
# root. Its state (certificates, settings, logs, the simulators) is a
# directory vaza-demo.* in $TMPDIR (default /tmp), removed at the end.
#
#   scripts/demo.sh            JOBS=8 scripts/demo.sh (build jobs, default 4)
#
# Programs built already (a test build's) can be given instead, which skips
# the set-up and the build of each:
#   VAZA_BINARY=<gateway> [VAZA_MODBUS_SIM=<program>] [VAZA_LOGGER_SIM=<program>] scripts/demo.sh
set -euo pipefail
# Given paths are relative to where the demo was started.
given() {
  [ -z "${!1:-}" ] || [ -x "${!1}" ] || { echo "demo: $1: no program ${!1}" >&2; return 1; }
  [ -z "${!1:-}" ] || realpath "${!1}"
}
gateway=$(given VAZA_BINARY)
modbus_sim=$(given VAZA_MODBUS_SIM)
logger_sim=$(given VAZA_LOGGER_SIM)
cd "$(dirname "$0")/.."
root=$(pwd)
sandbox=$root/sandbox/sandbox.sh

[ "$(id -u)" -eq 0 ] || { echo "demo: needs root (network namespaces)" >&2; exit 1; }

# A gateway given was built where the set-up has been run.
if [ -z "$gateway" ]; then
  scripts/setup.sh
  cmake -S . -B build-demo -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVAZA_TESTS=OFF >/dev/null
  cmake --build build-demo --target vaza -j "${JOBS:-4}"
  gateway=$root/build-demo/vaza
fi

state=$(mktemp -d -t vaza-demo.XXXXXX)
followers=()
# The teardown runs to its end: a second Ctrl-C or TERM (an impatient user),
# or the HUP of a terminal closed meanwhile, is ignored, in this script and in
# the programs the teardown starts, which a terminal's signals reach as well
# and which inherit only an ignored signal. A trap with a command would not
# do: those programs would die of the signal, and bash would run the trap only
# once each of them had returned. Its output may be gone too (a reader that
# ended, as `| tee` does on a Ctrl-C, a closed terminal, a full disk): no
# write ends it, neither by SIGPIPE (ignored, here and in what it starts) nor
# as an error under set -e.
finish() {
  trap '' INT TERM HUP PIPE
  trap - EXIT
  { echo; echo "demo: tearing down"; } 2>/dev/null || true
  [ ${#followers[@]} -eq 0 ] || kill "${followers[@]}" 2>/dev/null || true
  "$sandbox" down "$state" || true
  rm -rf "$state"
}
trap finish EXIT
# A closed terminal, and a write of this script's own to output that is gone,
# end it through the teardown as well, not outright.
trap 'trap "" INT TERM HUP PIPE; exit 130' INT TERM HUP PIPE

# With --owner, the sandbox goes down even if this script is killed outright.
"$sandbox" up "$state" --owner $$ >/dev/null
"$sandbox" dbus "$state"
"$sandbox" broker "$state"

settings=$state/settings
cat >"$settings/tuko.json" <<'JSON'
{
    "tukoconfig": {
        "deviceinstance": 389001,
        "name": "Vaza demo gateway",
        "location": "Sandbox",
        "description": "Demo gateway in network namespaces",
        "pollrate": 10,
        "lifetime": 300,
        "database_revision": 1,
        "apdutimeout": 3000,
        "apduretries": 3,
        "udpport": 47808,
        "forcepush": 60,
        "cloudinstance": "ssl://203.0.113.2:8883",
        "log_level": "notice",
        "bbmdttl": 60,
        "bbmdaddress": "0.0.0.0",
        "bacnetDevices": [
            {
                "deviceinstance": "1101",
                "isCovEnabled": false,
                "serialnumber": "AHU-DEMO-1",
                "objproprefs": [
                    {"name": "SupplyTemp", "object-type": "analog-input", "object-instance": 1,
                     "property": [85, 111, 117, 77], "priority": 8, "cov": "0.2"},
                    {"name": "Fan", "object-type": "binary-output", "object-instance": 2,
                     "property": [85, 111, 87], "priority": 8, "cov": "0"},
                    {"name": "Mode", "object-type": "multi-state-value", "object-instance": 3,
                     "property": [85, 36], "priority": 8, "cov": "0"}
                ]
            },
            {
                "deviceinstance": "1102",
                "isCovEnabled": true,
                "serialnumber": "ZONE-DEMO-1",
                "objproprefs": [
                    {"name": "ZoneTemp", "object-type": "analog-value", "object-instance": 1,
                     "property": [85, 111, 117], "priority": 8, "cov": "0.1"},
                    {"name": "Occupied", "object-type": "binary-value", "object-instance": 2,
                     "property": [85, 111], "priority": 8, "cov": "0"}
                ]
            }
        ],
        "mqttDevices": [
            {
                "devicetype": "People Counter",
                "serialnumber": "DEMO-PC-01",
                "topic": "demo/lobby/live_counts"
            }
        ],
        "gatewayDevice": {
            "token": "demo-token",
            "telemetrytopic": "v1/devices/me/telemetry",
            "attributetopic": "v1/devices/me/attributes"
        }
    }
}
JSON
cat >"$settings/serial.json" <<'JSON'
{
    "serial_number": "DEMO-0001",
    "model_number": "VAZA-DEMO"
}
JSON

# ---- simulated field devices ------------------------------------------------
# Field devices join here: their settings go into "$settings" (a Modbus device
# file, "bacnetDevices" or "mqttDevices" in tuko.json) and their simulators
# start in the LAN namespace, e.g.
#   "$sandbox" exec-lan "$state" ip addr add 198.51.100.10/24 dev lan0
#   "$sandbox" spawn lan "$state" modbus-sensor <simulator> <options>
# or, for people counters, on the gateway's own broker:
#   "$sandbox" local-broker "$state"
# ------------------------------------------------------------------------------

# A simulated particle counter ("QVN Series") on Modbus TCP at 198.51.100.10:
# a new record every 20 s, each with readings a little higher than the last.
if [ -z "$modbus_sim" ]; then
  modbus_sim=$state/vaza_modbus_sim
  c++ -std=c++20 -O2 -o "$modbus_sim" tests/modbus_sim/particle_counter_sim.cpp \
    $(pkg-config --cflags --libs libmodbus)
fi
"$sandbox" exec-lan "$state" ip addr add 198.51.100.10/24 dev lan0
"$sandbox" spawn lan "$state" modbus-sensor "$modbus_sim" --tcp 198.51.100.10:502 \
  --advance-ms 20000 --unit 255 --count 1,0 \
  --float 100=12.5,0.5 --float 102=1013.2,0.1 --uint16 200=215,1 --uint16 202=0
cat >"$settings/modbusConfiguration.json" <<'JSON'
{
    "modbusDevices": [
        {
            "devicetype": "QVN Series",
            "mode": "tcp",
            "deviceipaddress": "198.51.100.10",
            "tcpport": 502,
            "serialnumber": "QVN-DEMO-0001",
            "registers": [
                {"name": "pm25", "datatype": "float32", "register": 100, "units": 50000},
                {"name": "barometricpressure", "datatype": "float32", "register": 102, "units": 134},
                {"name": "temperature", "datatype": "uint16", "register": 200, "units": 62},
                {"name": "errorStatus", "datatype": "uint16", "register": 202, "units": 95}
            ]
        }
    ],
    "tcpresponsetimeout": 2,
    "tcppollrate": 5,
    "comport": "/dev/ttyUSB0",
    "baudrate": 38400,
    "parity": "None",
    "stopbit": 1,
    "rturesponsetimeout": 2,
    "rtupollrate": 5
}
JSON

# A people counter in the lobby: people come and go every few seconds and it
# reports the occupancy on the gateway's own broker (the gateway reads it over
# TLS on port 50000; the simulator uses the plain port 50001 beside it).
"$sandbox" local-broker "$state"
"$sandbox" spawn gw "$state" people-counter bash -c '
  occupancy=0 entries=0
  while :; do
    change=$((RANDOM % 5 - 2))
    [ $change -gt 0 ] && entries=$((entries + change))
    occupancy=$((occupancy + change < 0 ? 0 : occupancy + change))
    mosquitto_pub -h 127.0.0.1 -p 50001 -q 1 -t demo/lobby/live_counts \
      -m "{\"counts\":[{\"name\":\"Entries\",\"count\":$entries},{\"name\":\"Occupancy\",\"count\":$occupancy}]}"
    sleep 3
  done'

# A wireless environment logger (model WX416) in the LAN namespace: it calls
# the gateway at 198.51.100.1:10050, holds 40 logged records, and calls again
# 30 s after each visit; its records reach the cloud one a second.
if [ -z "$logger_sim" ]; then
  logger_sim=$state/vaza_logger_sim
  c++ -std=c++20 -O2 -I tests -o "$logger_sim" tests/logger_sim/logger_sim.cpp
fi
cat >"$settings/wirelessDeviceConfiguration.json" <<'JSON'
{
    "tcpport": 10050,
    "wirelessDevices": [
        {"devicetype": "Wireless Environment Sensor", "serialnumber": "WL-DEMO-0001", "model": "WX416"}
    ]
}
JSON
cat >"$state/logger.json" <<'JSON'
{"sno": "WL-DEMO-0001", "model": "WX416", "battery_status": "ok", "periods": {"1": 40},
 "visits": 1000, "revisit_ms": 30000}
JSON
"$sandbox" spawn lan "$state" wireless-logger "$logger_sim" --connect 198.51.100.1:10050 \
  --script "$state/logger.json"

# Two BACnet devices on the LAN, each a host of its own (the BACnet library
# binds UDP port 47808 on all addresses): an air handler read with
# ReadPropertyMultiple every "pollrate" cycles, and a zone controller whose
# present values come by COV notification (subscriptions renewed every
# "lifetime" seconds). Their values change every few seconds.
cat >"$state/ahu.json" <<'JSON'
{"vendor": 260, "rpm": true, "cov": false, "changeMs": 5000, "objects": [
  {"type": 0, "instance": 1, "name": "SupplyTemp", "value": 16.5, "step": 0.5, "units": 62},
  {"type": 4, "instance": 2, "name": "Fan", "value": 1},
  {"type": 19, "instance": 3, "name": "Mode", "value": 2}]}
JSON
cat >"$state/zone.json" <<'JSON'
{"vendor": 260, "rpm": true, "cov": true, "changeMs": 3000, "objects": [
  {"type": 2, "instance": 1, "name": "ZoneTemp", "value": 21.0, "step": 0.25, "units": 62},
  {"type": 5, "instance": 2, "name": "Occupied", "value": 0}]}
JSON
"$sandbox" lan-host "$state" ahu 198.51.100.21
"$sandbox" spawn host:ahu "$state" bacnet-ahu node "$root/tests/bacnet_peer/device.js" 1101 "$state/ahu.json"
"$sandbox" lan-host "$state" zone 198.51.100.22
"$sandbox" spawn host:zone "$state" bacnet-zone node "$root/tests/bacnet_peer/device.js" 1102 "$state/zone.json"

"$sandbox" spawn cloud "$state" cloud-subscriber \
  mosquitto_sub -h 127.0.0.1 -p 1883 -V 5 --retain-as-published -q 2 -t '#' \
  -F '[cloud] %I %t (QoS %q, retain %r) %p'
"$sandbox" gateway "$state" "$gateway"

echo "demo: gateway running in namespace $(. "$state/env"; echo "$NS_GW"); state in $state; Ctrl-C ends it"
tail --pid=$$ -n +1 -F "$state/gateway.log" 2>/dev/null | sed -u 's/^/[gateway] /' &
followers+=($!)
tail --pid=$$ -n +1 -F "$state/cloud-subscriber.log" 2>/dev/null &
followers+=($!)
tail --pid=$$ -n +1 -F "$state/broker/mosquitto.log" 2>/dev/null |
  grep --line-buffered -E 'New client connected|disconnected|Client .* closed' | sed -u 's/^/[broker] /' &
followers+=($!)
wait
