#!/usr/bin/env bash
# Compares kelvo-patch with curl and wget on one patch archive served by nginx
# on 127.0.0.1, and measures the peak memory of kelvo-patch for a small and a
# large file to show that it does not grow with the file. Also runs the
# micro-benchmarks of kelvo_bench. Writes a summary to bench/results.md and
# the raw output to bench/results-<time>/.
#
#   ZIP_MIB=1024       size of the archive's .zip file
#   VOLUMES=2          number of volumes (.z01, .z02, ...)
#   VOLUME_MIB=256     size of each volume
#   SMALL_MIB=64       small file of the memory comparison (the large one is the .zip)
#   RUNS=5             hyperfine runs per command
#   BUILD_DIR=build-bench   Release build with the benchmarks
#   BENCH_WORK_DIR=... folder for the served and downloaded files (default: a temporary folder)
#   SKIP_DEPS=1        do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

zip_mib=${ZIP_MIB:-1024}
volumes=${VOLUMES:-2}
volume_mib=${VOLUME_MIB:-256}
small_mib=${SMALL_MIB:-64}
runs=${RUNS:-5}
build_dir=${BUILD_DIR:-build-bench}
product=assets_kelvo_main

step() { printf '\n==> %s\n' "$*"; }

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages"
    bash scripts/install-deps.sh nginx hyperfine time wget curl
fi

step "Building ($build_dir, Release, with benchmarks)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_BENCHMARKS=ON \
    -DKELVO_BUILD_TESTS=OFF -DKELVO_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" --target kelvo-patch kelvo_bench
kelvo=$(cd "$build_dir" && pwd)/kelvo-patch

stamp=$(date +%Y%m%d-%H%M%S)
raw=$root/bench/results-$stamp
mkdir -p "$raw"

if [[ -n "${BENCH_WORK_DIR:-}" ]]; then
    mkdir -p "$BENCH_WORK_DIR"
    work=$(mktemp -d "$BENCH_WORK_DIR/kelvo-compare.XXXXXX")
else
    work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-compare.XXXXXX")
fi
# nginx's workers run as an unprivileged user when started as root.
chmod 755 "$work"
nginx_pid=
cleanup() {
    if [[ -n "$nginx_pid" ]] && kill -0 "$nginx_pid" 2>/dev/null; then
        kill -QUIT "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

need_mib=$(( (zip_mib + volumes * volume_mib) * 2 + small_mib * 2 + 64 ))
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
if (( free_mib < need_mib )); then
    echo "compare: $work has $free_mib MiB free, the run needs about $need_mib MiB" >&2
    exit 1
fi

# Incompressible content, so no layer can shortcut the transfer.
make_file() { head -c "$(( $2 * 1024 * 1024 ))" /dev/urandom >"$1"; }

step "Generating the served files in $work/root"
big_span=229to230
small_span=299to300
large_span=300to301
big_dir=$work/root/patch/$product/${product}_$big_span
mkdir -p "$big_dir" "$work/root/patch/$product/${product}_$small_span" \
    "$work/root/patch/$product/${product}_$large_span"
make_file "$big_dir/${product}_$big_span.zip" "$zip_mib"
for ((n = 1; n <= volumes; n++)); do
    make_file "$big_dir/$(printf '%s_%s.z%02d' "$product" "$big_span" "$n")" "$volume_mib"
done
# The memory comparison: one archive of a small .zip, one of the large .zip alone.
make_file "$work/root/patch/$product/${product}_$small_span/${product}_$small_span.zip" "$small_mib"
ln "$big_dir/${product}_$big_span.zip" "$work/root/patch/$product/${product}_$large_span/${product}_$large_span.zip"
chmod -R a+rX "$work/root"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
host=127.0.0.1:$port
mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
worker_processes 1;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    keepalive_timeout 30;
    types { application/zip zip; }
    default_type application/octet-stream;
    client_body_temp_path $work/nginx/client_body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    server {
        listen $host;
        root $work/root;
    }
}
CONF

step "Starting nginx on $host"
nginx -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
ready=0
for _ in $(seq 1 50); do
    if curl -s -o /dev/null -f "http://$host/patch/$product/${product}_$small_span/${product}_$small_span.zip" \
        --range 0-0; then
        ready=1
        break
    fi
    kill -0 "$nginx_pid" 2>/dev/null || break
    sleep 0.1
done
if [[ $ready != 1 ]]; then
    echo "compare: nginx did not start:" >&2
    cat "$work/nginx/error.log" >&2 || true
    exit 1
fi

base=http://$host/patch/$product/${product}_$big_span/${product}_$big_span
urls=("$base.zip")
names=("${product}_$big_span.zip")
for ((n = 1; n <= volumes; n++)); do
    suffix=$(printf 'z%02d' "$n")
    urls+=("$base.$suffix")
    names+=("${product}_$big_span.$suffix")
done
dl=$work/downloads
curl_args=()
for i in "${!urls[@]}"; do
    curl_args+=(-o "$dl/${names[$i]}" "${urls[$i]}")
done
total_mib=$((zip_mib + volumes * volume_mib))

