#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The download scenarios: vumbrel-fetch (the app's own settings, 2
# connections, as applyRowSettings gives them) against curl and aria2c -x2 on loopback, in one run per
# scenario; every download checked by sha256; medians of N runs taken
# round-robin; ratios to curl come from the same run.
#
# Usage: bench/scenarios.sh [scenario ...]   (default: all six, in this order)
#   unthrottled  256 MiB from nginx, N=7            (via ../shared/bench/peers.sh)
#   throttled    nginx limit_rate 20 MiB/s per connection, 200 MiB, N=3 (peers.sh)
#   uneven       one connection 2 MiB/s, the others 8 MiB/s, 16 MiB, N=3, twice:
#                the first connection slow, then the second one slow
#   https        256 MiB from nginx over TLS with a CA made here, N=5; every
#                tool is told to trust that CA
#   latency      50 ms before every response's first byte, 16 MiB, N=7
#   single       one connection at a time at 20 MiB/s, 64 MiB, N=3
# Environment: BUILD (build dir, default build), PEERS (path of peers.sh),
# WORKDIR (scratch, default /tmp/vumbrel-scenarios), and per scenario
# N_<NAME> / SIZE_<NAME> (e.g. N_LATENCY=11); FETCH_OPTS, options put before
# vumbrel-fetch's address (e.g. "--split-min 131072 --split-after 100", for
# measuring other split settings than the app's). Uneven, latency and single are
# served by build/bench/scenario_server. The summary is printed at the end
# and kept in $WORKDIR/summary.md.
set -euo pipefail
export LC_ALL=C
shopt -u patsub_replacement 2>/dev/null || true
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY
cd "$(dirname "$0")/.."

