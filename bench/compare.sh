#!/usr/bin/env bash
# Compares kelvo-patch with curl and wget on patch archives served by nginx
# on 127.0.0.1, side by side in one run: three download cases, each against
# plain curl, curl made durable (`curl ... && sync -f DIR`), wget, and
# kelvo-patch under eatmydata (fsync a no-op: the transfer engine without the
# disk's cost). Then the peak memory of a batch download with a small and a
# large volume, whether a batch run maps any Qt library, the start-up
# (`--help`) against `curl --help`, and the micro-benchmarks of kelvo_bench.
# Writes a summary to bench/results.md and the raw output to
# bench/results-<time>/.
#
#   LARGE_MIB=512        case 1: a 1 MiB .zip and one volume of this size
#   SMALL_VOLUMES=500    case 2: a .zip and this many volumes ...
#   SMALL_KIB=64         ... of this size each (the .zip too)
#   RANGE_VERSIONS=50    case 3: a range of this many versions ...
#   RANGE_MIB=1          ... of a .zip and 3 volumes of this size each
#   MEMORY_SMALL_MIB=10  volume of the small memory case
#   MEMORY_LARGE_MIB=1024  volume of the large memory case
#   RUNS=5               hyperfine runs per command in the download cases
#   STARTUP_RUNS=200     hyperfine runs per command for the start-up
#   BUILD_DIR=build-bench   Release build with the benchmarks
#   BENCH_WORK_DIR=... folder for the served and downloaded files (default: a
#                      temporary folder; it must be on a real disk, or the
#                      flushes cost nothing)
#   SKIP_DEPS=1        do not check the Debian packages
#   BASELINE=REV       also time kelvo-patch built at the commit REV against
#                      this tree's (a before/after pair for a change): each
#                      download case in PAIRS paired runs (default 15), plain
#                      and under eatmydata, the start-up beside the rest, and
#                      each case over files already there (CHECK_RUNS pairs,
#                      default 60), whose difference is the check at the
#                      archive's end that reads every local header
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

large_mib=${LARGE_MIB:-512}
small_volumes=${SMALL_VOLUMES:-500}
small_kib=${SMALL_KIB:-64}
range_versions=${RANGE_VERSIONS:-50}
range_mib=${RANGE_MIB:-1}
memory_small_mib=${MEMORY_SMALL_MIB:-10}
memory_large_mib=${MEMORY_LARGE_MIB:-1024}
runs=${RUNS:-5}
startup_runs=${STARTUP_RUNS:-200}
build_dir=${BUILD_DIR:-build-bench}
product=assets_kelvo_main
command_line="${BASELINE:+BASELINE=$BASELINE }bash bench/compare.sh"
pairs=${PAIRS:-15}
check_runs=${CHECK_RUNS:-60}

source bench/lib/setup.sh
bench_packages nginx hyperfine time wget curl eatmydata
bench_build kelvo-patch kelvo_bench
bench_baseline

stamp=$(date +%Y%m%d-%H%M%S)
raw=$root/bench/results-$stamp
mkdir -p "$raw"

source bench/lib/nginx.sh
bench_work_folder kelvo-compare

range_total_mib=$((range_versions * 4 * range_mib))
served_mib=$((1 + large_mib + (small_volumes + 1) * small_kib / 1024 + range_total_mib +
    2 + memory_small_mib + memory_large_mib))
need_mib=$((served_mib + memory_large_mib + 256))
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if (( free_mib < need_mib )); then
    echo "compare: $work has $free_mib MiB free, the run needs about $need_mib MiB" >&2
    exit 1
fi
fs_type=$(df -PT "$work" | awk 'NR == 2 { print $2 }')

mib=$((1024 * 1024))

