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
  tshark
  g++-arm-linux-gnueabihf qemu-user
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