BUILD=${BUILD:-build}
PEERS=${PEERS:-$(cd .. && pwd)/shared/bench/peers.sh}
[[ -f $PEERS ]] || PEERS=/work/shared/bench/peers.sh
WORKDIR=${WORKDIR:-/tmp/vumbrel-scenarios}
scenarios=("$@")
((${#scenarios[@]})) || scenarios=(unthrottled throttled uneven https latency single)

die() { echo "scenarios.sh: $*" >&2; exit 1; }
need=()
for pair in nginx:nginx-light aria2c:aria2 curl:curl wget:wget openssl:openssl /usr/bin/time:time; do
  command -v "${pair%%:*}" >/dev/null || need+=("${pair#*:}")
done
((${#need[@]} == 0)) || die "missing ${need[*]}: run scripts/install-deps.sh as root"

if [[ ! -x $BUILD/tools/vumbrel-fetch || ! -x $BUILD/bench/scenario_server ]]; then
  [[ -f $BUILD/CMakeCache.txt ]] ||
    cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUMBREL_BUILD_UI=OFF >/dev/null
  cmake --build "$BUILD" --target vumbrel-fetch scenario_server
fi
FETCH=$(realpath "$BUILD/tools/vumbrel-fetch")
SERVER_BIN=$(realpath "$BUILD/bench/scenario_server")

OUTDIR=$WORKDIR/out
MEAS=$WORKDIR/meas
SUMMARY=$WORKDIR/summary.md
mkdir -p "$OUTDIR" "$MEAS"
rm -f "$MEAS"/* "$SUMMARY"
SERVER_PID= NGINX_PID=

cleanup() {  # stop only what this script started, by pid
  local pid
  for pid in $SERVER_PID $NGINX_PID; do
    if kill -0 "$pid" 2>/dev/null; then kill -TERM "$pid"; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$OUTDIR"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

sha256() { openssl dgst -sha256 -r "$1" | cut -d' ' -f1; }
load() { cut -d' ' -f1-3 /proc/loadavg; }
median() {
  sort -g | awk '{ a[NR] = $1 } END { print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2 }'
}
port_busy() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
free_port() {
  local p=$((20000 + RANDOM % 20000))
  while port_busy "$p"; do p=$((p + 1)); done
  echo "$p"
}

# summary NAME SIZE_MiB ROW LABEL WALL CPU RSS_KiB CHECK: one line of the table;
# the curl row of a scenario must come first.
CURL_WALL= CURL_CPU=
summary() {
  local name=$1 size=$2 row=$3 label=$4 wall=$5 cpu=$6 rss=$7 check=$8
  if [[ $row == curl ]]; then CURL_WALL=$wall CURL_CPU=$cpu; fi
  awk -v n="$name" -v l="$label" -v s="$size" -v w="$wall" -v c="$cpu" -v m="$rss" -v ck="$check" \
      -v cw="$CURL_WALL" -v cc="$CURL_CPU" -v ld="$(load)" 'BEGIN {
        ok = (ck == "ok")
        speed = ok ? sprintf("%.1f", s / w) : "-"
        ratio = (ok && cw) ? sprintf("%.2fx", cw / w) : "-"
        cpur = (cc > 0) ? sprintf("%.2fx", c / cc) : "-"
        printf "| %s | %s | %.3f | %s | %s | %.1f | %.2f | %s | %s | %s |\n", n, l, w, speed, ratio,
               m / 1024, c * 1024 / s, cpur, ck, ld }' \
      | tee -a "$SUMMARY"
}

# --- scenarios 1 and 2: peers.sh as it is -------------------------------------
from_peers() {  # from_peers NAME SIZE N [RATE]
  local name=$1 size=$2 n=$3 rate=${4:-} log=$MEAS/$1.peers
  # A folder per scenario keeps its raw runs (peers.sh clears its own).
  WORKDIR=$WORKDIR/peers-$name RATE=$rate SIZE=$size N=$n TOOLS="curl aria2-x2 project" \
    PROJECT_CMD="$FETCH ${FETCH_OPTS:-} {url} {out}" bash "$PEERS" | tee "$log"
  local row label line
  for row in curl aria2-x2 project; do
    case $row in
      curl) label=curl; line=$(grep -E '^curl +[0-9]' "$log") ;;
      aria2-x2) label="aria2c -x2 -s2 -k1M"; line=$(grep -E '^aria2c -x2 ' "$log") ;;
      project) label="vumbrel-fetch"; line=$(grep -E '^project +[0-9]' "$log") ;;
    esac
    # columns from the end: check srv cpu rss ratio MiB/s min median
    read -r wall cpu rss check < <(awk '{ print $(NF-7), $(NF-2), $(NF-3) * 1024, $NF }' <<<"$line")
    summary "$name" "$size" "$row" "$label" "$wall" "$cpu" "$rss" "$check"
  done
}

# --- scenarios on our own servers ---------------------------------------------
CA=
build_cmd() {  # build_cmd ROW URL OUT -> CMD
  local row=$1 url=$2 out=$3
  case $row in
    curl) CMD=(curl -q -sS --fail ${CA:+--cacert "$CA"} -o "$out" "$url") ;;
    aria2-x2) CMD=(aria2c --no-conf -q --allow-overwrite=true --auto-file-renaming=false
                   -x2 -s2 -k1M ${CA:+--ca-certificate="$CA"} -d "${out%/*}" -o "${out##*/}" "$url") ;;
    # shellcheck disable=SC2086 # FETCH_OPTS is a list of words
    project) CMD=("$FETCH" ${CA:+--cacert "$CA"} ${FETCH_OPTS:-} "$url" "$out") ;;
  esac
}

run_once() {  # run_once ROW URL SHA FILE: appends "wall cpu rss status"
  local row=$1 url=$2 want=$3 file=$4 out=$OUTDIR/$1.bin rc=0 status=ok t0 t1 user sys rss
  build_cmd "$row" "$url" "$out"
  rm -f "$out" "$out.aria2" "$out.part"
  sync
  t0=$EPOCHREALTIME
  /usr/bin/time -f '%U %S %M' -o "$MEAS/time" "${CMD[@]}" >"$MEAS/stdout" 2>"$MEAS/stderr" || rc=$?
  t1=$EPOCHREALTIME
  if ((rc)); then
    status="FAIL(rc=$rc)"
    tail -n3 "$MEAS/stderr" | sed 's/^/      /' >&2
  elif [[ $(sha256 "$out") != "$want" ]]; then
    status=BAD-SHA
  fi
  rm -f "$out" "$out.aria2" "$out.part"
  read -r user sys rss < <(tail -n1 "$MEAS/time")
  awk -v t0="$t0" -v t1="$t1" -v u="$user" -v s="$sys" -v m="$rss" -v st="$status" \
      'BEGIN { printf "%.4f %.2f %d %s\n", t1 - t0, u + s, m, st }' >>"$file"
  printf '  %-22s %8.3f s  %s\n' "$row" "$(awk '{ w = $1 } END { print w }' "$file")" "$status" >&2
}

# measure NAME SIZE_MiB N WARMUP URL_TEMPLATE SHA: {run} in the template is
# replaced by a word unique to each run.
measure() {
  local name=$1 size=$2 n=$3 warmup=$4 template=$5 want=$6 r row
  echo "== $name: $size MiB, N=$n (+$warmup warm-up), load $(load)"
  for ((r = 1 - warmup; r <= n; r++)); do
    echo "-- $name round $r/$n$( ((r > 0)) || echo ' (warm-up)')" >&2
    for row in curl aria2-x2 project; do
      run_once "$row" "${template//'{run}'/$row-$r-$RANDOM}" "$want" \
        "$MEAS/$name.$row$( ((r > 0)) || echo .warmup)"
    done
  done
  local label wall cpu rss check f
  for row in curl aria2-x2 project; do
    f=$MEAS/$name.$row
    case $row in curl) label=curl ;; aria2-x2) label="aria2c -x2 -s2 -k1M" ;; project) label=vumbrel-fetch ;; esac
    wall=$(cut -d' ' -f1 "$f" | median)
    cpu=$(cut -d' ' -f2 "$f" | median)
    rss=$(cut -d' ' -f3 "$f" | sort -g | tail -n1)
    check=$(awk '$4 != "ok" { bad = $4 } END { print bad ? bad : "ok" }' "$f")
    summary "$name" "$size" "$row" "$label" "$wall" "$cpu" "$rss" "$check"
  done
}

