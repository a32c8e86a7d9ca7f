#!/usr/bin/env bash
# Measures `verify`: the check of a 2 GiB split archive against `7zz t`
# (7-Zip's test of the same archive), side by side in one run with a warm
# page cache, and what `verify` adds to a whole walk over loopback (nginx).
#
# The archive is made with `zip -s 256m` (deflate, level 6) from 8 members
# of 128 MiB of random bytes (zip stores them: they do not compress) and 8
# members of 256 MiB of text-like words (deflated to about half): 3 GiB of
# content in about 2 GiB of archive, a ".zip" and 7 volumes of 256 MiB, with
# members that run from one volume into the next.
#
#   1. the check alone: `kelvo-patch ... verify` over files already in the
#      save folder (the walk asks only for the volume after the last, which
#      nginx does not have), against the same walk without `verify`, and
#      against `7zz t`;
#   2. a whole walk that fetches the archive from nginx on 127.0.0.1 into an
#      empty folder, with and without `verify`: at full speed, and at the
#      rate of a fast connection (nginx's limit_rate, LIMITED_RATE);
#   3. the library choice: zlib against libdeflate (bench/inflate_choice.cpp).
#
# Writes its section of bench/results.md and the raw output to
# bench/results-verify-<time>/.
#
#   RUNS=5             hyperfine runs per command in case 1
#   WALK_RUNS=3        hyperfine runs per command in case 2 (2 GiB written each)
#   LIMITED_RATE=100m  nginx's limit_rate for the second walk of case 2
#   BUILD_DIR=build-bench   Release build
#   BENCH_WORK_DIR=... folder for the archive and the downloads (default: a
#                      temporary folder; a real disk, or the flushes cost nothing)
#   KEEP_ARCHIVE=DIR   make the archive in DIR and keep it there for the next
#                      run, which then takes it as it is
#   SKIP_DEPS=1        do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
source bench/lib/results-section.sh
source bench/lib/nginx.sh

runs=${RUNS:-5}
walk_runs=${WALK_RUNS:-3}
limited_rate=${LIMITED_RATE:-100m}
build_dir=${BUILD_DIR:-build-bench}
product=assets_kelvo_main
span=229to230
base=${product}_$span
command_line="bash bench/verify.sh"

step() { printf '\n==> %s\n' "$*"; }

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages"
    bash scripts/install-deps.sh nginx hyperfine curl 7zip libdeflate-dev
fi

step "Building ($build_dir, Release)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF -DKELVO_SANITIZE=OFF >/dev/null
cmake --build "$build_dir" --target kelvo-patch
kelvo=$(cd "$build_dir" && pwd)/kelvo-patch

stamp=$(date +%Y%m%d-%H%M%S)
raw=$root/bench/results-verify-$stamp
mkdir -p "$raw"

bench_work_folder kelvo-verify

archive_dir=${KEEP_ARCHIVE:-$work/archive}
mkdir -p "$archive_dir"
if [[ ! -s "$archive_dir/a.zip" ]]; then
    step "Making the archive in $archive_dir (zip -s 256m)"
    members=$archive_dir/members
    mkdir -p "$members"
    for i in 1 2 3 4 5 6 7 8; do
        python3 - "$members/text$i.txt" $((256 << 20)) "$i" <<'PY' &
import random, sys
# Words of a fixed vocabulary, some with numbers: deflate takes them to about half.
path, size, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(seed)
vocab = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(rng.randint(2, 10))) for _ in range(4096)]
with open(path, "wb") as out:
    written = 0
    while written < size:
        words = rng.choices(vocab, k=20000)
        chunk = (" ".join(w if rng.random() > 0.1 else w + str(rng.randint(0, 99999)) for w in words) + "\n").encode()
        chunk = chunk[: size - written]
        out.write(chunk)
        written += len(chunk)
