#!/usr/bin/env bash
# Parallel volumes (jobs=N) and the rate cap (rate=), measured side by side
# in one run against nginx on 127.0.0.1:
#   1. a server that caps each connection (nginx `limit_rate 20m`), a .zip
#      and 16 volumes of 32 MiB: kelvo-patch jobs=4 against jobs=1 and
#      against `aria2c -j 4` fetching the same 17 files;
#   2. the same files without a cap (loopback at full speed): jobs=4
#      against jobs=1;
#   3. rate=10M over 100 MiB (4 volumes of 25 MiB), with one connection and
#      with four: the average rate against 10 MiB/s;
#   4. a range of 12 versions, each a .zip of 1 MiB and 2 volumes of 8 MiB,
#      from the capped server: jobs=4 against `aria2c -j 4` fetching the same
#      36 files (and, with BASELINE, against jobs=4 of the baseline);
#   5. the same range without a cap: jobs=4 against jobs=1.
# Writes its section of bench/results.md and the raw output to
# bench/results-parallel-<time>/.
#
#   VOLUMES=16 VOLUME_MIB=32   case 1 and 2: volumes and their size
#   ZIP_KIB=1024               the .zip of case 1 and 2
#   CAP=20m                    nginx's limit_rate per connection in case 1
#   RATE_MIB=100 RATE=10M      case 3: bytes of the volumes, and the cap
#   RANGE_VERSIONS=12 RANGE_ZIP_KIB=1024 RANGE_VOLUMES=2 RANGE_VOLUME_MIB=8
#                              case 4 and 5: the range's versions and their files
#   RUNS=3                     hyperfine runs per command
#   BUILD_DIR=build-bench      Release build
#   BENCH_WORK_DIR=...         folder for the served and downloaded files
#                              (default: a temporary folder on a real disk)
#   SKIP_DEPS=1                do not check the Debian packages
#   BASELINE=REV               also time kelvo-patch built at the commit REV in
#                              cases 1, 2 and 4, in the same hyperfine runs, with
#                              the ratios of the two (a before/after pair)
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

volumes=${VOLUMES:-16}
volume_mib=${VOLUME_MIB:-32}
zip_kib=${ZIP_KIB:-1024}
cap=${CAP:-20m}
rate_mib=${RATE_MIB:-100}
rate=${RATE:-10M}
range_versions=${RANGE_VERSIONS:-12}
range_zip_kib=${RANGE_ZIP_KIB:-1024}
range_volumes=${RANGE_VOLUMES:-2}
range_volume_mib=${RANGE_VOLUME_MIB:-8}
runs=${RUNS:-3}
build_dir=${BUILD_DIR:-build-bench}
product=assets_kelvo_main
command_line="${BASELINE:+BASELINE=$BASELINE }bash bench/parallel.sh"

source bench/lib/setup.sh
bench_packages nginx hyperfine aria2 curl
bench_build kelvo-patch
bench_baseline

stamp=$(date +%Y%m%d-%H%M%S)
raw=$root/bench/results-parallel-$stamp
mkdir -p "$raw"

source bench/lib/nginx.sh
bench_work_folder kelvo-parallel

mib=$((1024 * 1024))
source bench/lib/last-part.sh
source bench/lib/results-section.sh

# One archive: span, .zip bytes, volume count, volume bytes. Incompressible
# content; the .zip ends in an end record that names the volume count.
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
# The URLs of an archive's files, .zip first, one a line.
archive_urls() {
    local host=$1 span=$2 count=$3 n stem
    stem=http://$host/patch/$product/${product}_$span/${product}_$span
    echo "$stem.zip"
    for ((n = 1; n <= count; n++)); do printf '%s.z%02d\n' "$stem" "$n"; done
}