start_server() {
  [[ -n $SERVER_PID ]] && return
  mkfifo "$WORKDIR/port.fifo" 2>/dev/null || true
  "$SERVER_BIN" 8 2 20 50 >"$WORKDIR/port.fifo" &
  SERVER_PID=$!
  read -r SERVER_PORT <"$WORKDIR/port.fifo"
  rm -f "$WORKDIR/port.fifo"
  [[ $SERVER_PORT =~ ^[0-9]+$ ]] || die "scenario_server did not start"
}
server_sha() { curl -q -sS --fail "http://127.0.0.1:$SERVER_PORT/sha/$1"; }

own_scenario() {  # own_scenario NAME CASE SIZE N WARMUP
  start_server
  measure "$1" "$3" "$4" "$5" "http://127.0.0.1:$SERVER_PORT/$2/$3/{run}" "$(server_sha "$3")"
}

https_scenario() {
  local size=$1 n=$2 dir=$WORKDIR/tls www=$WORKDIR/www port
  mkdir -p "$dir/tmp" "$www"
  local src=$www/test-${size}M.bin
  [[ -f $src && $(stat -c %s "$src") -eq $((size << 20)) ]] ||
    head -c $((size << 20)) /dev/urandom >"$src"
  # A CA of our own, and a certificate for 127.0.0.1 signed by it.
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=scenarios-ca \
    -keyout "$dir/ca.key" -out "$dir/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 \
    -keyout "$dir/server.key" -out "$dir/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$dir/ext"
  openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
    -CAcreateserial -days 2 -extfile "$dir/ext" -out "$dir/server.pem" 2>/dev/null
  port=$(free_port)
  {
    if [[ $EUID -eq 0 ]]; then echo "user $(id -un) $(id -gn);"; fi
    cat <<EOF
daemon off;
worker_processes auto;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
events { worker_connections 256; }
http {
    access_log off;
    default_type application/octet-stream;
    client_body_temp_path $dir/tmp/body;
    proxy_temp_path $dir/tmp/proxy;
    fastcgi_temp_path $dir/tmp/fastcgi;
    uwsgi_temp_path $dir/tmp/uwsgi;
    scgi_temp_path $dir/tmp/scgi;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $dir/server.pem;
        ssl_certificate_key $dir/server.key;
        root $www;
        location = /health { return 204; }
    }
}
EOF
  } >"$dir/nginx.conf"
  nginx -p "$dir/" -c "$dir/nginx.conf" -e "$dir/error.log" &
  NGINX_PID=$!
  local _
  for _ in $(seq 100); do
    curl -q -s --cacert "$dir/ca.pem" -o /dev/null "https://127.0.0.1:$port/health" && break
    kill -0 "$NGINX_PID" 2>/dev/null || die "nginx exited: $(tail -3 "$dir/error.log")"
    sleep 0.1
  done
  CA=$dir/ca.pem
  measure https "$size" "$n" 1 "https://127.0.0.1:$port/${src##*/}" "$(sha256 "$src")"
  CA=
  kill -TERM "$NGINX_PID"
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=
}

echo "scenarios.sh: $(nproc) cores, $(awk -F': ' '/^model name/ { print $2; exit }' /proc/cpuinfo)," \
     "load $(load); curl $(curl --version | awk 'NR == 1 { print $2 }')," \
     "aria2 $(aria2c --version | awk 'NR == 1 { print $3 }'), nginx $(nginx -v 2>&1 | cut -d/ -f2)"
for s in "${scenarios[@]}"; do
  case $s in
    unthrottled) from_peers unthrottled "${SIZE_UNTHROTTLED:-256}" "${N_UNTHROTTLED:-7}" ;;
    throttled) from_peers throttled "${SIZE_THROTTLED:-200}" "${N_THROTTLED:-3}" 20m ;;
    uneven)
      own_scenario uneven-first uneven-first "${SIZE_UNEVEN:-16}" "${N_UNEVEN:-3}" 0
      own_scenario uneven-second uneven-second "${SIZE_UNEVEN:-16}" "${N_UNEVEN:-3}" 0 ;;
    https) https_scenario "${SIZE_HTTPS:-256}" "${N_HTTPS:-5}" ;;
    latency) own_scenario latency latency "${SIZE_LATENCY:-16}" "${N_LATENCY:-7}" 1 ;;
    single) own_scenario single single "${SIZE_SINGLE:-64}" "${N_SINGLE:-3}" 0 ;;
    *) die "unknown scenario '$s'" ;;
  esac
done

echo
echo "| scenario | tool | median s | MiB/s | vs curl | peak RSS MiB | CPU s per GiB | CPU vs curl | check | load after |"
echo "|---|---|---|---|---|---|---|---|---|---|"
cat "$SUMMARY"
! grep -q -v '| ok |' "$SUMMARY" || die "some runs failed (see the check column)"