# One archive: span, .zip size, volume count, volume size, member size
# (bytes). A split archive of stored members of that size with its central
# directory in the .zip, so that the program's check at the archive's end
# has every local header to read (bench/lib/split_archive.py).
span_dir() { echo "$work/root/patch/$product/${product}_$1"; }
make_archive() {
    local span=$1 zip_bytes=$2 count=$3 volume_bytes=$4 member_bytes=$5 dir
    dir=$(span_dir "$span")
    mkdir -p "$dir"
    python3 bench/lib/split_archive.py "$dir/${product}_$span.zip" "$zip_bytes" "$count" "$volume_bytes" \
        "$member_bytes"
}
# The URLs of an archive's files, .zip first, one a line.
archive_urls() {
    local span=$1 count=$2 n stem
    stem=http://$host/patch/$product/${product}_$span/${product}_$span
    echo "$stem.zip"
    for ((n = 1; n <= count; n++)); do
        printf '%s.z%02d\n' "$stem" "$n"
    done
}

step "Generating the served files in $work/root ($served_mib MiB)"
large_span=229to230
volumes_span=239to240
memory_small_span=399to400
memory_large_span=409to410
make_archive "$large_span" "$mib" 1 $((large_mib * mib)) "$mib"
make_archive "$volumes_span" $((small_kib * 1024)) "$small_volumes" $((small_kib * 1024)) $((small_kib * 512))
range_first=301
range_last=$((range_first + range_versions - 1))
for ((v = range_first; v <= range_last; v++)); do
    make_archive "$((v - 1))to$v" $((range_mib * mib)) 3 $((range_mib * mib)) $((range_mib * mib / 4))
done
make_archive "$memory_small_span" "$mib" 1 $((memory_small_mib * mib)) "$mib"
make_archive "$memory_large_span" "$mib" 1 $((memory_large_mib * mib)) "$mib"
chmod -R a+rX "$work/root"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
host=127.0.0.1:$port
write_nginx_config 1 "    server {
        listen $host;
        root $work/root;
    }"

step "Starting nginx on $host"
start_nginx "$(archive_urls "$large_span" 0)"

dl=$work/downloads
# The lists curl and wget read: the same files kelvo-patch fetches.
# case: name, kelvo-patch's version= word, description; then the URL list.
cases=(large volumes range)
declare -A version_word description
version_word[large]=230
version_word[volumes]=240
version_word[range]=$range_first-$range_last
description[large]="\".zip\" 1 MiB + one $large_mib MiB volume"
description[volumes]="\".zip\" + $small_volumes volumes of $small_kib KiB"
description[range]="$range_versions versions × 4 files of $range_mib MiB"
archive_urls "$large_span" 1 >"$work/urls-large.txt"
archive_urls "$volumes_span" "$small_volumes" >"$work/urls-volumes.txt"
: >"$work/urls-range.txt"
for ((v = range_first; v <= range_last; v++)); do
    archive_urls "$((v - 1))to$v" 3 >>"$work/urls-range.txt"
done
for case in "${cases[@]}"; do
    # curl's config: each URL with the file it goes to.
    while read -r url; do
        printf 'url = "%s"\noutput = "%s/%s"\n' "$url" "$dl" "${url##*/}"
    done <"$work/urls-$case.txt" >"$work/curl-$case.cfg"
done

# The words of a case for a program (default: this tree's).
kelvo_words() { printf '%q live ft=main pv=xtoy save=%q version=%s' "${2:-$kelvo}" "$dl" "${version_word[$1]}"; }

