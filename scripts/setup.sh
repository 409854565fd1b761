#!/usr/bin/env bash
# Installs every Debian 12 package that the build, the tests and the demo need.
# Quick when everything is already there; runs apt-get update at most once.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpaho-mqttpp-dev libpaho-mqtt-dev libssl-dev nlohmann-json3-dev
  libboost-system-dev libsdbus-c++-dev libmodbus-dev
  mosquitto mosquitto-clients dbus-daemon dbus-bin systemd socat iproute2 openssl util-linux procps psmisc
  python3 tshark valgrind clang-format
  g++-arm-linux-gnueabihf qemu-user
  # The board's 32-bit ARM build (scripts/armhf.sh): Debian's own armhf builds
  # of the libraries, installed beside the host's (multiarch). They must be
  # the same versions as the host's, so apt may bring those up to date too.
  libpaho-mqttpp-dev:armhf libpaho-mqtt-dev:armhf libssl-dev:armhf
  libboost-system-dev:armhf libsdbus-c++-dev:armhf libmodbus-dev:armhf
  libgtest-dev:armhf libgmock-dev:armhf
)

# The BACnet peers of the tests: the pinned npm packages of tests/bacnet_peer.
install_bacnet_peer() {
  local dir
  dir="$(cd "$(dirname "$0")/.." && pwd)/tests/bacnet_peer"
  [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ] && return 0
  (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
# Node.js for the BACnet peers: the machine's own where it has one, else Debian's.
command -v node >/dev/null && command -v npm >/dev/null || missing+=(nodejs npm)
if [ ${#missing[@]} -eq 0 ]; then
  install_bacnet_peer
  exit 0
fi

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
if [ "$(dpkg --print-architecture)" != armhf ] && ! dpkg --print-foreign-architectures | grep -qx armhf; then
  $SUDO dpkg --add-architecture armhf
fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
install_bacnet_peer
