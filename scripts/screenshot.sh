#!/usr/bin/env bash
# Takes screenshots of the main window: starts a virtual X server, opens the
# window from a temporary working folder holding the shipped data files,
# captures the window's inside area at rest into docs/window.png, then
# starts a slow download from the bundled demo server on 127.0.0.1 and
# captures the window during it into docs/window-transfer.png; cleans up.
#
#   BUILD_DIR        build folder with kelvo-patch (default: build; built if missing)
#   OUTPUT           where the picture at rest goes (default: docs/window.png)
#   TRANSFER_OUTPUT  where the picture during a transfer goes
#                    (default: docs/window-transfer.png; empty: none)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}
output=${OUTPUT:-docs/window.png}
transfer_output=${TRANSFER_OUTPUT-docs/window-transfer.png}
title="KELVO Patch Downloader"

for tool in Xvfb xwininfo xprop import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: $tool is missing; run scripts/install-deps.sh" >&2
        exit 1
    fi
done

if [[ ! -x "$build_dir/kelvo-patch" || ! -e "$build_dir/kelvo-patch-window.so" || ! -x "$build_dir/tests/kelvo-x-driver" || ! -x "$build_dir/tests/kelvo-demo-server" ]]; then
    echo "screenshot: building $build_dir/kelvo-patch, its window module and its helpers"
    cmake -S . -B "$build_dir" -G Ninja >/dev/null
    cmake --build "$build_dir" --target kelvo-patch kelvo-patch-window kelvo-x-driver kelvo-demo-server
fi
binary=$(cd "$build_dir" && pwd)/kelvo-patch
driver=$(cd "$build_dir" && pwd)/tests/kelvo-x-driver
demo_server=$(cd "$build_dir" && pwd)/tests/kelvo-demo-server

xvfb_pid=""
program_pid=""
server_pid=""
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-screenshot-XXXXXX")
cleanup() {
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    if [[ -n "$xvfb_pid" ]]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

# The first display number nothing else holds.
display=99
while [[ -e /tmp/.X$display-lock || -e /tmp/.X11-unix/X$display ]]; do
    display=$((display + 1))
done

Xvfb ":$display" -screen 0 800x600x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do
    xwininfo -root >/dev/null 2>&1 && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
xwininfo -root >/dev/null 2>&1 || { echo "screenshot: the X server did not start" >&2; exit 1; }

# The demo patch data, served slowly so a download lasts; the picture at
# rest is taken before anything asks the server.
mkdir -p "$work/folder"
"$demo_server" --make-demo "$work/root" >/dev/null
"$demo_server" --root "$work/root" --port-file "$work/port" --rate 40000 >"$work/server.log" 2>&1 &
server_pid=$!
for _ in $(seq 100); do
    [[ -s "$work/port" ]] && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.log" >&2; exit 1; }
    sleep 0.1
done
port=$(tr -d '[:space:]' <"$work/port")

cp "$build_dir"/data/* "$work/folder/"
# No window manager: the capture is the window's inside area, without a frame.
(cd "$work/folder" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
    KELVO_PATCH_HOST="127.0.0.1:$port" KELVO_MANIFEST_HOST="127.0.0.1:$port" "$binary") >"$work/program.log" 2>&1 &
program_pid=$!

window=""
for _ in $(seq 100); do
    window=$(xwininfo -root -tree | awk -v t="\"$title\":" '$2 " " $3 " " $4 == t { print $1; exit }')
    [[ -n "$window" ]] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; exit 1; }
    sleep 0.1
done
if [[ -z "$window" ]]; then
    echo "screenshot: the window did not appear within 10 seconds" >&2
    cat "$work/program.log" >&2
    exit 1
fi
sleep 1  # let it paint

echo "screenshot: window $window, $(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')"
# The size hints the window manager would honour: minimum and maximum alike.
xprop -id "$window" WM_NORMAL_HINTS | sed 's/^/screenshot: /'

mkdir -p "$(dirname "$output")"
import -window "$window" "$output"
echo "screenshot: wrote $output"

[[ -n "$transfer_output" ]] || exit 0
# Version 233 into its field, then "Download Files"; the picture once the
# progress bar has shown a few figures.
"$driver" click "$window" 298 251
"$driver" type "$window" 233
"$driver" click "$window" 96 367
for _ in $(seq 100); do
    grep -q '% ' "$work/program.log" && break
    sleep 0.1
done
sleep 3
mkdir -p "$(dirname "$transfer_output")"
import -window "$window" "$transfer_output"
echo "screenshot: wrote $transfer_output"
# Closing stops the download as Stop does; the program then ends with status 0.
"$driver" close "$window"
status=0
wait "$program_pid" || status=$?
program_pid=""
echo "screenshot: the program ended with status $status after the close"
