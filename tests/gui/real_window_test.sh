#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The real program on a real X display, driven as a user drives it: Xvfb,
# the openbox window manager, a trayer tray, xdotool for the mouse and keys,
# xclip for the clipboard. It waits for window states (xdotool search,
# xprop, xwininfo) and never looks at pixels.
#
# usage: real_window_test.sh <vumbrel> <vumbrel-demo-site> <work-dir> <media-dir>
# Exits 77 (skipped) only when the tools are missing or Xvfb cannot start.
set -euo pipefail

program=$1 site=$2 work=$3 media=$4
skip() { echo "SKIP: $*"; exit 77; }
fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "-- $*"; }

for tool in Xvfb openbox trayer xdotool xclip xprop xwininfo sha256sum; do
  command -v "$tool" >/dev/null || skip "$tool is missing (scripts/install-deps.sh installs it)"
done

rm -rf "$work"
mkdir -p "$work"
pids=()
cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
}
trap cleanup EXIT

# pollFor <seconds> <command...>: polls the command until it succeeds;
# false when the time runs out first.
pollFor() {
  local end=$((SECONDS + $1))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < end)) || return 1
    sleep 0.1
  done
}
# waitFor <seconds> <what> <command...>: the same, failing the test on time-out.
waitFor() {
  local limit=$1 what=$2
  shift 2
  pollFor "$limit" "$@" || fail "timed out waiting for: $what"
}

# The display (a free one of a few high numbers, away from any desktop),
# the window manager and a session without D-Bus, so that Qt uses the X11
# tray protocol that trayer speaks.
display=
for n in $(shuf -i 100-899 -n 5); do
  [[ -e /tmp/.X$n-lock || -e /tmp/.X11-unix/X$n ]] && continue
  # -noreset: the server would reset whenever its last client leaves (each
  # probe here), refusing connections meanwhile.
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp -noreset >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if pollFor 15 bash -c "xprop -display :$n -root || ! kill -0 $xvfb_pid" &&
    xprop -display ":$n" -root >/dev/null 2>&1; then
    pids+=("$xvfb_pid")
    display=":$n"
    break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
done
[[ -n $display ]] || skip "Xvfb cannot start: $(tail -n 3 "$work/xvfb.log")"
export DISPLAY=$display
export QT_QPA_PLATFORM=xcb LANG=C.UTF-8 LC_ALL=C.UTF-8
unset WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS XDG_CURRENT_DESKTOP
openbox >"$work/openbox.log" 2>&1 &
pids+=($!)
waitFor 10 "openbox to manage the display" \
  bash -c 'xprop -root _NET_SUPPORTING_WM_CHECK | grep -q "window id"'

# Two demo sites: one at full speed, one slow enough to see a running download.
startSite() {  # name [rate]
  "$site" --media "$media" ${2:+--rate "$2"} >"$work/$1.address" 2>"$work/$1.log" &
  pids+=($!)
  waitFor 120 "the demo site $1" test -s "$work/$1.address"
}
startSite fast
startSite slow 40000
fastPage=$(head -n 1 "$work/fast.address")
slowPage=$(head -n 1 "$work/slow.address")

setClipboard() {
  printf '%s' "$1" | xclip -selection clipboard -t UTF8_STRING -i
  waitFor 5 "the clipboard" bash -c '[[ "$(xclip -selection clipboard -o)" == "$1" ]]' _ "$1"
}