rate_volumes=4
rate_volume_bytes=$((rate_mib * mib / rate_volumes))
rate_zip_bytes=$((64 * 1024))
step "Generating the served files in $work/root"
make_archive 229to230 $((zip_kib * 1024)) "$volumes" $((volume_mib * mib))
make_archive 239to240 "$rate_zip_bytes" "$rate_volumes" "$rate_volume_bytes"
# The range: versions 301 to 300 + RANGE_VERSIONS, spans 300to301, ...
range_first=301
range_last=$((range_first + range_versions - 1))
range=$range_first-$range_last
for ((y = range_first; y <= range_last; y++)); do
    make_archive "$((y - 1))to$y" $((range_zip_kib * 1024)) "$range_volumes" $((range_volume_mib * mib))
done
# The URLs of every file of the range on a host, one a line.
range_urls() {
    local y
    for ((y = range_first; y <= range_last; y++)); do archive_urls "$1" "$((y - 1))to$y" "$range_volumes"; done
}
chmod -R a+rX "$work/root"

write_open_and_capped_config 4 "$cap"

step "Starting nginx on $capped (limit_rate $cap per connection) and $open (no cap)"
start_nginx "$(archive_urls "$open" 229to230 0)" "$(archive_urls "$capped" 229to230 0)"

dl=$work/downloads
printf -v prepare 'rm -rf %q && mkdir -p %q' "$dl" "$dl"
# kelvo-patch against a host: version, then further words; the program is
# $program (this tree's unless set).
kelvo_cmd() {
    local host=$1 version=$2
    shift 2
    printf 'env KELVO_PATCH_HOST=%s %q %s live ft=main pv=xtoy save=%q version=%s' "$host" "${program:-$kelvo}" "$*" \
        "$dl" "$version"
}
# The baseline's jobs=1 and jobs=4 commands against a host, as hyperfine
# arguments; none without a baseline.
baseline_jobs_args() {
    baseline_args=()
    [[ -n "$kelvo_baseline" ]] || return 0
    baseline_args=(-n "$baseline_name jobs=1" "$(program=$kelvo_baseline kelvo_cmd "$1" 230)"
        -n "$baseline_name jobs=4" "$(program=$kelvo_baseline kelvo_cmd "$1" 230 jobs=4)")
}

