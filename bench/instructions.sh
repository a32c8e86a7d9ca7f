#!/usr/bin/env bash
# The instructions kelvo-patch runs for a download, counted by valgrind's
# callgrind: the same figure for the same program and input whatever else
# the machine does, so a change's cost to the transfer path shows where the
# wall times of a shared machine move by more than it. With BASELINE=REV it
# counts the program built at the commit REV too, and the system calls of
# both (strace -c) that make the disk's share of a run: the flushes, the
# renames and the write-back hints. Against nginx on 127.0.0.1:
#   1. a 1 MiB .zip and one volume of LARGE_MIB MiB;
#   2. a range of RANGE_VERSIONS versions of a .zip and 3 volumes of 1 MiB.
# Writes its section of bench/results.md.
#
#   LARGE_MIB=512 RANGE_VERSIONS=50
#   BUILD_DIR=build-bench      Release build
#   BENCH_WORK_DIR=...         folder for the served and downloaded files
#   SKIP_DEPS=1                do not check the Debian packages
#   BASELINE=REV               also count the program built at REV
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

large_mib=${LARGE_MIB:-512}
range_versions=${RANGE_VERSIONS:-50}
build_dir=${BUILD_DIR:-build-bench}
product=assets_kelvo_main
command_line="${BASELINE:+BASELINE=$BASELINE }bash bench/instructions.sh"

source bench/lib/setup.sh
bench_packages nginx valgrind strace curl
bench_build kelvo-patch
bench_baseline

source bench/lib/nginx.sh
bench_work_folder kelvo-instructions
source bench/lib/last-part.sh
source bench/lib/results-section.sh
mib=$((1024 * 1024))

make_archive() {
    local span=$1 zip_bytes=$2 count=$3 volume_bytes=$4 dir n
    dir=$work/root/patch/$product/${product}_$span
    mkdir -p "$dir"
    write_last_part "$dir/${product}_$span.zip" "$zip_bytes" "$count"
    for ((n = 1; n <= count; n++)); do
        head -c "$volume_bytes" /dev/urandom >"$dir/${product}_$span.z$(printf '%02d' "$n")"
    done
}

step "Generating the served files in $work/root"
make_archive 229to230 "$mib" 1 $((large_mib * mib))
range_first=301
range_last=$((range_first + range_versions - 1))
for ((v = range_first; v <= range_last; v++)); do make_archive "$((v - 1))to$v" "$mib" 3 "$mib"; done
chmod -R a+rX "$work/root"

host=127.0.0.1:$(free_port)
write_nginx_config 1 "    server {
        listen $host;
        root $work/root;
    }"
step "Starting nginx on $host"
start_nginx "http://$host/patch/$product/${product}_229to230/${product}_229to230.zip"

dl=$work/downloads
declare -A version_word=([large]=230 [range]=$range_first-$range_last)
declare -A description=([large]="\".zip\" 1 MiB + one $large_mib MiB volume"
    [range]="$range_versions versions × 4 files of 1 MiB")
programs=(this)
[[ -z "$kelvo_baseline" ]] || programs+=(baseline)

# One program's run of a case under a tool; its output to a log.
run_case() {
    local case=$1 program=$2 log=$3
    shift 3
    rm -rf "$dl" && mkdir -p "$dl"
    KELVO_PATCH_HOST=$host "$@" "$program" live ft=main pv=xtoy "save=$dl" "version=${version_word[$case]}" \
        >/dev/null 2>"$log"
}

rows=()
for case in large range; do
    declare -A instructions=() calls=()
    for side in "${programs[@]}"; do
        program=$kelvo
        [[ $side == baseline ]] && program=$kelvo_baseline
        step "Case $case, $side: callgrind, then strace -c"
        run_case "$case" "$program" "$work/cg-$case-$side.log" \
            valgrind --tool=callgrind --callgrind-out-file="$work/cg-$case-$side.out"
        instructions[$side]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$work/cg-$case-$side.log")
        run_case "$case" "$program" "$work/strace-$case-$side.log" strace -f -c -o "$work/strace-$case-$side.txt"
        # fdatasync, fsync, rename and sync_file_range, as "name count" pairs.
        calls[$side]=$(awk '$NF ~ /^(fdatasync|fsync|rename|sync_file_range)$/ { printf "%s %s, ", $NF, $(NF - 1) - 0 }' \
            "$work/strace-$case-$side.txt" | sed 's/, $//')
        echo "${instructions[$side]} instructions; ${calls[$side]}"
    done
    row="| ${description[$case]} | ${instructions[this]} | ${calls[this]} |"
    if [[ -n "$kelvo_baseline" ]]; then
        ratio=$(awk -v a="${instructions[this]}" -v b="${instructions[baseline]}" 'BEGIN { printf "%.4f", a / b }')
        row+=" ${instructions[baseline]} | ${calls[baseline]} | $ratio |"
    fi
    rows+=("$row")
done

{
    echo "## Instructions and system calls of a download"
    echo
    echo "\`$command_line\`, $(date -u '+%Y-%m-%d %H:%M UTC'): instructions counted by \`valgrind --tool=callgrind\`"
    echo "(the same for the same program and input, however loaded the machine), and the calls that make a"
    echo "run's disk work (\`strace -f -c\`), for a batch download from nginx on 127.0.0.1 into an empty folder."
    echo
    if [[ -n "$kelvo_baseline" ]]; then
        echo "| case | instructions | flushes and renames | $baseline_name: instructions | its flushes and renames | instructions / $baseline_name |"
        echo "|:---|---:|:---|---:|:---|---:|"
    else
        echo "| case | instructions | flushes and renames |"
        echo "|:---|---:|:---|"
    fi
    printf '%s\n' "${rows[@]}"
} | write_results_section instructions
step "Wrote the instructions section of bench/results.md"