# Program windows and their states.
program_pid=
mainWindow=
startProgram() {
  "$program" >"$work/program.log" 2>&1 &
  program_pid=$!
  pids+=("$program_pid")
  waitFor 20 "the main window" xdotool search --onlyvisible --name '^Vumbrel  '
  mainWindow=$(xdotool search --onlyvisible --name '^Vumbrel  ' | head -n 1)
}
mapState() { xwininfo -id "$1" | sed -n 's/^ *Map State: //p'; }
wmState() { xprop -id "$1" WM_STATE 2>/dev/null | sed -n 's/^[[:space:]]*window state: //p'; }
onTaskbar() { xprop -root _NET_CLIENT_LIST | grep -qiw "$(printf '0x%x' "$1")"; }
isShown() { [[ $(mapState "$1") == IsViewable ]]; }
isHidden() { [[ $(mapState "$1") == IsUnMapped && $(wmState "$1") != Iconic ]] && ! onTaskbar "$1"; }
isIconic() { [[ $(wmState "$1") == Iconic ]] && onTaskbar "$1"; }
# The outer frame's top-left corner (the client's corner less the frame).
frameCorner() {
  local x y extents left right top bottom
  x=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left X: *//p')
  y=$(xwininfo -id "$1" | sed -n 's/^ *Absolute upper-left Y: *//p')
  extents=$(xprop -id "$1" _NET_FRAME_EXTENTS | sed -n 's/.*= //p' | tr -d ' ')
  IFS=, read -r left right top bottom <<<"${extents:-0,0,0,0}"
  echo "$((x - left)),$((y - top))"
}
isCentred() { [[ $(frameCorner "$1") == "$(((1280 - 805) / 2)),$(((800 - 621) / 2))" ]]; }
# Makes the main window the active one, with the keyboard focus, so that
# keys reach it and not whatever had the focus before.
hasFocus() { [[ $(xdotool getwindowfocus) == "$1" ]]; }
focusMain() {
  xdotool windowactivate --sync "$mainWindow" >/dev/null 2>&1 || true
  waitFor 10 "the keyboard focus on the main window" hasFocus "$mainWindow"
}
# Clicks at a point of the main window's client area.
clickAt() {  # x y [button]
  xdotool mousemove --window "$mainWindow" "$1" "$2" click "${3:-1}"
}
# The popup menu that is open now, if any: a top-level override-redirect
# window of the program.
openMenu() {
  local w
  for w in $(xdotool search --onlyvisible --class vumbrel 2>/dev/null); do
    xwininfo -id "$w" | grep -q 'Override Redirect State: yes' || continue
    xwininfo -id "$w" -tree | grep -q 'Parent window id: .*(the root window)' || continue
    echo "$w"
    return 0
  done
  return 1
}
# Chooses item n (1-based) of the popup menu that opens now.
chooseItem() {
  waitFor 5 "a popup menu" openMenu
  local i
  for ((i = 0; i < $1; i++)); do xdotool key Down; done
  xdotool key Return
  waitFor 5 "the menu to close" bash -c "$(declare -f openMenu); ! openMenu"
}
# The program's tray icon: a small window of the program, embedded in the tray.
trayIcon() {
  local w width height
  for w in $(xdotool search --onlyvisible --class vumbrel 2>/dev/null); do
    width=$(xwininfo -id "$w" | sed -n 's/^ *Width: //p')
    height=$(xwininfo -id "$w" | sed -n 's/^ *Height: //p')
    if ((width <= 64 && height <= 64)); then
      echo "$w"
      return 0
    fi
  done
  return 1
}

# Control positions in the client area (the tab control's page at 8, 8).
resolveButton=(538 54)   # 按钮3 一键获取内容
autoDownload=(688 55)    # 选择框1 自动下载
folderEdit=(330 518)     # 编辑框3
listEmpty=(380 460)      # 超级列表框1, below the rows

folder="$work/björn/Видео 🎬"
mkdir -p "$folder"

