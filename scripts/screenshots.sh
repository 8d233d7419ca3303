#!/usr/bin/env bash
# Pictures of the window for a person to look at. Starts Partexa under a
# virtual X server with a window manager, drives the main journeys with
# xdotool as a user would (a split with recovery pieces, a join that
# rebuilds a lost piece, the replace question, a later piece, a wrong
# password, a cancelled job, a set on read-only media, ...) and saves one
# PNG per step under build/screenshots/.
#
# Needs Xvfb, openbox, xdotool and ImageMagick's import; on Debian:
#   apt-get install xvfb openbox xdotool imagemagick
# CI does not run it. The read-only journey needs root (a read-only bind
# mount) and is left out otherwise.
#
# Usage: scripts/screenshots.sh      (builds build/app/partexa when missing)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

for tool in Xvfb openbox xdotool import; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "error: $tool is missing; apt-get install xvfb openbox xdotool imagemagick" >&2
    exit 1
  fi
done

program=$root/build/app/partexa
if [ ! -x "$program" ]; then
  scripts/deps.sh
  cmake -S . -B build -G Ninja >/dev/null
  cmake --build build -j "${PARTEXA_JOBS:-$(nproc)}" --target partexa
fi

out=$root/build/screenshots
rm -rf "$out"
mkdir -p "$out"
work=$(mktemp -d /tmp/partexa-screenshots-XXXXXX)
mkdir -m 700 "$work/runtime" "$work/config"
files=$work/files
mkdir "$files"

xvfb_pid="" wm_pid="" bus_pid="" app_pid="" mounted=""
end() {  # PID: ends a process this script started, and waits for it
  if [ -n "$1" ]; then
    kill "$1" 2>/dev/null || true
    wait "$1" 2>/dev/null || true
  fi
}
cleanup() {
  end "$app_pid"
  end "$wm_pid"
  end "$bus_pid"
  end "$xvfb_pid"
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A free display, chosen by the server itself.
exec 5>"$work/display"
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$work/display")"
# A session bus of its own, so that nothing starts one for the display and
# leaves it running (Qt connects to it; the notifications go there).
if command -v dbus-daemon >/dev/null 2>&1; then
  dbus-daemon --session --nofork --address="unix:path=$work/bus" >"$work/bus.log" 2>&1 &
  bus_pid=$!
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/bus"
else
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
fi
openbox --sm-disable >"$work/openbox.log" 2>&1 &
wm_pid=$!
sleep 1

# The user's desktop: Spanish, a configuration folder of its own.
export LANGUAGE=es LC_ALL=C.UTF-8 XDG_CONFIG_HOME=$work/config XDG_RUNTIME_DIR=$work/runtime
export QT_QPA_PLATFORM=xcb

step=0
shot() {  # NAME: the whole screen as NN-NAME.png
  sleep 0.6
  step=$((step + 1))
  import -window root "$out/$(printf %02d "$step")-$1.png"
}

wait_for() {  # TITLE: waits until a window of that title shows; prints its id
  local id=""
  for _ in $(seq 300); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -1) && [ -n "$id" ] && break
    sleep 0.1
  done
  [ -n "$id" ] || { echo "error: no window \"$1\" came up" >&2; exit 1; }
  echo "$id"
}

wait_gone() {  # TITLE
  for _ in $(seq 300); do
    xdotool search --onlyvisible --name "^$1\$" >/dev/null 2>&1 || return 0
    sleep 0.1
  done
  echo "error: window \"$1\" stays open" >&2
  exit 1
}

answer() {  # TITLE KEYS...: answers that window from the keyboard
  local id
  id=$(wait_for "$1")
  shift
  xdotool windowactivate --sync "$id" 2>/dev/null || true
  xdotool key --clearmodifiers "$@"
}

start() {  # [FILE]: a fresh window, with FILE chosen
  "$program" "$@" >"$work/partexa.log" 2>&1 &
  app_pid=$!
  win=$(wait_for "Partexa v0.1")
  read -r width height < <(xdotool getwindowgeometry --shell "$win" | awk -F= '/WIDTH|HEIGHT/ {printf "%s ", $2} END {print ""}')
}

stop() {
  end "$app_pid"
  app_pid=""
}

# Clicks a point of the main window given in dialog units (the window is
# 264 x 157 units).
click() {  # X Y
  xdotool windowactivate --sync "$win" 2>/dev/null || true
  xdotool mousemove --window "$win" $(($1 * width / 264)) $(($2 * height / 157)) click 1
  sleep 0.3
}
# The controls, by where the window's template puts them.
press_split() { click 228 36; }
press_join() { click 229 59; }
press_cancel() { click 229 121; }
press_size_help() { click 180 43; }
tick_custom() { click 20 43; }
tick_compress() { click 21 85; }
tick_password() { click 21 102; }
tick_recovery() { click 21 119; }
type_size() {  # TEXT
  click 110 43
  xdotool key --clearmodifiers ctrl+a
  xdotool type --delay 40 "$1"
}
type_password() {  # TEXT
  click 128 101
  xdotool type --delay 40 "$1"
}
choose_strongest_level() {
  click 140 85
  xdotool key --clearmodifiers End Return
  sleep 0.3
}