step "Checking that jobs=4 fetches the archive whole"
rm -rf "$dl" && mkdir -p "$dl"
eval "$(kelvo_cmd "$open" 230 jobs=4)" >"$raw/kelvo-check.log" 2>&1
grep -q '^Download finished!$' "$raw/kelvo-check.log"
while read -r url; do
    path=${url#http://"$open"/}
    cmp "$work/root/$path" "$dl/${url##*/}"
done < <(archive_urls "$open" 229to230 "$volumes")
[[ $(find "$dl" -type f | wc -l) == $((volumes + 1)) ]]
echo "all $((volumes + 1)) files identical"

step "Checking that jobs=4 fetches the range whole"
rm -rf "$dl" && mkdir -p "$dl"
eval "$(kelvo_cmd "$open" "$range" jobs=4)" >"$raw/kelvo-range-check.log" 2>&1
[[ $(grep -c '^Download finished!$' "$raw/kelvo-range-check.log") == "$range_versions" ]]
grep -q '^All downloads finished!$' "$raw/kelvo-range-check.log"
range_files=0
while read -r url; do
    path=${url#http://"$open"/}
    cmp "$work/root/$path" "$dl/${url##*/}"
    range_files=$((range_files + 1))
done < <(range_urls "$open")
[[ $(find "$dl" -type f | wc -l) == "$range_files" ]]
echo "all $range_files files identical"

archive_urls "$capped" 229to230 "$volumes" >"$work/urls-capped.txt"
# aria2c as a user runs it for a list of files, four at a time, one
# connection each; no preallocation, its fastest way to write.
printf -v aria_cmd 'aria2c -q -j 4 -x 1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true -d %q -i %q' \
    "$dl" "$work/urls-capped.txt"

baseline_jobs_args "$capped"
step "Case 1: limit_rate $cap per connection, .zip + $volumes volumes of $volume_mib MiB, $runs runs each"
hyperfine --runs "$runs" --prepare "$prepare" \
    -n "kelvo-patch jobs=1" "$(kelvo_cmd "$capped" 230)" \
    -n "kelvo-patch jobs=4" "$(kelvo_cmd "$capped" 230 jobs=4)" \
    -n "aria2c -j 4" "$aria_cmd" "${baseline_args[@]}" \
    --export-json "$raw/hyperfine-capped.json" | tee "$raw/hyperfine-capped.txt"

baseline_jobs_args "$open"
step "Case 2: no cap (loopback), the same files, $runs runs each"
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
    -n "kelvo-patch jobs=1" "$(kelvo_cmd "$open" 230)" \
    -n "kelvo-patch jobs=4" "$(kelvo_cmd "$open" 230 jobs=4)" "${baseline_args[@]}" \
    --export-json "$raw/hyperfine-open.json" | tee "$raw/hyperfine-open.txt"

range_urls "$capped" >"$work/urls-range-capped.txt"
printf -v aria_range_cmd 'aria2c -q -j 4 -x 1 --file-allocation=none --auto-file-renaming=false --allow-overwrite=true -d %q -i %q' \
    "$dl" "$work/urls-range-capped.txt"
baseline_range_args=()
if [[ -n "$kelvo_baseline" ]]; then
    baseline_range_args=(-n "$baseline_name jobs=4" "$(program=$kelvo_baseline kelvo_cmd "$capped" "$range" jobs=4)")
fi
step "Case 4: limit_rate $cap per connection, a range of $range_versions versions ($range_files files), $runs runs each"
hyperfine --runs "$runs" --prepare "$prepare" \
    -n "kelvo-patch jobs=4" "$(kelvo_cmd "$capped" "$range" jobs=4)" \
    -n "aria2c -j 4" "$aria_range_cmd" "${baseline_range_args[@]}" \
    --export-json "$raw/hyperfine-range-capped.json" | tee "$raw/hyperfine-range-capped.txt"

step "Case 5: no cap (loopback), the same range, $runs runs each"
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
    -n "kelvo-patch jobs=1" "$(kelvo_cmd "$open" "$range")" \
    -n "kelvo-patch jobs=4" "$(kelvo_cmd "$open" "$range" jobs=4)" \
    --export-json "$raw/hyperfine-range-open.json" | tee "$raw/hyperfine-range-open.txt"

step "Case 3: rate=$rate over $rate_mib MiB ($rate_volumes volumes), $runs runs each"
hyperfine --runs "$runs" --prepare "$prepare" \
    -n "kelvo-patch rate=$rate" "$(kelvo_cmd "$open" 240 "rate=$rate")" \
    -n "kelvo-patch rate=$rate jobs=4" "$(kelvo_cmd "$open" 240 "rate=$rate" jobs=4)" \
    --export-json "$raw/hyperfine-rate.json" | tee "$raw/hyperfine-rate.txt"
rm -rf "$dl"

rate_bytes=$((rate_zip_bytes + rate_volumes * rate_volume_bytes))
summary=$(python3 - "$raw" "$rate" "$rate_bytes" "$baseline_name" <<'PY'
import json, sys
raw, rate, rate_bytes, baseline = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4]
def means(name):
    results = json.load(open(f"{raw}/hyperfine-{name}.json"))["results"]
    return {r["command"]: (r["mean"], r["stddev"] or 0.0) for r in results}
capped, open_, rated = means("capped"), means("open"), means("rate")
range_capped, range_open = means("range-capped"), means("range-open")
rows = []
def row(case, command, result):
    rows.append(f"| {case} | {command} | {result[0]:.2f} ± {result[1]:.2f} |")
for command, result in capped.items(): row("capped", command, result)
for command, result in open_.items(): row("no cap", command, result)
for command, result in rated.items(): row(f"rate={rate}", command, result)
for command, result in range_capped.items(): row("range, capped", command, result)
for command, result in range_open.items(): row("range, no cap", command, result)
unit = {"K": 1024, "M": 1024 * 1024}.get(rate[-1].upper(), 1)
target = float(rate[:-1] if rate[-1].upper() in "KM" else rate) * unit
speedup = capped["kelvo-patch jobs=1"][0] / capped["kelvo-patch jobs=4"][0]
versus_aria = capped["kelvo-patch jobs=4"][0] / capped["aria2c -j 4"][0]
versus_one = open_["kelvo-patch jobs=4"][0] / open_["kelvo-patch jobs=1"][0]
checks = [
    ("capped: jobs=4 against jobs=1 (speed-up)", f"{speedup:.2f}×", "≥ 3.5×", speedup >= 3.5),
    ("capped: jobs=4 against `aria2c -j 4` (time ratio)", f"{versus_aria:.2f}", "≤ 1.00", versus_aria <= 1.0),
    ("no cap: jobs=4 against jobs=1 (time ratio)", f"{versus_one:.2f}", "≤ 1.00", versus_one <= 1.0),
]
if baseline:
    for case, results in (("capped", capped), ("no cap", open_)):
        for jobs in ("jobs=1", "jobs=4"):
            ratio = results[f"kelvo-patch {jobs}"][0] / results[f"{baseline} {jobs}"][0]
            checks.append((f"{case}: {jobs} against {baseline} (time ratio)", f"{ratio:.3f}", "≤ 1.03", ratio <= 1.03))
range_aria = range_capped["kelvo-patch jobs=4"][0] / range_capped["aria2c -j 4"][0]
checks.append(("range, capped: jobs=4 against `aria2c -j 4` (time ratio; goal 0.90)", f"{range_aria:.2f}", "≤ 1.00",
               range_aria <= 1.0))
if baseline:
    gain = range_capped[f"{baseline} jobs=4"][0] / range_capped["kelvo-patch jobs=4"][0]
    checks.append((f"range, capped: jobs=4 against {baseline} jobs=4 (speed-up)", f"{gain:.2f}×", "≥ 1.8×",
                   gain >= 1.8))
range_one = range_open["kelvo-patch jobs=4"][0] / range_open["kelvo-patch jobs=1"][0]
checks.append(("range, no cap: jobs=4 against jobs=1 (time ratio)", f"{range_one:.2f}", "≤ 1.00", range_one <= 1.0))
for command, result in rated.items():
    average = rate_bytes / result[0]
    off = (average - target) / target * 100
    checks.append((f"`{command.removeprefix('kelvo-patch ')}`: average over {rate_bytes / 1048576:.2f} MiB",
                   f"{average / 1048576:.2f} MiB/s ({off:+.1f} %)", "within 5 % of " + rate, abs(off) <= 5))
print("| case | command | mean (s) |")
print("| --- | --- | ---: |")
print("\n".join(rows))
print()
print("| target | measured | wanted | holds |")
print("| --- | ---: | ---: | --- |")
for name, measured, wanted, holds in checks:
    print(f"| {name} | {measured} | {wanted} | {'yes' if holds else '**no**'} |")
PY
)
echo "$summary"

{
    echo "## Parallel volumes and the rate cap"
    echo
    echo "\`$command_line\` (RUNS=$runs), $(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, files on $(df -PT "$work" | awk 'NR == 2 { print $2 }')."
    echo "nginx on 127.0.0.1 serves a .zip of $zip_kib KiB and $volumes volumes of $volume_mib MiB, once with"
    echo "\`limit_rate $cap\` per connection (capped) and once without (no cap); \`aria2c -j 4 -x 1"
    echo "--file-allocation=none\` fetches the same 17 files from the capped server. Case rate=$rate: a .zip"
    echo "of 64 KiB and $rate_volumes volumes of $((rate_volume_bytes / mib)) MiB without a cap; the average is the bytes over the mean"
    echo "time of the whole run. kelvo-patch makes every file durable (fdatasync before its rename); aria2c"
    echo "does not. Means of hyperfine, in seconds; raw output in bench/results-parallel-<time>/."
    echo "The range: versions $range_first to $range_last, each a .zip of $range_zip_kib KiB and $range_volumes volumes of $range_volume_mib MiB"
    echo "($range_files files; \`aria2c -j 4\` fetches the same files from a list, kelvo-patch also asks past each"
    echo "archive's last volume)."
    echo
    echo "$summary"
} | write_results_section parallel
step "Wrote the parallel section of bench/results.md"
