#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the controller need.
# Given package names as arguments, installs those instead (scripts/install-fuzz-deps.sh does so).
# Idempotent: does nothing when all are present; runs apt-get update only when one is missing.
set -euo pipefail

packages=(
  build-essential cmake make pkg-config python3
  protobuf-compiler libprotobuf-dev libprotoc-dev
  libgrpc++-dev protobuf-compiler-grpc
  golang-github-gogo-googleapis-dev
  libpaho-mqtt-dev libpaho-mqttpp-dev mosquitto
  libyaml-cpp-dev libtinyxml2-dev libfmt-dev libboost-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  openssl
  libfastrtps-dev libfastcdr-dev
  libspdlog-dev
)
if [ $# -gt 0 ]; then
  packages=("$@")
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$pkg")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
