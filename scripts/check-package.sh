#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the Debian package of a build folder and checks it: its Depends,
# its files, an install into a scratch root (the menu entry validated, the
# icons the sizes they claim) and the same files from `cmake --install`.
# Usage: scripts/check-package.sh <build-dir>
set -euo pipefail
build=$(cd "$1" && pwd)
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$scratch/out" >"$scratch/cpack.log" 2>&1) ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/vumbrel_*.deb)
echo "check-package: built $(basename "$deb")"

depends=$(dpkg-deb -f "$deb" Depends)
echo "check-package: Depends: $depends"
for lib in libc6 libstdc++6 libqt6widgets6 libqt6gui6 libqt6core6 libcurl4 libicu72 \
  libcpp-httplib0.11 libavformat59 libssl3; do
  [[ ", $depends," == *", $lib "* || ", $depends," == *", $lib,"* ]] || fail "Depends lacks $lib"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
echo "check-package: Recommends: $recommends"
[[ $recommends == *yt-dlp* ]] || fail "Recommends lacks yt-dlp"
[[ $recommends == *fonts-noto-cjk* ]] || fail "Recommends lacks a CJK font"

want=(
  ./usr/bin/vumbrel
  ./usr/share/applications/vumbrel.desktop
  ./usr/share/icons/hicolor/32x32/apps/vumbrel.png
  ./usr/share/icons/hicolor/48x48/apps/vumbrel.png
  ./usr/share/icons/hicolor/128x128/apps/vumbrel.png
  ./usr/share/icons/hicolor/scalable/apps/vumbrel.svg
  ./usr/share/doc/vumbrel/copyright
)
dpkg-deb -c "$deb" | awk '{print $6}' >"$scratch/contents"
for f in "${want[@]}"; do grep -qxF "$f" "$scratch/contents" || fail "the package lacks $f"; done

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/vumbrel.desktop" || fail "invalid menu entry"
grep -qx 'Exec=vumbrel' "$root/usr/share/applications/vumbrel.desktop" || fail "Exec is not vumbrel"
for size in 32 48 128; do
  file "$root/usr/share/icons/hicolor/${size}x${size}/apps/vumbrel.png" |
    grep -q "PNG image data, $size x $size" || fail "the ${size}x${size} icon is not $size pixels"
done
grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/apps/vumbrel.svg" || fail "no SVG icon"
grep -q 'MIT License' "$root/usr/share/doc/vumbrel/copyright" || fail "no license"
file "$root/usr/bin/vumbrel" | grep -q 'ELF 64-bit.*executable' || fail "no program"
# The installed program starts and keeps running (until time-out ends it).
rc=0
QT_QPA_PLATFORM=offscreen timeout 3 "$root/usr/bin/vumbrel" >"$scratch/run.log" 2>&1 || rc=$?
((rc == 124)) || { cat "$scratch/run.log" >&2; fail "the installed program ended with code $rc"; }

# cmake --install puts the same files in place.
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
for f in "${want[@]}"; do
  [[ -f $scratch/prefix/${f#./usr/} ]] || fail "cmake --install lacks ${f#./usr/}"
done
echo "check-package: package and install checked"
