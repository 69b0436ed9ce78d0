#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Downloads one HLS stream of 200 one-second TS segments from a private nginx
# on loopback that limits every connection to RATE, with vumbrel-fetch (its
# 2 connections), `ffmpeg -http_multiple 0 -i URL -c copy` (ffmpeg-1: one
# connection, segment after segment), plain `ffmpeg -i URL -c copy` (whose
# HLS reader opens a second connection to fetch ahead) and yt-dlp's own HLS
# download with 2 concurrent fragments. Prints
# a table of median wall time, speed against ffmpeg and peak RSS; every
# output must be an MP4 of the stream's duration (ffprobe).
#
# Usage: bench/hls_vs_peers.sh        Environment: BUILD (default build),
# RATE (nginx limit_rate per connection, default 1m), N (runs, default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
RATE=${RATE:-1m}
N=${N:-3}
for tool in nginx ffmpeg ffprobe yt-dlp /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "hls_vs_peers: $tool is missing" >&2; exit 1; }
done
if [[ ! -x $BUILD/tools/vumbrel-fetch ]]; then
  cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUMBREL_BUILD_UI=OFF >/dev/null
  cmake --build "$BUILD" --target vumbrel-fetch
fi
fetch=$(realpath "$BUILD/tools/vumbrel-fetch")

work=$(mktemp -d)
chmod 755 "$work"  # nginx's worker may run as another user
nginx_pid=
cleanup() {
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The stream: a 4 s clip (H.264 and AAC, one key frame a second) looped 50
# times by stream copy into 200 one-second segments.
ffmpeg -nostdin -v error -f lavfi -i testsrc2=size=640x360:rate=25 -f lavfi \
  -i sine=frequency=440:sample_rate=48000 -t 4 -c:v libx264 -preset veryfast -b:v 1M -g 25 \
  -c:a aac -b:a 96k -shortest "$work/clip.mp4"
mkdir -p "$work/www/hls"
ffmpeg -nostdin -v error -stream_loop 49 -i "$work/clip.mp4" -c copy -f hls -hls_time 1 \
  -hls_playlist_type vod -hls_segment_filename "$work/www/hls/s%03d.ts" "$work/www/hls/index.m3u8"
segments=$(grep -c '^s[0-9]*\.ts$' "$work/www/hls/index.m3u8")
bytes=$(du -cb "$work"/www/hls/*.ts | tail -1 | cut -f 1)
want=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$work/www/hls/index.m3u8")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
mkdir -p "$work/nginx/logs"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
error_log $work/nginx/logs/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 256; }
http {
  access_log off;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    limit_rate $RATE;
    # Without sendfile and with small buffers the limit holds within each
    # segment too, not only between requests.
    sendfile off;
    output_buffers 2 16k;
    postpone_output 0;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
url="http://127.0.0.1:$port/hls/index.m3u8"
for _ in $(seq 50); do curl -sf -o /dev/null "$url" && break; sleep 0.1; done

if [[ -n ${ONLY:-} ]]; then  # one timed run of one command, for a look at its log
  /usr/bin/time -f '%e s %M KiB' ${ONLY//\{url\}/$url}
  exit
fi
declare -A commands=(
  [vumbrel-fetch]="$fetch $url {out} 2"
  [ffmpeg-1]="ffmpeg -nostdin -v error -y -http_multiple 0 -i $url -c copy {out}"
  [ffmpeg]="ffmpeg -nostdin -v error -y -i $url -c copy {out}"
  [yt-dlp]="yt-dlp --ignore-config --no-cache-dir --quiet --no-part -N 2 -o {out} $url"
)
order=(ffmpeg-1 ffmpeg yt-dlp vumbrel-fetch)
declare -A median rss verdict
for tool in "${order[@]}"; do
  times=() peak=0 ok=ok
  for run in $(seq "$N"); do
    out="$work/out-$tool-$run.mp4"
    cmd=${commands[$tool]//\{out\}/$out}
    if ! /usr/bin/time -f '%e %M' -o "$work/time" $cmd >/dev/null 2>"$work/stderr"; then
      ok="FAILED"
      echo "hls_vs_peers: $tool failed: $(tail -3 "$work/stderr")" >&2
    fi
    read -r seconds kib < <(tail -1 "$work/time")
    times+=("$seconds")
    ((kib > peak)) && peak=$kib
    got=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$out" 2>/dev/null || echo 0)
    python3 -c "import sys; sys.exit(0 if abs(float('$got') - float('$want')) < 0.5 else 1)" ||
      ok="wrong duration $got"
    rm -f "$out"
  done
  median[$tool]=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}')
  rss[$tool]=$(awk -v k="$peak" 'BEGIN {printf "%.1f", k / 1024}')
  verdict[$tool]=$ok
done

echo "HLS: $segments segments, $((bytes / 1024 / 1024)) MiB, ${want%.*} s; limit_rate $RATE per connection; median of $N"
echo
echo "| tool | median s | vs ffmpeg-1 | vs yt-dlp | peak RSS MiB | check |"
echo "|---|---|---|---|---|---|"
for tool in "${order[@]}"; do
  ratio() { awk -v a="${median[$1]}" -v b="${median[$tool]}" 'BEGIN {printf "%.2fx", a / b}'; }
  echo "| $tool | ${median[$tool]} | $(ratio ffmpeg-1) | $(ratio yt-dlp) | ${rss[$tool]} | ${verdict[$tool]} |"
done
for tool in "${order[@]}"; do [[ ${verdict[$tool]} == ok ]] || exit 1; done