head -c 30000000 /dev/urandom >"$files/fotos.tar"
printf 'Querida Ana:\nTe mando las fotos del viaje.\n' >"$files/carta.txt"
head -c 200000 /dev/urandom >>"$files/carta.txt"

# 1. The first start, and the "?" help about sizes.
start "$files/fotos.tar"
shot first-start
tick_custom
press_size_help
shot size-help
xdotool key Escape

# 2. A size the box cannot read.
type_size "1,5"
press_split
wait_for Mensaje >/dev/null
shot illegal-size
answer Mensaje Return
wait_gone Mensaje

# 3. A split in pieces of 1 MB with recovery pieces.
type_size "1M"
tick_recovery
shot split-with-recovery
press_split
wait_for Informe >/dev/null
shot split-report
answer Informe Return
wait_gone Informe
stop

# 4. One piece lost: the join rebuilds it first (the choices are
# remembered from the last start).
rm "$files/fotos.tar" "$files/fotos.tar.D07"
start "$files/fotos.tar.D01"
shot remembered-choices
press_join
wait_for Informe >/dev/null
shot join-repaired
answer Informe Return
wait_gone Informe

# 5. The rebuilt file is there now: the join asks before it replaces it.
press_join
wait_for Mensaje >/dev/null
shot replace-question
answer Mensaje alt+n
wait_gone Mensaje
stop

# 6. A later piece: the window offers the set's first piece.
start "$files/fotos.tar.D05"
press_join
wait_for Mensaje >/dev/null
shot later-piece
answer Mensaje alt+n
wait_gone Mensaje
stop

# 7. A piece lost from a set without recovery pieces.
mkdir "$files/sin-recuperacion"
cp "$files/fotos.tar" "$files/sin-recuperacion/"
start "$files/sin-recuperacion/fotos.tar"
tick_recovery  # remembered as ticked: untick it
type_size "5M"
press_split
answer Informe Return
wait_gone Informe
stop
rm "$files/sin-recuperacion/fotos.tar" "$files/sin-recuperacion/fotos.tar.D03" "$files/sin-recuperacion/fotos.tar.D05"
start "$files/sin-recuperacion/fotos.tar.D01"
press_join
wait_for Mensaje >/dev/null
shot piece-missing
answer Mensaje Return
wait_gone Mensaje
stop

# 8. A set with a password, joined with a wrong one three times.
start "$files/carta.txt"
tick_compress
tick_password
type_password "secreto"
type_size "0.10"
press_split
answer Informe Return
wait_gone Informe
stop
rm "$files/carta.txt"
start "$files/carta.txt.D01"
press_join
wait_for Password >/dev/null
shot password
xdotool type --delay 40 "malo"
xdotool key Return
sleep 1
wait_for Password >/dev/null
shot password-wrong-once
xdotool type --delay 40 "peor"
xdotool key Return
sleep 1
wait_for Password >/dev/null
shot password-last-try
xdotool type --delay 40 "nada"
xdotool key Return
wait_for Mensaje >/dev/null
shot password-refused
answer Mensaje Return
wait_gone Mensaje
stop

# 9. A long job, cancelled with "Cancelar".
head -c 400000000 /dev/urandom >"$files/grande.iso"
start "$files/grande.iso"
choose_strongest_level
press_split
sleep 1
shot working
press_cancel
wait_for Mensaje >/dev/null
shot cancelled
answer Mensaje Return
wait_gone Mensaje
stop

# 10. A set on read-only media: the join asks where the file goes.
if [ "$(id -u)" -eq 0 ]; then
  mkdir "$files/cdrom" "$files/destino"
  cp "$files"/fotos.tar.D* "$files"/fotos.tar.R* "$files"/fotos.tar.sha256 "$files/cdrom/"
  if mount --bind "$files/cdrom" "$files/cdrom" 2>/dev/null; then
    mounted=$files/cdrom
    mount -o remount,bind,ro "$files/cdrom"
    start "$files/cdrom/fotos.tar.D01"
    press_join
    wait_for Mensaje >/dev/null
    shot read-only-media
    answer Mensaje Return
    dialog=$(wait_for "Elija dónde guardar el archivo unido")
    shot choose-folder
    xdotool windowactivate --sync "$dialog" 2>/dev/null || true
    xdotool key --clearmodifiers ctrl+a
    xdotool type --delay 20 "$files/destino"
    xdotool key Return
    wait_for Informe >/dev/null
    shot read-only-joined
    answer Informe Return
    wait_gone Informe
    stop
    umount "$files/cdrom"
    mounted=""
  fi
fi

echo "Pictures in $out:"
ls "$out"