sha() { sha256sum <"$1" | cut -d ' ' -f 1; }
expected=()
for f in "$media"/lesson-*.mp4; do expected+=("$(sha "$f")"); done
lessons=${#expected[@]}
# The HLS lessons' files are MP4 files of their own making (the scripted demo
# checks their packets); here they must be there, beside the exact ones.
hlsLessons=$(compgen -G "$media/hls/lesson-*/" | wc -l)
allExact() {
  local got=() f want
  for f in "$folder"/*.mp4; do [[ -f $f ]] && got+=("$(sha "$f")"); done
  ((${#got[@]} == lessons + hlsLessons)) || return 1
  for want in "${expected[@]}"; do
    printf '%s\n' "${got[@]}" | grep -qx "$want" || return 1
  done
}
# A download under way writes "<title>.mp4.part" and renames it when whole.
anyFile() { compgen -G "$folder/*.mp4" >/dev/null || compgen -G "$folder/*.mp4.part" >/dev/null; }

# Presses 一键获取内容 for the page on the clipboard, then 开始 on the first
# row (again while the rows are not there yet) until its file appears.
resolveAndStart() {
  clickAt "${resolveButton[@]}"
  local end=$((SECONDS + 30))
  until anyFile; do
    ((SECONDS < end)) || fail "no download started"
    focusMain
    clickAt "${listEmpty[@]}"
    xdotool key Home
    clickAt "${listEmpty[@]}" 3
    chooseItem 1   # 开始
    pollFor 3 anyFile || true
  done
}

step "with a tray: trayer, then the program"
trayer --edge bottom --align right --widthtype pixel --width 120 --heighttype pixel --height 32 \
  --SetDockType true >"$work/trayer.log" 2>&1 &
trayer_pid=$!
pids+=("$trayer_pid")
waitFor 10 "trayer" xdotool search --onlyvisible --class trayer
startProgram
waitFor 10 "the window shown centred" isCentred "$mainWindow"

step "a save folder outside GBK, typed by pasting into 编辑框3"
# Pasted, then copied back out of the box to see that it holds the folder.
folderTaken() {
  setClipboard "-"
  clickAt "${folderEdit[@]}"
  xdotool key ctrl+a ctrl+c
  pollFor 3 bash -c '[[ "$(xclip -selection clipboard -o)" == "$1" ]]' _ "$folder"
}
for attempt in 1 2 3; do
  focusMain
  setClipboard "$folder"
  clickAt "${folderEdit[@]}"
  xdotool key ctrl+a ctrl+v
  folderTaken && break
  ((attempt < 3)) || fail "编辑框3 did not take the folder"
done

step "copy the page address, 一键获取内容, 自动下载, 开始: every file exact"
setClipboard "$fastPage"
focusMain
clickAt "${autoDownload[@]}"
resolveAndStart
waitFor 60 "every lesson downloaded exact (auto-advance)" allExact
[[ ! -e $work/bj?rn ]] || fail "a folder named through GBK appeared"

step "minimise: hidden, with the tray icon; 显示窗口 brings it back centred"
waitFor 10 "the tray icon" trayIcon
tray=$(trayIcon)
xdotool windowmove "$mainWindow" 30 40
waitFor 5 "the window moved" bash -c "$(declare -f frameCorner isCentred); ! isCentred $mainWindow"
xdotool windowminimize "$mainWindow"
waitFor 10 "the window hidden (no taskbar button)" isHidden "$mainWindow"
isShown "$tray" || fail "the tray icon is gone"
xdotool mousemove --window "$tray" 4 4 click 1
chooseItem 1   # 显示窗口
waitFor 10 "the window shown again" isShown "$mainWindow"
waitFor 10 "the window centred" isCentred "$mainWindow"

step "联系作者 then OK: the program keeps running"
xdotool windowminimize "$mainWindow"
waitFor 10 "the window hidden" isHidden "$mainWindow"
xdotool mousemove --window "$tray" 4 4 click 1
chooseItem 2   # 联系作者
waitFor 10 "the contact box" xdotool search --onlyvisible --name '^联系作者$'
box=$(xdotool search --onlyvisible --name '^联系作者$' | head -n 1)
xdotool windowactivate --sync "$box" >/dev/null 2>&1 || true
waitFor 10 "the keyboard focus on the contact box" hasFocus "$box"
xdotool key Return
waitFor 10 "the contact box closed" bash -c "! xdotool search --onlyvisible --name '^联系作者\$'"
sleep 1  # what is tested is that nothing ends the program now
kill -0 "$program_pid" 2>/dev/null || fail "closing the contact box ended the program"
xdotool mousemove --window "$tray" 4 4 click 1
chooseItem 1   # 显示窗口
waitFor 10 "the window back after the contact box" isShown "$mainWindow"

step "the tray goes away while the window hides in it: the window comes back to the taskbar"
xdotool windowminimize "$mainWindow"
waitFor 10 "the window hidden" isHidden "$mainWindow"
kill "$trayer_pid"
backOnTaskbar() { onTaskbar "$1" && { isIconic "$1" || isShown "$1"; }; }
waitFor 10 "the window back on the taskbar" backOnTaskbar "$mainWindow"
xdotool windowactivate "$mainWindow"
waitFor 10 "the window restored from the taskbar" isShown "$mainWindow"

step "Esc while a download runs: the program ends at once with code 0"
rm -f "$folder"/*.mp4 "$folder"/*.mp4.part
setClipboard "$slowPage"
resolveAndStart
compgen -G "$folder/*.mp4.part" >/dev/null || fail "the slow download had finished"
focusMain
xdotool key Escape
# At once: the exit waits at most one stop (a second) for the running task,
# so four seconds leave room for a loaded machine and still catch an exit
# that waits on the network.
pressed=${EPOCHREALTIME/./}
while kill -0 "$program_pid" 2>/dev/null; do
  ((${EPOCHREALTIME/./} - pressed < 4000000)) || fail "Esc did not end the program within 4 s"
  sleep 0.05
done
code=0
wait "$program_pid" || code=$?
((code == 0)) || fail "the program ended with code $code"
# Nothing looks finished: no final name, and the temporary file is gone.
! compgen -G "$folder/*.mp4" >/dev/null || fail "a file under its final name after Esc"
! compgen -G "$folder/*.mp4.part" >/dev/null || fail "a temporary file left after Esc"

step "started without a tray: a minimised window stays on the taskbar and comes back"
startProgram
xdotool windowminimize "$mainWindow"
waitFor 10 "the window minimised with its taskbar button" isIconic "$mainWindow"
sleep 0.5  # a hide would follow at once
isIconic "$mainWindow" || fail "the window hid itself with no tray to bring it back"
xdotool windowactivate "$mainWindow"
waitFor 10 "the window restored from the taskbar" isShown "$mainWindow"
focusMain
xdotool key Escape
waitFor 10 "the program to end" bash -c "! kill -0 $program_pid"
code=0
wait "$program_pid" || code=$?
((code == 0)) || fail "the program ended with code $code"

echo "PASS: the real window, with and without a tray"