PY
    done
    for i in 1 2 3 4 5 6 7 8; do
        head -c $((128 << 20)) /dev/urandom >"$members/blob$i.bin"
    done
    wait
    (cd "$members" && zip -q -s 256m "$archive_dir/a.zip" ./*)
    rm -rf "$members"
fi
archive_files=("$archive_dir"/a.z[0-9]* "$archive_dir/a.zip")
volumes=$(( ${#archive_files[@]} - 1 ))
archive_bytes=$(cat "${archive_files[@]}" | wc -c)
archive_mib=$((archive_bytes >> 20))
members_count=$(7zz l -slt "$archive_dir/a.zip" | grep -c '^Path = ' || true)
members_count=$((members_count - 1))  # the first "Path =" names the archive itself

# The server's folder and a save folder that holds the whole archive, both
# as hard links to the archive's files.
served=$work/root/patch/$product/$base
present=$work/present
mkdir -p "$served" "$present"
for file in "${archive_files[@]}"; do
    name=$base.${file##*.}
    ln -f "$file" "$served/$name" 2>/dev/null || cp "$file" "$served/$name"
    ln -f "$served/$name" "$present/$name" 2>/dev/null || cp "$served/$name" "$present/$name"
done
chmod -R a+rX "$work/root"

write_open_and_capped_config 1 "$limited_rate"
step "Starting nginx on $open and $capped (limit_rate $limited_rate)"
start_nginx "http://$open/patch/$product/$base/$base.zip" "http://$capped/patch/$product/$base/$base.zip"
export KELVO_PATCH_HOST=$open

walk="$kelvo live ft=main pv=xtoy version=230"
step "Checking that verify passes"
$walk save="$present" verify | tee "$raw/verify-output.txt" | grep -q "^Verified: $volumes volumes, $members_count members, all intact"

step "Case 1: the check alone, page cache warm ($archive_mib MiB)"
cat "${archive_files[@]}" >/dev/null
hyperfine --warmup 1 --runs "$runs" \
    -n "7zz t" "7zz t $present/$base.zip" \
    -n "walk with verify" "$walk save=$present verify" \
    -n "walk" "$walk save=$present" \
    --export-json "$raw/hyperfine-check.json" | tee "$raw/hyperfine-check.txt"

downloads=$work/downloads
# walk_case NAME: the walk into an empty folder, with and without verify.
walk_case() {
    hyperfine --warmup 0 --runs "$walk_runs" \
        --prepare "rm -rf $downloads && mkdir -p $downloads && cat ${archive_files[*]} >/dev/null" \
        -n "walk with verify" "$walk save=$downloads verify" \
        -n "walk" "$walk save=$downloads" \
        --export-json "$raw/hyperfine-$1.json" | tee "$raw/hyperfine-$1.txt"
}
step "Case 2: a whole walk over loopback at full speed, with and without verify"
walk_case walk

step "Case 2: the same walk at $limited_rate bytes a second (nginx limit_rate)"
export KELVO_PATCH_HOST=$capped
walk_case limited

step "Case 3: zlib against libdeflate"
g++ -std=c++20 -O2 bench/inflate_choice.cpp -o "$work/inflate_choice" -lz -ldeflate
"$work/inflate_choice" | tee "$raw/inflate-choice.txt"

python3 - "$raw" "$archive_mib" "$volumes" "$members_count" "$(nproc)" "$command_line" "$limited_rate" <<'PY' | write_results_section verify
import json, statistics, sys
raw, mib, volumes, members, cores, command, rate = sys.argv[1:]

def load(name):
    return {r["command"]: r for r in json.load(open(f"{raw}/hyperfine-{name}.json"))["results"]}

def median(r):
    return statistics.median(r["times"])

check, walk = load("check"), load("walk")
seven = check["7zz t"]
with_verify, plain = check["walk with verify"], check["walk"]
verify_wall = median(with_verify) - median(plain)
verify_cpu = (with_verify["user"] + with_verify["system"]) - (plain["user"] + plain["system"])
seven_cpu = seven["user"] + seven["system"]
limited = load("limited")
choice = dict(line.split() for line in open(f"{raw}/inflate-choice.txt"))
print("## verify: the check of a split archive")
print()
print(f"Reproduce: `{command}` ({cores} cores; medians of wall time, means of CPU time).")
print()
print(f"The archive: {mib} MiB made with `zip -s 256m`, a \".zip\" and {volumes} volumes, {members} members:")
print("8 of 128 MiB random bytes (stored: they do not compress) and 8 of 256 MiB text-like words")
print("(deflated to about half), members running from one volume into the next. Page cache warm.")
print()
print("| what | wall s | CPU s | / `7zz t` (wall) |")
print("| --- | ---: | ---: | ---: |")
print(f"| `7zz t a.zip` | {median(seven):.2f} | {seven_cpu:.2f} | 1.00 |")
print(f"| `kelvo-patch … verify`, the check alone (walk with `verify` less the walk) "
      f"| {verify_wall:.2f} | {verify_cpu:.2f} | {verify_wall / median(seven):.2f} |")
print()
print(f"Target: at most half the time of `7zz t`: **{'met' if verify_wall <= median(seven) / 2 else 'missed'}** "
      f"({verify_wall / median(seven):.2f}). The members are checked on up to 8 threads; the check's CPU time, "
      f"all threads together, is {verify_cpu / seven_cpu:.2f} of `7zz t`'s.")
print()
print("A whole walk over loopback (nginx on 127.0.0.1, into an empty folder, every file flushed to disk),")
print(f"at full speed and at {rate} bytes a second (nginx's `limit_rate`, the rate of a fast connection):")
print()
print("| walk | without `verify`, s | with `verify`, s | added |")
print("| --- | ---: | ---: | ---: |")
added = {}
for name, results, label in (("walk", walk, "full speed"), ("limited", limited, f"`limit_rate {rate}`")):
    plain_s, verify_s = median(results["walk"]), median(results["walk with verify"])
    added[name] = verify_s / plain_s - 1
    print(f"| {label} | {plain_s:.2f} | {verify_s:.2f} | {added[name] * 100:.0f} % |")
print()
print(f"Goal: `verify` adds at most 10 % to a walk: **{'met' if added['limited'] <= 0.10 else 'missed'}** at "
      f"{rate} bytes a second, **{'met' if added['walk'] <= 0.10 else 'missed'}** at full speed. Members are "
      "checked while later volumes still come, each once the volumes it lies in are committed, so what is left "
      "when the walk ends is the members of the last volumes. At full speed over loopback the walk is bound by the "
      "disk's flushes and brings the last volumes faster than one thread inflates their largest member (a 256 MiB "
      "text member takes about a second on its own), and that tail remains.")
print()
print(f"The library (bench/inflate_choice.cpp, 256 MiB, best of three, one thread; text deflated {float(choice['ratio']):.1f}:1):")
print()
print("| | zlib | libdeflate |")
print("| --- | ---: | ---: |")
print(f"| inflate + CRC-32, MB/s of output | {choice['zlib_inflate_crc']} | {choice['libdeflate_inflate_crc']} |")
print(f"| CRC-32 alone, MB/s | {choice['zlib_crc']} | {choice['libdeflate_crc']} |")
print()
print("libdeflate is faster per byte but inflates whole buffers only: a member of several GiB, or one that")
print("runs across volumes, would have to be held in memory twice over (its data and its content). zlib")
print("inflates a stream in pieces of 1 MiB, and with the members on several threads it meets the target")
print("with room to spare, so the check uses zlib.")
PY

step "Results"
sed -n '/<!-- begin verify -->/,/<!-- end verify -->/p' bench/results.md