for case in "${cases[@]}"; do
    step "Checking that kelvo-patch fetches case $case whole"
    rm -rf "$dl" && mkdir -p "$dl"
    eval "KELVO_PATCH_HOST=$host $(kelvo_words "$case")" >"$raw/kelvo-check-$case.log" 2>&1
    count=0
    while read -r url; do
        path=${url#http://"$host"/}
        cmp "$work/root/$path" "$dl/${url##*/}"
        count=$((count + 1))
    done <"$work/urls-$case.txt"
    [[ $(find "$dl" -type f | wc -l) == "$count" ]]
    echo "all $count files identical"
done

printf -v prepare 'rm -rf %q && mkdir -p %q' "$dl" "$dl"
for case in "${cases[@]}"; do
    step "Timing case $case (${description[$case]}), $runs runs each"
    kelvo_cmd="env KELVO_PATCH_HOST=$host $(kelvo_words "$case")"
    printf -v curl_cmd 'curl -s -f -K %q' "$work/curl-$case.cfg"
    printf -v durable_cmd '%s && sync -f %q' "$curl_cmd" "$dl"
    printf -v wget_cmd 'wget -q -P %q -i %q' "$dl" "$work/urls-$case.txt"
    hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
        -n kelvo-patch "$kelvo_cmd" -n "kelvo-patch under eatmydata" "eatmydata $kelvo_cmd" \
        -n curl "$curl_cmd" -n "curl && sync -f" "$durable_cmd" -n wget "$wget_cmd" \
        --export-json "$raw/hyperfine-$case.json" | tee "$raw/hyperfine-$case.txt"
done
rm -rf "$dl"

# Paired runs of this tree's program and the baseline's: each pair runs
# both, one after the other (which goes first alternates), after the same
# preparation, so that the disk's state, which drifts over a block of runs
# of one command, falls on both alike. Appends "case wrapper side pair ns"
# lines to $raw/paired.txt.
paired_runs() {
    local case=$1 wrapper=$2 i side order ns start
    for ((i = 0; i < pairs; i++)); do
        if ((i % 2)); then order="baseline this"; else order="this baseline"; fi
        for side in $order; do
            local program=$kelvo
            [[ $side == baseline ]] && program=$kelvo_baseline
            eval "$prepare"
            start=$(date +%s%N)
            if ! eval "env KELVO_PATCH_HOST=$host $wrapper $(kelvo_words "$case" "$program")" >/dev/null 2>&1; then
                echo "compare: $side failed case $case" >&2
                exit 1
            fi
            ns=$(($(date +%s%N) - start))
            echo "$case ${wrapper:-plain} $side $i $ns" >>"$raw/paired.txt"
        done
    done
}
if [[ -n "$kelvo_baseline" ]]; then
    for case in "${cases[@]}"; do
        step "Case $case against $baseline_name: $pairs pairs, plain and under eatmydata"
        paired_runs "$case" ""
        paired_runs "$case" eatmydata
    done
    # The same walk over files already there: both programs ask only for
    # the volume after the last, and this tree's then checks every local
    # header of the archive against its directory, so the difference is the
    # check's cost (with a warm page cache). In alternating pairs too, each
    # pair's difference taken: the load of a shared machine drifts more
    # within a block of runs than the check costs.
    for case in "${cases[@]}"; do
        step "Case $case over files already there, against $baseline_name: $check_runs pairs"
        rm -rf "$dl" && mkdir -p "$dl"
        eval "KELVO_PATCH_HOST=$host $(kelvo_words "$case")" >/dev/null 2>&1
        for ((i = 0; i < check_runs; i++)); do
            if ((i % 2)); then order="baseline this"; else order="this baseline"; fi
            for side in $order; do
                program=$kelvo
                [[ $side == baseline ]] && program=$kelvo_baseline
                start=$(date +%s%N)
                eval "env KELVO_PATCH_HOST=$host $(kelvo_words "$case" "$program")" >/dev/null 2>&1
                echo "$case $side $i $(($(date +%s%N) - start))" >>"$raw/there.txt"
            done
        done
    done
fi
rm -rf "$dl"

step "Start-up: kelvo-patch --help against curl --help, $startup_runs runs each"
startup_baseline=()
[[ -z "$kelvo_baseline" ]] || startup_baseline=(-n "$baseline_name --help" "$kelvo_baseline --help")
hyperfine -N --warmup 20 --runs "$startup_runs" -n "kelvo-patch --help" "$kelvo --help" "${startup_baseline[@]}" \
    -n "curl --help" "curl --help" --export-json "$raw/hyperfine-startup.json" | tee "$raw/hyperfine-startup.txt"

# Peak resident memory of one command, in KiB.
peak_kib() {
    local log=$1
    shift
    if ! /usr/bin/time -v -o "$log" "$@" >/dev/null 2>&1; then
        echo "compare: failed: $*" >&2
        return 1
    fi
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$log"
}
in_mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

step "Peak memory of a batch download with a $memory_small_mib MiB and a $memory_large_mib MiB volume"
memory_rows=()
for case in "$memory_small_mib:$memory_small_span" "$memory_large_mib:$memory_large_span"; do
    IFS=: read -r size span <<<"$case"
    version=${span#*to}
    rm -rf "$dl" && mkdir -p "$dl"
    kelvo_kib=$(KELVO_PATCH_HOST=$host peak_kib "$raw/time-kelvo-$size.txt" \
        "$kelvo" live ft=main pv=xtoy "save=$dl" "version=$version")
    cmp "$(span_dir "$span")/${product}_$span.z01" "$dl/${product}_$span.z01"
    rm -rf "$dl" && mkdir -p "$dl"
    archive_urls "$span" 1 | while read -r url; do printf 'url = "%s"\noutput = "%s/%s"\n' "$url" "$dl" "${url##*/}"; done \
        >"$work/curl-memory.cfg"
    curl_kib=$(peak_kib "$raw/time-curl-$size.txt" curl -s -f -K "$work/curl-memory.cfg")
    memory_rows+=("| 1 MiB \`.zip\` + $size MiB volume | $(in_mib "$kelvo_kib") | $(in_mib "$curl_kib") | $(ratio "$kelvo_kib" "$curl_kib") |")
    echo "$size MiB volume: kelvo-patch $kelvo_kib KiB, curl $curl_kib KiB"
done
help_kelvo_kib=$(peak_kib "$raw/time-kelvo-help.txt" "$kelvo" --help)
help_curl_kib=$(peak_kib "$raw/time-curl-help.txt" curl --help)
memory_rows+=("| \`--help\` | $(in_mib "$help_kelvo_kib") | $(in_mib "$help_curl_kib") | $(ratio "$help_kelvo_kib" "$help_curl_kib") |")

step "Libraries a batch run maps"
rm -rf "$dl" && mkdir -p "$dl"
KELVO_PATCH_HOST=$host "$kelvo" live ft=main pv=xtoy "save=$dl" "version=${memory_large_span#*to}" >/dev/null 2>&1 &
kelvo_pid=$!
maps_seen=0
for _ in $(seq 1 200); do
    if grep -q libcurl "/proc/$kelvo_pid/maps" 2>/dev/null && [[ -n "$(ls -A "$dl")" ]]; then
        cp "/proc/$kelvo_pid/maps" "$raw/batch-maps.txt" && maps_seen=1
        break
    fi
    sleep 0.01
done
wait "$kelvo_pid"
rm -rf "$dl"
if [[ $maps_seen == 1 ]]; then
    qt_libraries=$({ grep -o '[^/]*libQt[^ ]*' "$raw/batch-maps.txt" || true; } | sort -u | wc -l)
    maps_line="During the download of the $memory_large_mib MiB volume, /proc/PID/maps of kelvo-patch listed $qt_libraries Qt libraries."
else
    maps_line="The batch run ended before its maps could be read."
fi
echo "$maps_line"

step "Micro-benchmarks (kelvo_bench)"
"$build_dir/bench/kelvo_bench" --benchmark_min_time=0.5 | tee "$raw/kelvo_bench.txt"

step "Writing bench/results.md"
# One table per download case from hyperfine's JSON: medians of wall time,
# means of CPU time (hyperfine keeps no per-run CPU times), ratios to curl
# and to durable curl.
case_table() {
    python3 - "$1" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
curl, durable = results["curl"], results["curl && sync -f"]
cpu = lambda r: r["user"] + r["system"]
print("| command | wall, median [s] | CPU, mean [s] | wall / curl | CPU / curl | wall / durable curl |")
print("|:---|---:|---:|---:|---:|---:|")
for name, r in results.items():
    print(f"| {name} | {r['median']:.3f} | {cpu(r):.3f} | {r['median'] / curl['median']:.2f} | "
          f"{cpu(r) / cpu(curl):.2f} | {r['median'] / durable['median']:.2f} |")
PY
}
summary_row() {
    python3 - "$1" "$2" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
k, e = results["kelvo-patch"], results["kelvo-patch under eatmydata"]
curl, durable = results["curl"], results["curl && sync -f"]
cpu = lambda r: r["user"] + r["system"]
print(f"| {sys.argv[2]} | {k['median'] / curl['median']:.2f} | {k['median'] / durable['median']:.2f} | "
      f"{e['median'] / curl['median']:.2f} | {cpu(e) / cpu(curl):.2f} | "
      f"{results['wget']['median'] / curl['median']:.2f} |")
PY
}
# This tree's program against the baseline's, case by case: ratios of the
# wall-time medians (above 1: this tree is slower).
baseline_table() {
    python3 - "$baseline_name" "$raw" <<'PY'
import collections, json, math, statistics, sys
name, raw = sys.argv[1], sys.argv[2]
runs = collections.defaultdict(dict)
for line in open(f"{raw}/paired.txt"):
    case, wrapper, side, pair, ns = line.split()
    runs[(case, wrapper)].setdefault(int(pair), {})[side] = int(ns) / 1e9
print(f"| case | kelvo-patch, median [s] | {name}, median [s] | the pairs' ratios, geometric mean |")
print("|:---|---:|---:|---:|")
for (case, wrapper), pairs in runs.items():
    this = [p["this"] for p in pairs.values()]
    base = [p["baseline"] for p in pairs.values()]
    # The geometric mean: the second of a pair may pay for the first's
    # write-back, and the orders alternate, so that cost cancels out.
    ratio = math.exp(statistics.fmean(math.log(p["this"] / p["baseline"]) for p in pairs.values()))
    label = case if wrapper == "plain" else f"{case}, under eatmydata"
    print(f"| {label} | {statistics.median(this):.3f} | {statistics.median(base):.3f} | {ratio:.3f} |")
r = {x["command"]: x for x in json.load(open(f"{raw}/hyperfine-startup.json"))["results"]}
print(f"| `--help` (hyperfine -N, medians) | {r['kelvo-patch --help']['median']:.4f} | "
      f"{r[name + ' --help']['median']:.4f} | {r['kelvo-patch --help']['median'] / r[name + ' --help']['median']:.3f} |")
PY
}
# The check at the archive's end: the walk over files already there, this
# tree less the baseline, against this tree's download of the case.
check_table() {
    python3 - "$raw" "${cases[@]}" <<'PY'
import collections, statistics, sys
raw, cases = sys.argv[1], sys.argv[2:]
downloads = collections.defaultdict(list)
for line in open(f"{raw}/paired.txt"):
    case, wrapper, side, pair, ns = line.split()
    if wrapper == "plain" and side == "this":
        downloads[case].append(int(ns) / 1e9)
there = collections.defaultdict(dict)
for line in open(f"{raw}/there.txt"):
    case, side, pair, ns = line.split()
    there[case].setdefault(int(pair), {})[side] = int(ns) / 1e9
print("| case | files there, kelvo-patch [ms] | files there, baseline [ms] | the check: the pairs' differences, median [ms] | download, median [s] | the check / download |")
print("|:---|---:|---:|---:|---:|---:|")
for case in cases:
    pairs = there[case].values()
    this = statistics.median(p["this"] for p in pairs)
    base = statistics.median(p["baseline"] for p in pairs)
    check = statistics.median(p["this"] - p["baseline"] for p in pairs)
    download = statistics.median(downloads[case])
    print(f"| {case} | {this * 1000:.1f} | {base * 1000:.1f} | {check * 1000:.1f} | {download:.3f} | "
          f"{check / download * 100:.1f} % |")
PY
}
startup_line=$(python3 - "$raw/hyperfine-startup.json" <<'PY'
import json, sys
r = {x["command"]: x for x in json.load(open(sys.argv[1]))["results"]}
k, c = r["kelvo-patch --help"], r["curl --help"]
print(f"| `kelvo-patch --help` | {k['median'] * 1000:.1f} ms | {c['median'] * 1000:.1f} ms | "
      f"{k['median'] / c['median']:.2f} |")
PY
)
source bench/lib/results-section.sh
{
    echo "## Transfers against curl and wget"
    echo
    echo "Written by \`$command_line\` on $(date -u '+%Y-%m-%d %H:%M UTC'); that command reproduces it."
    echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
        "$(uname -sr), files on $fs_type; nginx $(nginx -v 2>&1 | sed 's|.*/||')," \
        "$(curl --version | head -n 1 | cut -d' ' -f1-2), $(wget --version | head -n 1 | cut -d' ' -f1-3)."
    echo "Raw output: \`bench/results-$stamp/\` (not kept in the repository)."
    echo
    echo "### Downloads over loopback"
    echo
    echo "Incompressible files served by nginx on 127.0.0.1, downloaded into an empty folder (emptied"
    echo "before every run), $runs runs of each command after one warm-up, all in one run of the script."
    echo "curl and wget fetch the same files from a list over one connection; kelvo-patch also asks for"
    echo "the first absent volume of each archive, as it always does."
    echo
    echo "kelvo-patch makes every file durable (flushed to disk) before it gives it its final name, so"
    echo "that a file under that name is whole even after a power cut; curl and wget do not flush."
    echo "\`curl ... && sync -f DIR\` is curl made durable; kelvo-patch under eatmydata (fsync a no-op)"
    echo "shows the transfer engine without the disk's cost."
    echo
    if [[ -n "$kelvo_baseline" ]]; then
        echo "#### Against $baseline_name"
        echo
        echo "$pairs pairs of runs per case, the two programs one after the other in each pair (which goes"
        echo "first alternates), each after emptying the folder; wall time of the whole program."
        echo
        baseline_table
        echo
        echo "The check at each archive's end (every local header against the central directory) on its"
        echo "own: the same walk over files already there, where both programs ask only for the volume"
        echo "after the last and this tree's then checks the archive; $check_runs alternating pairs (warm"
        echo "page cache), the median of the pairs' differences set against this tree's download above."
        echo
        check_table
        echo
    fi
    echo "| case | kelvo-patch / curl | kelvo-patch / durable curl | under eatmydata / curl, wall | under eatmydata / curl, CPU | wget / curl |"
    echo "|:---|---:|---:|---:|---:|---:|"
    for case in "${cases[@]}"; do summary_row "$raw/hyperfine-$case.json" "${description[$case]}"; done
    echo
    echo "Ratios of wall-time medians; CPU is user + system, means of the runs."
    for case in "${cases[@]}"; do
        echo
        echo "#### ${description[$case]}"
        echo
        case_table "$raw/hyperfine-$case.json"
    done
    echo
    echo "### Start-up"
    echo
    echo "Medians of $startup_runs runs each (hyperfine -N, after 20 warm-up runs)."
    echo
    echo "| command | kelvo-patch | curl | kelvo-patch / curl |"
    echo "|:---|---:|---:|---:|"
    echo "$startup_line"
    echo
    echo "### Peak memory"
    echo
    echo "Maximum resident set size (\`/usr/bin/time -v\`) of one batch download of an archive, against"
    echo "curl fetching the same two files. It stays the same as the file grows: bodies are streamed to"
    echo "disk, never held whole. The window's toolkit is a module loaded only in window mode."
    echo
    echo "| download | kelvo-patch | curl | kelvo-patch / curl |"
    echo "| --- | ---: | ---: | ---: |"
    printf '%s\n' "${memory_rows[@]}"
    echo
    echo "$maps_line"
    echo
    echo "### Micro-benchmarks"
    echo
    echo "\`$build_dir/bench/kelvo_bench\`: progress-line formatting, and one whole transfer through the"
    echo "HTTP downloader from an in-process server on 127.0.0.1 into a file."
    echo
    echo '```'
    sed -n '/^---/,$p' "$raw/kelvo_bench.txt"
    echo '```'
    echo
    echo "Debian's benchmark library reports itself as a debug build; that affects only the harness."
} | write_results_section transfer
echo "wrote its section of bench/results.md"
