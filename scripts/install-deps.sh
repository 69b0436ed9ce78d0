#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs the Debian 12 packages that building and testing need, when any
# is missing. Usage: scripts/install-deps.sh [extra-package ...]
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev
  libcurl4-openssl-dev libicu-dev libcpp-httplib-dev libssl-dev openssl ca-certificates
  libavformat-dev libavcodec-dev libavutil-dev
  googletest libgtest-dev libgmock-dev
  clang-14 libclang-rt-14-dev
  xvfb xauth ffmpeg yt-dlp fonts-wqy-microhei xclip wl-clipboard
  openbox trayer xdotool x11-utils desktop-file-utils dpkg-dev file
  nginx-light aria2 curl wget time  # bench/: the peers and the servers they are measured on
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  if [[ $(id -u) -ne 0 ]]; then
    echo "install-deps: missing packages: ${missing[*]} (run as root to install them)" >&2
    exit 1
  fi
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
