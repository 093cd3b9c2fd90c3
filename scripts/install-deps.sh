#!/usr/bin/env bash
# Installs, only when missing, every Debian package the build and the tests need, and the
# extra packages named as arguments (e.g. the fuzz build's compiler).
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ pkg-config
  libgtest-dev libgmock-dev libbenchmark-dev libfftw3-dev
  libtinyxml2-dev libzip-dev libcurl4-openssl-dev libssl-dev
  unzip zip
  sox
  flac libvorbis-dev vorbis-tools ffmpeg python3-mido
  libcairo2-dev libpango1.0-dev libx11-dev libxext-dev libxtst-dev xvfb
  fonts-dejavu-core
  librtaudio-dev librtmidi-dev libjack-jackd2-dev jackd2 libasound2-dev
  zenity
)
PACKAGES+=("$@")

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
