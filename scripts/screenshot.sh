#!/usr/bin/env bash
# Takes a screenshot of the main window: starts a virtual X server, opens the
# window from a temporary working folder holding the shipped data files,
# captures the window's inside area into docs/window.png and cleans up.
#
#   BUILD_DIR  build folder with kelvo-patch (default: build; built if missing)
#   OUTPUT     where the PNG goes (default: docs/window.png)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}
output=${OUTPUT:-docs/window.png}
title="KELVO Patch Downloader"

for tool in Xvfb xwininfo xprop import; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: $tool is missing; run scripts/install-deps.sh" >&2
        exit 1
    fi
done

if [[ ! -x "$build_dir/kelvo-patch" || ! -e "$build_dir/kelvo-patch-window.so" ]]; then
    echo "screenshot: building $build_dir/kelvo-patch and its window module"
    cmake -S . -B "$build_dir" -G Ninja >/dev/null
    cmake --build "$build_dir" --target kelvo-patch kelvo-patch-window
fi
binary=$(cd "$build_dir" && pwd)/kelvo-patch

xvfb_pid=""
program_pid=""
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-screenshot-XXXXXX")
cleanup() {
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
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

cp "$build_dir"/data/* "$work/"
# No window manager: the capture is the window's inside area, without a frame.
(cd "$work" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY "$binary") >"$work/program.log" 2>&1 &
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
