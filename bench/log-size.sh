#!/usr/bin/env bash
# How much a batch download writes to its standard output: sent to a file
# (as a log) and shown on a terminal (run under script(1)), side by side in
# one run, against the demo patch server on 127.0.0.1 sending at a fixed
# rate, so the run lasts long enough for the progress line to matter.
# Writes its section of bench/results.md.
#
#   MIB=6              size of each of the two files (the .zip and one volume)
#   RATE=1000000       bytes a second the server sends
#   BUILD_DIR=build    a build with the tests (for kelvo-demo-server)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source bench/lib/results-section.sh

mib=${MIB:-6}
rate=${RATE:-1000000}
build_dir=${BUILD_DIR:-build}
cmake --build "$build_dir" --target kelvo-patch kelvo-demo-server >/dev/null
kelvo=$(cd "$build_dir" && pwd)/kelvo-patch

work=$(mktemp -d)
server_pid=
cleanup() {
    [[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

span=assets_kelvo_main_229to230
folder="$work/root/patch/assets_kelvo_main/$span"
mkdir -p "$folder"
# The walk reads the number of volumes from the .zip's end record.
source bench/lib/last-part.sh
write_last_part "$folder/$span.zip" $((mib * 1048576)) 1
head -c $((mib * 1048576)) /dev/urandom >"$folder/$span.z01"
"$build_dir/tests/kelvo-demo-server" --root "$work/root" --port-file "$work/port" --rate "$rate" >/dev/null &
server_pid=$!
for _ in $(seq 100); do [[ -s "$work/port" ]] && break; sleep 0.1; done
host=127.0.0.1:$(cat "$work/port")

# One download into a fresh folder, the command's standard output sent to
# sink; prints the bytes in out, the progress lines drawn there and seconds.
measure() {
    local out=$1 sink=$2; shift 2
    rm -rf "$work/save" && mkdir "$work/save"
    local started ended
    started=$(date +%s.%N)
    "$@" >"$sink"
    ended=$(date +%s.%N)
    printf '%s %s %.1f\n' "$(stat -c %s "$out")" "$(tr -cd '\r' <"$out" | wc -c)" "$(echo "$ended - $started" | bc)"
}
words=(live ft=main pv=xtoy "save=$work/save" version=230)
read -r log_bytes log_draws log_seconds < <(measure "$work/log.txt" "$work/log.txt" \
    env KELVO_PATCH_HOST="$host" "$kelvo" "${words[@]}")
# script(1) gives the program a terminal and keeps what it wrote (with a head line of its own).
read -r tty_bytes tty_draws tty_seconds < <(measure "$work/tty.txt" /dev/null \
    script -q -e -c "KELVO_PATCH_HOST=$host $(printf '%q ' "$kelvo" "${words[@]}")" "$work/tty.txt")

total_mib=$((2 * mib))
{
    echo "## Console output of a batch download (bench/log-size.sh)"
    echo
    echo "Two files of $mib MiB at $rate bytes a second from the demo server on 127.0.0.1, $(date -u +%Y-%m-%d)."
    echo
    echo "| standard output | bytes written | per MiB | progress lines drawn | seconds |"
    echo "| --- | --- | --- | --- | --- |"
    echo "| a file (a log) | $log_bytes | $((log_bytes / total_mib)) | $log_draws | $log_seconds |"
    echo "| a terminal | $tty_bytes | $((tty_bytes / total_mib)) | $tty_draws | $tty_seconds |"
    echo
    echo "Reproduce: \`bash bench/log-size.sh\`"
} | write_results_section log-size
echo "log: $log_bytes bytes, $log_draws draws; terminal: $tty_bytes bytes, $tty_draws draws"
