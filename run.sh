#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Installs what is missing, builds Release, serves the demo course on
# 127.0.0.1, puts its address on the clipboard and opens Vumbrel. With no
# display it runs the scripted demo under Xvfb instead: the real window,
# driven in process, downloads every lesson and checks each file by sha256.
set -euo pipefail
cd "$(dirname "$0")"

scripts/install-deps.sh
build=build-release
media="$build/demo-media"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVUMBREL_BUILD_TESTS=OFF \
  -DVUMBREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)" --target vumbrel vumbrel-demo-site vumbrel-demo-driver

if [[ -n ${DISPLAY:-} || -n ${WAYLAND_DISPLAY:-} ]]; then
  address_file=$(mktemp)
  "$build/tools/demo_site/vumbrel-demo-site" --media "$media" >"$address_file" &
  site=$!
  trap 'kill "$site" 2>/dev/null || true; rm -f "$address_file"' EXIT
  until [[ -s $address_file ]]; do
    kill -0 "$site" 2>/dev/null || { echo "run: the demo site did not start" >&2; exit 1; }
    sleep 0.2
  done
  page=$(head -n 1 "$address_file")
  if [[ -n ${WAYLAND_DISPLAY:-} ]] && command -v wl-copy >/dev/null; then
    printf '%s' "$page" | wl-copy
  else
    printf '%s' "$page" | xclip -selection clipboard
  fi
  echo "run: the demo course $page is on the clipboard: press 一键获取内容"
  "$build/src/program/vumbrel"
else
  echo "run: no display, so the scripted demo runs under Xvfb"
  xvfb-run -a -s "-screen 0 1280x800x24" \
    "$build/tools/demo_driver/vumbrel-demo-driver" --media "$media" --out demo-output
fi
