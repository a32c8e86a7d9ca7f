#!/usr/bin/env bash
# The Windows build under wine against the Linux build, side by side in one
# run against nginx on 127.0.0.1: the same patch range, the same files, the
# same machine. An indication only: wine is no Windows (its file and socket
# calls are Linux's, translated), so a figure on a real Windows machine may
# differ either way.
#   range:  the versions 230 to 239, each a .zip of 64 KiB and 4 volumes
#           of 1 MiB (50 files, many small transfers and commits);
#   large:  one .zip of 1 MiB and 2 volumes of 128 MiB (the byte path);
#   start:  `--version` (the start of a process, wine's included).
# Writes its section of bench/results.md and the raw output to
# bench/results-windows-<time>/.
#
#   RUNS=5               hyperfine runs per command
#   BUILD_DIR=build-bench        the Linux Release build
#   WINDOWS_BUILD_DIR=build-windows  the Windows build (scripts/build-windows.sh)
#   BENCH_WORK_DIR=...   folder for the served and downloaded files
#   SKIP_DEPS=1          do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

runs=${RUNS:-5}
build_dir=${BUILD_DIR:-build-bench}
windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}
product=assets_kelvo_main
command_line="bash bench/windows.sh"

source bench/lib/setup.sh
bench_packages nginx hyperfine curl
bench_build kelvo-patch
step "Building kelvo-patch.exe ($windows_build_dir)"
exe=$(WINDOWS_BUILD_DIR=$windows_build_dir WINDOWS_TARGETS=kelvo-patch SKIP_DEPS=1 bash scripts/build-windows.sh |
    tail -n 1)
wine_run=$root/$windows_build_dir/wine-run

stamp=$(date +%Y%m%d-%H%M%S)
raw=$root/bench/results-windows-$stamp
mkdir -p "$raw"

source bench/lib/nginx.sh
bench_work_folder kelvo-windows
source bench/lib/last-part.sh
source bench/lib/results-section.sh

mib=$((1024 * 1024))
make_archive() {
    local span=$1 zip_bytes=$2 count=$3 volume_bytes=$4 dir n suffix
    dir=$work/root/patch/$product/${product}_$span
    mkdir -p "$dir"
    write_last_part "$dir/${product}_$span.zip" "$zip_bytes" "$count"
    for ((n = 1; n <= count; n++)); do
        printf -v suffix 'z%02d' "$n"
        head -c "$volume_bytes" /dev/urandom >"$dir/${product}_$span.$suffix"
    done
}

step "Generating the served files in $work/root"
for ((version = 230; version <= 239; version++)); do
    make_archive "$((version - 1))to$version" $((64 * 1024)) 4 "$mib"
done
make_archive 249to250 "$mib" 2 $((128 * mib))
chmod -R a+rX "$work/root"

host=127.0.0.1:$(free_port)
write_nginx_config 2 "    server {
        listen $host;
        root $work/root;
    }"
step "Starting nginx on $host"
start_nginx "http://$host/patch/$product/${product}_229to230/${product}_229to230.zip"

dl=$work/downloads
printf -v prepare 'rm -rf %q && mkdir -p %q' "$dl" "$dl"
linux_cmd() { printf 'env KELVO_PATCH_HOST=%s %q live ft=main pv=xtoy save=%q version=%s' "$host" "$kelvo" "$dl" "$1"; }
windows_cmd() {
    printf 'env KELVO_PATCH_HOST=%s %q %q live ft=main pv=xtoy save=%q version=%s' "$host" "$wine_run" "$exe" "$dl" "$1"
}

step "Checking that both fetch the range whole"
for which in linux windows; do
    rm -rf "$dl" && mkdir -p "$dl"
    eval "$("${which}_cmd" 230-239)" >"$raw/$which-check.log" 2>&1
    grep -q 'All downloads finished!' "$raw/$which-check.log"
    [[ $(find "$dl" -type f | wc -l) == 50 ]]
    for file in "$dl"/*; do
        name=${file##*/}
        cmp "$file" "$work/root/patch/$product/${name%.*}/$name"
    done
done
echo "both: all 50 files identical"

# wine's server is kept between runs (wine-run starts it for a minute), as
# it is between the tests; the first start of a prefix is the warm-up's.
step "range: versions 230-239 (50 files), $runs runs each"
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
    -n "Linux" "$(linux_cmd 230-239)" -n "Windows under wine" "$(windows_cmd 230-239)" \
    --export-json "$raw/hyperfine-range.json" | tee "$raw/hyperfine-range.txt"
step "large: version 250 (1 MiB + 2 × 128 MiB), $runs runs each"
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
    -n "Linux" "$(linux_cmd 250)" -n "Windows under wine" "$(windows_cmd 250)" \
    --export-json "$raw/hyperfine-large.json" | tee "$raw/hyperfine-large.txt"
step "start: --version, $runs runs each"
printf -v linux_version '%q --version' "$kelvo"
printf -v windows_version '%q %q --version' "$wine_run" "$exe"
hyperfine --warmup 2 --runs $((runs * 4)) -n "Linux" "$linux_version" -n "Windows under wine" "$windows_version" \
    --export-json "$raw/hyperfine-start.json" | tee "$raw/hyperfine-start.txt"
rm -rf "$dl"

summary=$(python3 - "$raw" <<'PY'
import json, sys
raw = sys.argv[1]
print("| case | Linux, mean [s] | Windows under wine, mean [s] | wine / Linux |")
print("| --- | ---: | ---: | ---: |")
for case, label in (("range", "range 230-239, 50 files of 64 KiB-1 MiB"),
                    ("large", "large, 1 MiB + 2 × 128 MiB"),
                    ("start", "`--version`")):
    results = {r["command"]: r for r in json.load(open(f"{raw}/hyperfine-{case}.json"))["results"]}
    linux, windows = results["Linux"], results["Windows under wine"]
    def cell(r): return f"{r['mean']:.3f} ± {(r['stddev'] or 0):.3f}"
    print(f"| {label} | {cell(linux)} | {cell(windows)} | {windows['mean'] / linux['mean']:.2f} |")
PY
)
echo "$summary"

{
    echo "## The Windows build under wine (bench/windows.sh)"
    echo
    echo "\`$command_line\` (RUNS=$runs), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, files on $(df -PT "$work" | awk 'NR == 2 { print $2 }'),"
    echo "$(/usr/lib/wine/wine64 --version 2>/dev/null || echo wine). nginx on 127.0.0.1 serves both the same files; the Linux build"
    echo "(\`$build_dir/kelvo-patch\`, Release) and the Windows one (\`kelvo-patch.exe\`, Release, mingw-w64,"
    echo "static libcurl with Schannel) download them into an emptied folder, alternately in one hyperfine"
    echo "run. The wine figures hold wine's own start (a process of its loader and server) and its"
    echo "translation of every file and socket call: an indication only, not a Windows measurement."
    echo "Means of hyperfine, in seconds; raw output in bench/results-windows-<time>/. hyperfine counts"
    echo "the CPU time of the run's own processes only: under wine, much of the work is done by the"
    echo "prefix's wine server, a process of its own, so the wall times are the figures to compare."
    echo
    echo "$summary"
} | write_results_section windows
step "Wrote the windows section of bench/results.md"
