#!/usr/bin/env bash
# Takes screenshots of the main window: starts a virtual X server
# (scripts/lib/xvfb.sh), opens the window from a temporary working folder
# holding the shipped data files, captures the window's inside area at
# rest, then starts a slow download from the bundled demo server on
# 127.0.0.1 and captures the window during it; cleans up.
#
#   bash scripts/screenshot.sh            the Qt window on Linux: docs/window.png
#                                         and docs/window-transfer.png
#   bash scripts/screenshot.sh --windows  the Win32 window, kelvo-patch.exe under
#                                         wine: docs/window-windows.png,
#                                         docs/window-windows-list.png (the channel
#                                         list open), docs/window-windows-transfer.png
#
#   BUILD_DIR        Linux build folder with kelvo-patch and the demo server
#                    (default: build; built if missing)
#   WINDOWS_BUILD_DIR  Windows build folder (--windows; default: build-windows;
#                    built with scripts/build-windows.sh if missing)
#   OUTPUT           where the picture at rest goes
#   LIST_OUTPUT      where the picture with the list open goes (--windows)
#   TRANSFER_OUTPUT  where the picture during a transfer goes (empty: none)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/lib/xvfb.sh

windows=0
if [[ "${1:-}" == --windows ]]; then
    windows=1
elif [[ $# -gt 0 ]]; then
    echo "usage: bash scripts/screenshot.sh [--windows]" >&2
    exit 2
fi

build_dir=${BUILD_DIR:-build}
windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}
if [[ $windows == 1 ]]; then
    output=${OUTPUT:-docs/window-windows.png}
    list_output=${LIST_OUTPUT:-docs/window-windows-list.png}
    transfer_output=${TRANSFER_OUTPUT-docs/window-windows-transfer.png}
else
    output=${OUTPUT:-docs/window.png}
    transfer_output=${TRANSFER_OUTPUT-docs/window-transfer.png}
fi
title="KELVO Patch Downloader"
# Control identifiers of the Win32 window (src/window/window_layout.hpp).
channel_menu=1002
version_field=1008
download_files_button=1012
status_line=1016

tools=(Xvfb xdpyinfo)
[[ $windows == 1 ]] || tools+=(xwininfo xprop import)
for tool in "${tools[@]}"; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "screenshot: $tool is missing; run scripts/install-deps.sh" >&2
        exit 1
    fi
done

linux_targets=(kelvo-demo-server)
[[ $windows == 1 ]] || linux_targets+=(kelvo-patch kelvo-patch-window kelvo-x-driver)
if [[ ! -x "$build_dir/tests/kelvo-demo-server" ||
    ( $windows == 0 && ( ! -x "$build_dir/kelvo-patch" || ! -e "$build_dir/kelvo-patch-window.so" ||
    ! -x "$build_dir/tests/kelvo-x-driver" ) ) ]]; then
    echo "screenshot: building ${linux_targets[*]} in $build_dir"
    cmake -S . -B "$build_dir" -G Ninja >/dev/null
    cmake --build "$build_dir" --target "${linux_targets[@]}"
fi
demo_server=$(cd "$build_dir" && pwd)/tests/kelvo-demo-server
if [[ $windows == 1 ]]; then
    if [[ ! -f "$windows_build_dir/kelvo-patch.exe" || ! -f "$windows_build_dir/kelvo-patch-window.dll" ||
        ! -f "$windows_build_dir/tests/kelvo-win-driver.exe" ]]; then
        echo "screenshot: building kelvo-patch.exe, its window module and kelvo-win-driver.exe in $windows_build_dir"
        WINDOWS_BUILD_DIR=$windows_build_dir WINDOWS_TARGETS="kelvo-patch kelvo-patch-window kelvo-win-driver" \
            bash scripts/build-windows.sh >/dev/null
    fi
    windows_build_dir=$(cd "$windows_build_dir" && pwd)
    binary=$windows_build_dir/kelvo-patch.exe
    wine_run=$windows_build_dir/wine-run
    win_driver() { "$wine_run" "$windows_build_dir/tests/kelvo-win-driver.exe" "$@"; }
else
    binary=$(cd "$build_dir" && pwd)/kelvo-patch
    driver=$(cd "$build_dir" && pwd)/tests/kelvo-x-driver
fi

program_pid=""
server_pid=""
work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-screenshot-XXXXXX")
cleanup() {
    if [[ -n "$program_pid" ]]; then kill "$program_pid" 2>/dev/null || true; wait "$program_pid" 2>/dev/null || true; fi
    if [[ -n "$server_pid" ]]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 800x600x24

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

if [[ $windows == 1 ]]; then
    cp "$windows_build_dir"/data/* "$work/folder/"
else
    cp "$build_dir"/data/* "$work/folder/"
fi
# No window manager: the capture is the window's inside area, without a frame.
if [[ $windows == 1 ]]; then
    (cd "$work/folder" && exec env KELVO_PATCH_HOST="127.0.0.1:$port" KELVO_MANIFEST_HOST="127.0.0.1:$port" \
        "$wine_run" "$binary") >"$work/program.log" 2>&1 &
else
    (cd "$work/folder" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
        KELVO_PATCH_HOST="127.0.0.1:$port" KELVO_MANIFEST_HOST="127.0.0.1:$port" "$binary") >"$work/program.log" 2>&1 &
fi
program_pid=$!

# Waits up to 10 s for the window (a wine start takes longer at first); sets window.
window=""
for _ in $(seq 100); do
    if [[ $windows == 1 ]]; then
        window=$(win_driver find "$title" 1 2>/dev/null || true)
    else
        window=$(xwininfo -root -tree | awk -v t="\"$title\":" '$2 " " $3 " " $4 == t { print $1; exit }')
    fi
    [[ -n "$window" ]] && break
    kill -0 "$program_pid" 2>/dev/null || { cat "$work/program.log" >&2; exit 1; }
    sleep 0.1
done
if [[ -z "$window" ]]; then
    echo "screenshot: the window did not appear" >&2
    cat "$work/program.log" >&2
    exit 1
fi
sleep 1  # let it paint

capture() {
    mkdir -p "$(dirname "$1")"
    if [[ $windows == 1 ]]; then
        win_driver capture "$window" "$1"
    else
        import -window "$window" "$1"
    fi
    echo "screenshot: wrote $1"
}

if [[ $windows == 1 ]]; then
    echo "screenshot: window $window"
else
    echo "screenshot: window $window, $(xwininfo -id "$window" | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')"
    # The size hints the window manager would honour: minimum and maximum alike.
    xprop -id "$window" WM_NORMAL_HINTS | sed 's/^/screenshot: /'
fi

capture "$output"

if [[ $windows == 1 && -n "$list_output" ]]; then
    win_driver open-list "$window" "$channel_menu"
    sleep 1
    # The open list is a window of its own above the window, so the copy
    # from the screen shows it where it lies over the client area.
    capture "$list_output"
    win_driver key "$window" esc
    sleep 0.5
fi

[[ -n "$transfer_output" ]] || exit 0
# Version 233 into its field, then "Download Files"; the picture once the
# progress bar has shown a few figures.
if [[ $windows == 1 ]]; then
    win_driver set-text "$window" "$version_field" 233
    win_driver click "$window" "$download_files_button"
    win_driver wait-prefix "$window" "$status_line" "Downloading" 30 >/dev/null 2>&1 || true
else
    "$driver" click "$window" 298 251
    "$driver" type "$window" 233
    "$driver" click "$window" 96 367
fi
for _ in $(seq 100); do
    grep -q '% ' "$work/program.log" && break
    sleep 0.1
done
sleep 3
capture "$transfer_output"
# Closing stops the download as Stop does; the program then ends with status 0.
if [[ $windows == 1 ]]; then
    win_driver close "$window"
else
    "$driver" close "$window"
fi
status=0
wait "$program_pid" || status=$?
program_pid=""
echo "screenshot: the program ended with status $status after the close"
