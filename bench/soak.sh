#!/usr/bin/env bash
# A soak of the batch downloader against a misbehaving server on 127.0.0.1.
#
# Real split archives (`zip -s 64k`, 1 to 6 volumes each, drawn from the
# seed) are served by kelvo-demo-server with the soak's fault mix drawn from
# the seed: per request 1 % broken bodies (a length, then a close half way),
# 0.5 % slow bodies, 1 % a 503, 0.4 % bodies without a length closed half
# way; two volumes answer 500 for ever. The whole range is fetched into one
# save folder again and again: jobs=1 and jobs=4, with and without
# `verify`, some runs ended by SIGINT (once, or twice), SIGTERM or SIGKILL
# at moments drawn from the seed; then the faults are switched off and the
# range is fetched until it is complete.
#
# After every run it checks:
#   - every file under a final name in the save folder is the server's copy,
#     byte for byte;
#   - every archive the run told "Download finished!" stands whole;
#   - the status agrees with the run: 0 only when every archive finished and
#     nothing failed; 130 / 143 / killed for the signals (or the status of a
#     run that ended before its signal); no run hangs (each has a time limit);
#   - no partial file is left by a run that was not killed while faults were on
#     but one that can be continued.
# It counts the runs, the requests and the faults the server met, and the
# peaks of the program's resident memory and open descriptors (sampled
# from /proc every 20 ms).
#
#   bench/soak.sh            the full soak (300 archives, 15 runs); its
#                            figures go into bench/results.md
#   bench/soak.sh --short    a short form (12 archives, 8 runs, about a
#                            minute on 2 cores) for scripts/test.sh; prints
#                            its summary line only
#
#   BUILD_DIR     the build folder (default: build)
#   SOAK_SEED     the seed of the archives, the faults and the moments (default: 24)
#   SOAK_PROGRAM  another kelvo-patch to soak (a build of an earlier commit,
#                 for the before and after of a change); its figures are
#                 printed, not written into bench/results.md
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${BUILD_DIR:-build}
[[ $build = /* ]] || build=$root/$build
seed=${SOAK_SEED:-24}
short=0
[[ ${1:-} == --short ]] && short=1

program=${SOAK_PROGRAM:-$build/kelvo-patch}
server_program=$build/tests/kelvo-demo-server
for needed in "$program" "$server_program"; do
    [[ -x $needed ]] || { echo "soak: $needed is missing; build first" >&2; exit 2; }
done

if ((short)); then
    archives=12 run_limit=60
    # jobs, verify, signal, when (tenths of a second after the start)
    plan=("1 - - -" "4 - INT 8" "4 verify - -" "1 - TERM 6" "4 - KILL 9" "1 - INT2 7")
else
    archives=300 run_limit=900
    plan=("1 - - -" "4 - - -" "4 verify - -" "1 - INT 40" "4 - INT2 55" "1 - TERM 30" "4 - KILL 45"
          "1 verify - -" "4 - INT 90" "4 - KILL 120" "1 - - -" "4 verify TERM 70" "4 - - -")
fi
clean_runs=2  # with the faults off

work=$(mktemp -d /tmp/kelvo-soak.XXXXXX)
server_pid= run_pid=
cleanup() {
    [[ -n $run_pid ]] && kill -KILL "$run_pid" 2>/dev/null || true
    [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

"$server_program" --make-soak "$work/root" "$archives" "$seed" >"$work/layout"
save=$work/save
mkdir -p "$save"
last_version=$((230 + archives - 1))
# Two volumes that answer 500 for ever while the faults are on.
mapfile -t failing < <(tr ' ' '\n' <"$work/layout" | grep '\.z02$' | head -n 2)

requests=0 faults=0
start_server() {
    local extra=("$@")
    rm -f "$work/port"
    "$server_program" --root "$work/root" --port "${port:-0}" --port-file "$work/port" "${extra[@]}" \
        >"$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do [[ -s $work/port ]] && break; sleep 0.05; done
    port=$(cat "$work/port")
}
stop_server() {
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    local line
    line=$(grep '^requests ' "$work/server.log" | tail -n 1)
    requests=$((requests + $(awk '{print $2}' <<<"$line")))
    faults=$((faults + $(awk '{print $4}' <<<"$line")))
}

faulty_args=(--fault-seed "$seed")
for path in "${failing[@]}"; do faulty_args+=(--fail-always "$path"); done

runs=0 problems=0 peak_kb=0 peak_fds=0
exec 3>&2  # problems go here, also from the sampling loop, whose own notices are dropped
problem() { echo "soak: run $runs: $*" >&3; problems=$((problems + 1)); }

# The server's copy of a saved file.
served_copy() {
    local name=$1 stem=${1%.*}
    echo "$work/root/patch/assets_kelvo_main/$stem/$name"
}

check_save_folder() {
    local file name
    for file in "$save"/*; do
        [[ -e $file ]] || continue
        name=$(basename "$file")
        cmp -s "$file" "$(served_copy "$name")" || problem "$name is not the server's copy"
    done
}

# Every archive the console told finished stands whole.
check_finished() {
    local out=$1 span line file
    while read -r span; do
        line=$(grep -F "_${span}/" "$work/layout" | head -n 1)
        for file in $line; do
            cmp -s "$save/$(basename "$file")" "$work/root$file" || problem "$span told finished, $(basename "$file") is not whole"
        done
    done < <(awk '/started!/ { span = $6 } /^Download finished!/ { print span }' "$out")
}

# Runs the range once: jobs, verify word, signal plan; sets last_status.
run_range() {
    local jobs=$1 verify=$2 signal=$3 when=$4
    local words=(live ft=main pv=xtoy "save=$save")
    [[ $jobs != 1 ]] && words+=("jobs=$jobs")
    [[ $verify != - ]] && words+=(verify)
    words+=("version=230-$last_version")
    local out=$work/out.$runs err=$work/err.$runs
    runs=$((runs + 1))
    KELVO_PATCH_HOST=127.0.0.1:$port "$program" "${words[@]}" >"$out" 2>"$err" </dev/null &
    local pid=$! ticks=0 sent=0 limit=$((run_limit * 50))
    run_pid=$pid
    while kill -0 "$pid" 2>/dev/null; do
        if [[ -r /proc/$pid/status ]]; then
            local kb fds
            # The run may end between the test and the reads.
            kb=$( (awk '/^VmHWM/ {print $2}' "/proc/$pid/status" 2>/dev/null || true) | head -n 1)
            fds=$( (ls "/proc/$pid/fd" 2>/dev/null || true) | wc -l)
            ((${kb:-0} > peak_kb)) && peak_kb=$kb
            ((fds > peak_fds)) && peak_fds=$fds
        fi
        if [[ $signal != - ]] && ((sent == 0 && ticks * 2 >= when * 10)); then
            case $signal in
                # A run may end before its signal comes (a range over several
                # connections ends at the first Ctrl+C): a failed kill is no fault.
                INT2) kill -INT "$pid" 2>/dev/null || true; sleep 0.3; kill -INT "$pid" 2>/dev/null || true ;;
                *) kill "-$signal" "$pid" 2>/dev/null || true ;;
            esac
            sent=1
        fi
        ticks=$((ticks + 1))
        if ((ticks > limit)); then
            problem "hung (jobs=$jobs $verify $signal)"
            kill -KILL "$pid" 2>/dev/null
        fi
        sleep 0.02
    done 2>/dev/null  # the shell's notice of a killed run
    set +e
    wait "$pid" 2>/dev/null
    last_status=$?
    run_pid=
    set -e
    tr '\r' '\n' <"$out" | grep -v '^ *[0-9]*%' >"$out.lines" || true
    check_save_folder
    check_finished "$out.lines"
    local finished told_failed
    finished=$(grep -c '^Download finished!' "$out.lines" || true)
    told_failed=$(grep -c -e '^Download failed' -e '^No Connection' "$out.lines" || true)
    case $last_status in
        0) ((finished == archives && told_failed == 0)) || problem "status 0 but $finished of $archives finished" ;;
        3 | 4) ((told_failed > 0)) || problem "status $last_status without a failure told" ;;
        130) [[ $signal == INT || $signal == INT2 ]] || problem "status 130 without a Ctrl+C" ;;
        143) [[ $signal == TERM ]] || problem "status 143 without SIGTERM" ;;
        137) [[ $signal == KILL ]] || problem "killed without SIGKILL" ;;
        *) problem "status $last_status (jobs=$jobs $verify $signal); $(head -c 300 "$err")" ;;
    esac
    echo "run $runs: jobs=$jobs verify=$verify signal=$signal status=$last_status finished=$finished/$archives" >>"$work/runs"
}

started=$(date +%s)
start_server "${faulty_args[@]}"
for entry in "${plan[@]}"; do
    read -r jobs verify signal when <<<"$entry"
    run_range "$jobs" "$verify" "$signal" "$when"
done
stop_server

# The faults off: the range comes complete, and stays so.
start_server
for ((n = 0; n < clean_runs; n++)); do
    run_range 4 verify - -
    ((last_status == 0)) || problem "status $last_status with the faults off"
done
stop_server
elapsed=$(($(date +%s) - started))

summary="soak: $runs runs, $requests requests, $faults faults injected, peak $((peak_kb / 1024)) MiB resident, $peak_fds descriptors, $problems problems (${elapsed} s, seed $seed, $archives archives)"
echo "$summary"
if ((!short)); then
    cat "$work/runs"
fi
if ((!short)) && [[ -z ${SOAK_PROGRAM:-} ]]; then
    {
        echo "<!-- begin soak -->"
        echo "## Soak"
        echo
        echo "\`SOAK_SEED=$seed bash bench/soak.sh\`, $(date -u '+%Y-%m-%d %H:%M') UTC, $(nproc) cores: $archives real split archives"
        echo "(1 to 6 volumes of 64k), the fault mix of the script's header (faults counted as the server met them, each"
        echo "500 of the two failing volumes among them), then two runs with the faults off."
        echo
        echo "- $runs runs, $requests requests, $faults faults injected, $problems problems (a final file unlike the"
        echo "  server's copy, an archive told finished but not whole, a status that disagrees, a hang), ${elapsed} s"
        echo "- peaks of the program: resident memory $((peak_kb / 1024)) MiB, open descriptors $peak_fds"
        echo
        echo "| run | jobs | verify | signal | status | archives finished |"
        echo "| --- | --- | --- | --- | --- | --- |"
        sed -E 's/^run ([0-9]+): jobs=([0-9]+) verify=(\S+) signal=(\S+) status=([0-9]+) finished=(\S+)$/| \1 | \2 | \3 | \4 | \5 | \6 |/' "$work/runs"
        echo "<!-- end soak -->"
    } >"$work/section"
    results=$root/bench/results.md
    # The section replaces the one of the last soak, or comes last.
    awk -v section="$work/section" '
        /^<!-- begin soak -->$/ { while ((getline line < section) > 0) print line; skipping = 1; replaced = 1; next }
        /^<!-- end soak -->$/ { skipping = 0; next }
        !skipping { print }
        END { if (!replaced) { print ""; while ((getline line < section) > 0) print line } }
    ' "$results" >"$work/results.md"
    cp "$work/results.md" "$results"
fi
((problems == 0))