step "Checking that kelvo-patch fetches the archive whole"
rm -rf "$dl" && mkdir -p "$dl"
KELVO_PATCH_HOST=$host "$kelvo" live ft=main pv=xtoy "save=$dl" version=230 >"$raw/kelvo-check.log" 2>&1
for name in "${names[@]}"; do
    cmp "$big_dir/$name" "$dl/$name"
done
echo "all ${#names[@]} files identical"

step "Timing kelvo-patch, curl and wget ($total_mib MiB in ${#names[@]} files, $runs runs each)"
printf -v kelvo_cmd 'env KELVO_PATCH_HOST=%q %q live ft=main pv=xtoy save=%q version=230' "$host" "$kelvo" "$dl"
printf -v curl_cmd 'curl -s -f%s' "$(printf ' %q' "${curl_args[@]}")"
printf -v wget_cmd 'wget -q -P %q%s' "$dl" "$(printf ' %q' "${urls[@]}")"
printf -v prepare 'rm -rf %q && mkdir -p %q' "$dl" "$dl"
hyperfine --warmup 1 --runs "$runs" --prepare "$prepare" \
    -n kelvo-patch "$kelvo_cmd" -n curl "$curl_cmd" -n wget "$wget_cmd" \
    --export-markdown "$raw/hyperfine.md" --export-json "$raw/hyperfine.json" | tee "$raw/hyperfine.txt"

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

step "Peak memory for a $small_mib MiB and a $zip_mib MiB file"
memory_rows=()
for case in "small:$small_span:$small_mib" "large:$large_span:$zip_mib"; do
    IFS=: read -r label span mib <<<"$case"
    version=${span#*to}
    url=http://$host/patch/$product/${product}_$span/${product}_$span.zip
    rm -rf "$dl" && mkdir -p "$dl"
    kelvo_kib=$(KELVO_PATCH_HOST=$host peak_kib "$raw/time-kelvo-$label.txt" \
        "$kelvo" live ft=main pv=xtoy "save=$dl" "version=$version")
    cmp "$work/root/patch/$product/${product}_$span/${product}_$span.zip" "$dl/${product}_$span.zip"
    rm -rf "$dl" && mkdir -p "$dl"
    curl_kib=$(peak_kib "$raw/time-curl-$label.txt" curl -s -f -o "$dl/file.zip" "$url")
    memory_rows+=("| $mib MiB | $((kelvo_kib / 1024)).$(((kelvo_kib % 1024) * 10 / 1024)) MiB | $((curl_kib / 1024)).$(((curl_kib % 1024) * 10 / 1024)) MiB |")
    echo "$mib MiB: kelvo-patch $kelvo_kib KiB, curl $curl_kib KiB"
done
rm -rf "$dl"

step "Micro-benchmarks (kelvo_bench)"
"$build_dir/bench/kelvo_bench" --benchmark_min_time=0.5 | tee "$raw/kelvo_bench.txt"

step "Writing bench/results.md"
{
    echo "# Benchmark results"
    echo
    echo "Written by \`bash bench/compare.sh\` on $(date -u '+%Y-%m-%d %H:%M UTC')."
    echo "Machine: $(nproc) cores, $(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo)," \
        "$(uname -sr); nginx $(nginx -v 2>&1 | sed 's|.*/||'), $(curl --version | head -n 1 | cut -d' ' -f1-2)," \
        "$(wget --version | head -n 1 | cut -d' ' -f1-3)."
    echo "Raw output: \`bench/results-$stamp/\` (not kept in the repository)."
    echo
    echo "## Whole archive over loopback"
    echo
    echo "One patch archive of $total_mib MiB (a $zip_mib MiB \`.zip\` and $volumes volumes of $volume_mib MiB," \
        "incompressible content) served by nginx on 127.0.0.1, downloaded into an empty folder" \
        "(emptied before every run). kelvo-patch also asks for the first absent volume, as it always does."
    echo
    cat "$raw/hyperfine.md"
    echo
    echo "kelvo-patch flushes every file to disk (fsync) before it gives the file its final name, so"
    echo "that a file under that name is whole even after a power cut; curl and wget do not flush."
    echo "It starts the write-back every 8 MiB while the body arrives, so over a network slower than"
    echo "the disk the final flush waits only for the last few MiB. On loopback the network outruns"
    echo "the disk, and the difference to curl is the time the disk needs to catch up."
    echo
    echo "## Peak memory"
    echo
    echo "Maximum resident set size (\`/usr/bin/time -v\`) of one download of a single \`.zip\` file."
    echo "It stays the same as the file grows: bodies are streamed to disk, never held whole."
    echo
    echo "| file | kelvo-patch | curl |"
    echo "| --- | --- | --- |"
    printf '%s\n' "${memory_rows[@]}"
    echo
    echo "## Micro-benchmarks"
    echo
    echo "\`$build_dir/bench/kelvo_bench\`: progress-line formatting, and one whole transfer through the"
    echo "HTTP downloader from an in-process server on 127.0.0.1 into a file."
    echo
    echo '```'
    sed -n '/^---/,$p' "$raw/kelvo_bench.txt"
    echo '```'
    echo
    echo "Debian's benchmark library reports itself as a debug build; that affects only the harness."
} >bench/results.md
echo "wrote bench/results.md"
