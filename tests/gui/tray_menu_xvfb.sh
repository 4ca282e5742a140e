#!/usr/bin/env bash
# The tray icon on a real X display with a tray host (trayer): a right click
# on the icon opens its menu, and its first item, "Kapcsolat most", starts a
# cycle, seen in the log (the agent's server is a closed port).
#
#   tray_menu_xvfb.sh VENDALORN VENDALORN_CLI
# Exit 77 (skipped) when Xvfb, trayer or xdotool is missing.
set -euo pipefail

vendalorn=$1
cli=$2
for tool in Xvfb trayer xdotool perl; do
  command -v "$tool" >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in trayer.log app.log; do
    [[ -s "$work/$log" ]] && { echo "--- $log" >&2; cat "$work/$log" >&2; }
  done
  exit 1
}

# Polls until the command succeeds (it runs anew each time). The limit is
# wall-clock time, not a number of tries: on a loaded machine each try of an
# X client can itself take seconds.
await() {
  local deadline=$((SECONDS + 60))
  while ((SECONDS < deadline)); do "$@" && return 0; sleep 0.1; done
  return 1
}

# The visible windows of the program, one "id x y width height" line each.
windows() {
  local id
  for id in $(xdotool search --onlyvisible --class vendalorn 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$id")"
    echo "$WINDOW $X $Y $WIDTH $HEIGHT"
  done
}
icon() { windows | awk '$4 <= 48 && $5 <= 48' | head -n 1; }
has_icon() { [[ -n "$(icon)" ]]; }

# A private display on a free number; no session bus, so Qt uses the X tray.
exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
await test -s "$work/display" || fail "Xvfb did not start"
export DISPLAY=":$(head -n 1 "$work/display")"
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
# libxkbcommon-x11 copies keymap names with strndup() from buffers that are not
# terminated within the length, which is allowed; a sanitizer build's strict
# string checks would read past them and abort the window at start.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}strict_string_checks=0"

trayer --edge top --align left --widthtype pixel --width 120 --heighttype pixel --height 24 \
  >"$work/trayer.log" 2>&1 &
pids+=($!)
await xdotool search --class trayer >/dev/null || fail "the tray host did not start"

port=$(perl -MIO::Socket::INET -e 'print IO::Socket::INET->new(Listen => 1, LocalAddr => "127.0.0.1")->sockport')
mkdir "$work/agent"
printf '%s\r\n' '[ConnStart]' 'AutoConn=False' '[System]' 'ServerCount=1' \
  '[Server1]' 'Server=127.0.0.1' 'Login=u' 'Password=p' 'SenderAddr=u@localhost' \
  "POP3Port=$port" "SMTPPort=$port" 'ForeignDirRoot=' 'ForeignHanding=Delete' 'InBoxCount=0' 'OutBoxCount=0' >"$work/settings.txt"
"$cli" settings encode "$work/settings.txt" -o "$work/agent/Vendalorn.ini" >/dev/null

"$vendalorn" -C "$work/agent" >"$work/app.log" 2>&1 &
pids+=($!)
await has_icon || fail "no tray icon was embedded"
read -r _ x y width height <<<"$(icon)"
[[ ! -e "$work/agent/Vendalorn.Log" ]] || fail "a cycle ran before it was asked for"

started() { grep -q "Sikertelen POP3 kapcsolódás" "$work/agent/Vendalorn.Log" 2>/dev/null; }
# The window that is visible now and was not in the list given.
new_window() { windows | grep -v -w -F -f <(printf '%s\n' "$1") | head -n 1; }

# Opens the icon's menu and clicks its first item with the pointer, which
# reaches a popup as soon as it is mapped (keys wait for its keyboard grab,
# which on a loaded machine can come later). A try whose click came too early
# is made again.
for try in 1 2 3; do
  known=$(windows | cut -d' ' -f1)
  xdotool mousemove $((x + width / 2)) $((y + height / 2)) click 3
  await test -n "$(new_window "$known")" || fail "a right click on the icon opened no menu"
  read -r _ mx my mwidth mheight <<<"$(new_window "$known")"
  xdotool mousemove $((mx + mwidth / 2)) $((my + mheight / 6)) click 1
  for _ in $(seq 100); do started && break; sleep 0.1; done
  started && break
  echo "try $try: no cycle yet, the menu is opened again"
  xdotool key Escape
done
started || fail "\"Kapcsolat most\" from the menu started no cycle"
echo "ok: the icon's menu started a cycle"
