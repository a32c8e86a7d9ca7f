#!/usr/bin/env bash
# The window under a real X server (Xvfb), measured side by side in one run:
#  1. responsiveness: during a paced download of about SECONDS seconds, the
#     window is pinged as a window manager does and a key is typed into the
#     version field every 100 ms; the answers' and repaints' latencies;
#  2. a close mid-transfer: exit status and files left under a final name;
#  3. speed: the same archive at full speed through the window ("Download
#     Files" pressed) and in batch mode, each timed from the console's
#     "started!" line to "Download finished!", RUNS times each, alternately.
#
#   bash bench/window.sh        BUILD_DIR (default: build-window), DURATION (60 s),
#                               SIZE_MB (1024), RUNS (5)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source scripts/lib/xvfb.sh
build_dir=${BUILD_DIR:-build-window}
seconds=${DURATION:-60}
size_mb=${SIZE_MB:-1024}
runs=${RUNS:-5}
title="KELVO Patch Downloader"

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=ON >/dev/null
cmake --build "$build_dir" --target kelvo-patch kelvo-patch-window kelvo-x-driver kelvo-demo-server >/dev/null
build_dir=$(cd "$build_dir" && pwd)
binary=$build_dir/kelvo-patch
driver=$build_dir/tests/kelvo-x-driver
demo_server=$build_dir/tests/kelvo-demo-server

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-window-bench-XXXXXX")
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
    xvfb_stop
    rm -rf "$work"
}
trap cleanup EXIT

xvfb_start 800x600x24

# Serves root/ on a free port, paced at $1 bytes a second (0: full speed); sets port.
serve() {
    rm -f "$work/port"
    "$demo_server" --root "$work/root" --port-file "$work/port" --rate "$1" >"$work/server.log" 2>&1 &
    pids+=($!)
    server_pid=$!
    for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
    port=$(tr -d '[:space:]' <"$work/port")
}
stop_server() { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }

# Opens the window in a fresh working folder; sets program_pid and window.
open_window() {
    rm -rf "$work/folder" && mkdir -p "$work/folder" && cp "$build_dir"/data/* "$work/folder/"
    sync -f "$work"  # the removal's own disk work done before anything is timed
    (cd "$work/folder" && exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY \
        KELVO_PATCH_HOST="127.0.0.1:$port" KELVO_MANIFEST_HOST="127.0.0.1:$port" "$binary") >"$work/program.log" 2>&1 &
    program_pid=$!
    pids+=($program_pid)
    window=""
    for _ in $(seq 100); do
        window=$("$driver" find "$title" 2>/dev/null || true)
        [[ -n "$window" ]] && break
        sleep 0.1
    done
    [[ -n "$window" ]] || { echo "window.sh: no window" >&2; cat "$work/program.log" >&2; exit 1; }
    sleep 0.5
}
# Types the version and presses "Download Files".
start_download() {
    "$driver" click "$window" 298 251
    "$driver" type "$window" 233
    "$driver" click "$window" 96 367
}
now() { date +%s.%N; }

"$demo_server" --make-demo "$work/root" >/dev/null
archive=$work/root/patch/assets_kelvo_main/assets_kelvo_main_232to233/assets_kelvo_main_232to233.zip

echo "== 1. responsiveness during a ${seconds}-second download, and 2. a close mid-transfer"
# The .zip alone, at a pace that makes it last about $seconds seconds plus a margin.
head -c $((2 * 1024 * 1024)) /dev/urandom >"$archive"
serve $(( 2 * 1024 * 1024 / (seconds + 10) ))
open_window
start_download
sleep 1
"$driver" probe "$window" "$seconds" 275 240 46 22 | sed 's/^/  /'
"$driver" close "$window"
status=0
wait "$program_pid" || status=$?
final=$(find "$work/folder/downloads" -type f ! -name '*.tmp*' ! -name '.*' | wc -l)
echo "  close mid-transfer: exit status $status; files under a final name: $final"
grep -q "You stopped the download!" "$work/program.log" && echo "  console: You stopped the download!"
stop_server

echo "== 3. ${size_mb} MiB at full speed: window against batch mode, $runs runs each"
# Random bytes that end in the end record of an archive without volumes:
# the walk reads it, and ends at the ".z01" the server then does not have.
{ head -c $((size_mb * 1024 * 1024)) /dev/urandom; printf 'PK\005\006'; head -c 18 /dev/zero; } >"$archive"
rm -f "${archive%.zip}".z[0-9]*
serve 0
window_times=()
batch_times=()
for run in $(seq "$runs"); do
    open_window
    "$driver" click "$window" 298 251
    "$driver" type "$window" 233
    # The transfer's time: from the console's "started!" line (after the
    # press has saved the selection) to "Download finished!"; the same for
    # the batch run below.
    "$driver" click "$window" 96 367
    until grep -q "started!" "$work/program.log"; do sleep 0.002; done
    started=$(now)
    until grep -q "Download finished!" "$work/program.log"; do sleep 0.005; done
    window_times+=("$(echo "$(now) - $started" | bc)")
    "$driver" close "$window"; wait "$program_pid" || true

    rm -rf "$work/batch" && mkdir -p "$work/batch/out"  # batch mode needs the folder
    sync -f "$work"  # the removal's own disk work done before the clock runs
    : >"$work/batch.log"
    (cd "$work/batch" && KELVO_PATCH_HOST="127.0.0.1:$port" "$binary" live ft=main pv=xtoy save="$work/batch/out" version=233 >"$work/batch.log" 2>&1) &
    batch_pid=$!
    until grep -q "started!" "$work/batch.log"; do sleep 0.002; done
    started=$(now)
    until grep -q "Download finished!" "$work/batch.log"; do sleep 0.005; done
    batch_times+=("$(echo "$(now) - $started" | bc)")
    wait "$batch_pid" || true
    echo "  run $run: window ${window_times[-1]} s, batch ${batch_times[-1]} s"
done
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }
w=$(median "${window_times[@]}")
b=$(median "${batch_times[@]}")
echo "  median: window $w s, batch $b s, window/batch $(echo "scale=3; $w / $b" | bc)"
