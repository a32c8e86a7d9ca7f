#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite twice: once
# in a normal build, once built with clang under AddressSanitizer and
# UndefinedBehaviorSanitizer, where bounded fuzzing runs of the ZIP reader and
# of its member-data reader join the suite. After the normal build's tests a
# short seeded soak runs (bench/soak.sh --short: a faulty loopback server,
# interrupted runs, every file checked against the server's copy). Between the
# two it builds the Debian packages and checks them: lintian, an install into
# a throw-away root and the autopkgtest there (scripts/check-package.sh), and
# builds the Windows program (scripts/build-windows.sh), runs its unit tests
# (the window's among them) under wine64 and the end-to-end tests against
# kelvo-patch.exe under wine, but for the ones tests/wine-skips.txt names,
# with a virtual X server (Xvfb) for the windows, then builds the Windows
# zip and installer and checks the installer under wine
# (scripts/check-installer.sh). Exits non-zero when any step or
# test fails.
#
#   BUILD_DIR      normal build folder     (default: build)
#   SAN_BUILD_DIR  sanitizer build folder  (default: build-sanitize)
#   WINDOWS_BUILD_DIR  Windows build folder (default: build-windows)
#   WINE_BUILD_DIR     the Linux test build that starts the .exe under
#                      wine (default: build-wine)
#   SKIP_DEPS=1    do not check the Debian packages
#   SKIP_PACKAGE=1   do not build and check the Debian packages
#   SKIP_SANITIZE=1  run only the normal build
#   SKIP_SOAK=1      do not run the short soak (bench/soak.sh --short)
#   SKIP_WINDOWS=1   do not build and test the Windows program
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}
san_build_dir=${SAN_BUILD_DIR:-build-sanitize}
jobs=$(nproc)
summary=()

step() { printf '\n==> %s\n' "$*"; }

# Runs ctest on a build folder, keeps its summary line for the end.
run_ctest() {
    local dir=$1 label=$2 log status
    log=$(mktemp)
    set +e
    ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
    set -e
    local line total
    line=$(grep -E 'tests passed|No tests were found' "$log" | tail -n 1 || true)
    total=$(grep -E 'Total Test time' "$log" | tail -n 1 | sed 's/^ *//' || true)
    summary+=("$label: ${line:-ctest printed no summary (status $status)}${total:+ ($total)}")
    rm -f "$log"
    return "$status"
}

# Under wine a test's program now and then does not start at all: it ends
# at once with status 1 and no output (seen a few times in some thousands
# of test starts, never when that test ran again). The tests of a wine stage that
# failed run once more, one at a time; the stage passes when they all pass
# then, and the summary names each one that passed only on its second run.
run_ctest_under_wine() {
    local dir=$1 label=$2 failed_names
    run_ctest "$dir" "$label" && return 0
    failed_names=$(sed -n 's/^[0-9]*://p' "$dir/Testing/Temporary/LastTestsFailed.log" 2>/dev/null | paste -sd ' ' -)
    [[ -n "$failed_names" ]] || return 1
    step "Running the tests that failed under wine once more, one at a time ($dir)"
    if ctest --test-dir "$dir" --rerun-failed --output-on-failure -j 1; then
        summary+=("$dir: passed on a second run under wine: $failed_names")
        return 0
    fi
    summary+=("$dir: failed again on a second run under wine (see above)")
    return 1
}

# The Windows stage's window tests show the Windows window under wine on a
# virtual X server of their own.
source scripts/lib/xvfb.sh

print_summary() {
    xvfb_stop
    [[ ${#summary[@]} -gt 0 ]] || return 0
    step "Summary"
    local line
    for line in "${summary[@]}"; do
        echo "  $line"
    done
}
trap print_summary EXIT

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages"
    bash scripts/install-deps.sh
fi

step "Building ($build_dir, RelWithDebInfo, g++)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=OFF
cmake --build "$build_dir"

step "Testing ($build_dir)"
failed=0
run_ctest "$build_dir" "$build_dir (g++)" || failed=1

if [[ "${SKIP_SOAK:-0}" != 1 ]]; then
    step "Soak, short form (bench/soak.sh --short)"
    # A fixed seed: the same archives, faults and moments on every machine.
    if soak_line=$(BUILD_DIR=$build_dir bash bench/soak.sh --short | tail -n 1); then
        summary+=("${soak_line}")
    else
        summary+=("soak: FAILED (${soak_line:-no summary}; see above)")
        failed=1
    fi
    echo "$soak_line"
fi

if [[ "${SKIP_PACKAGE:-0}" != 1 ]]; then
    step "Building and checking the Debian packages"
    if SKIP_DEPS=1 bash scripts/check-package.sh; then
        summary+=("packages: built, lintian clean, installed into a throw-away root, autopkgtest passed")
    else
        summary+=("package: FAILED (see scripts/check-package.sh above)")
        failed=1
    fi
fi

if [[ "${SKIP_WINDOWS:-0}" != 1 ]]; then
    windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}
    wine_build_dir=${WINE_BUILD_DIR:-build-wine}
    step "Building for Windows ($windows_build_dir, mingw-w64; curl and expat from the cache or built once)"
    windows_started=$SECONDS
    # The program first, then its unit tests: each reports for itself.
    if exe=$(WINDOWS_BUILD_DIR=$windows_build_dir WINDOWS_TARGETS=kelvo-patch SKIP_DEPS=1 JOBS=$jobs \
        bash scripts/build-windows.sh | tail -n 1) && [[ -f "$exe" ]]; then
        summary+=("$windows_build_dir: kelvo-patch.exe built in $((SECONDS - windows_started)) s (libraries included)")
        step "Building the Windows unit tests ($windows_build_dir)"
        if cmake --build "$windows_build_dir"; then
            # One display for the whole stage: wine's server and desktop,
            # kept between the programs it starts, stay on it.
            step "Starting a virtual X server for the window tests under wine"
            if xvfb_start; then
                # The prefix's desktop stays there, also when a test starts
                # the program without DISPLAY first (cmake/wine-run.sh.in).
                export KELVO_WINE_DISPLAY=$DISPLAY
                echo "DISPLAY=$DISPLAY"
            else
                summary+=("$windows_build_dir: no X server (Xvfb) for the window tests; they skip")
                failed=1
            fi
            step "Testing ($windows_build_dir, unit tests under wine64)"
            run_ctest_under_wine "$windows_build_dir" "$windows_build_dir (mingw-w64 unit tests, under wine64)" || failed=1
        else
            summary+=("$windows_build_dir: FAILED to build the Windows unit tests (see above); they did not run")
            failed=1
        fi

        step "Building ($wine_build_dir: the end-to-end tests start kelvo-patch.exe under wine)"
        cmake -S . -B "$wine_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=OFF \
            -DKELVO_PROGRAM_UNDER_TEST="$exe" -DKELVO_PROGRAM_RUNNER="$root/$windows_build_dir/wine-run" \
            -DKELVO_SKIPPED_TESTS_FILE="$root/tests/wine-skips.txt" -DKELVO_TEST_TIMEOUT=300
        cmake --build "$wine_build_dir"
        step "Testing ($wine_build_dir)"
        skipped=$(grep -cE '^[[:space:]]*[^#[:space:]]' tests/wine-skips.txt || true)
        run_ctest_under_wine "$wine_build_dir" "$wine_build_dir (kelvo-patch.exe under wine; $skipped named in tests/wine-skips.txt not run)" ||
            failed=1
        xvfb_stop
        unset KELVO_WINE_DISPLAY

        if [[ "${SKIP_PACKAGE:-0}" != 1 ]]; then
            step "Building and checking the Windows zip and installer"
            if windows_packages=$(WINDOWS_BUILD_DIR=$windows_build_dir SKIP_DEPS=1 JOBS=$jobs \
                bash scripts/package.sh --windows); then
                zip=$(sed -n 1p <<<"$windows_packages")
                setup=$(sed -n 2p <<<"$windows_packages")
                summary+=("windows zip: $(basename "$zip"), imports Windows' DLLs only, unpacked program checked")
                step "Checking the Windows installer under wine (scripts/check-installer.sh)"
                if BUILD_DIR=$build_dir bash scripts/check-installer.sh "$setup"; then
                    summary+=("windows installer: $(basename "$setup"), installed silently under wine, downloaded with, uninstalled leaving the user's folder")
                else
                    summary+=("windows installer: FAILED (see scripts/check-installer.sh above)")
                    failed=1
                fi
            else
                summary+=("windows zip and installer: FAILED (see scripts/package-windows.sh and package-installer.sh above)")
                failed=1
            fi
        fi
    else
        summary+=("$windows_build_dir: FAILED to build kelvo-patch.exe (see scripts/build-windows.sh above); its tests did not run")
        failed=1
    fi
fi

if [[ "${SKIP_SANITIZE:-0}" != 1 ]]; then
    step "Building ($san_build_dir, clang, AddressSanitizer + UndefinedBehaviorSanitizer)"
    cmake -S . -B "$san_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DCMAKE_CXX_COMPILER=clang++ -DKELVO_SANITIZE=ON -DKELVO_BUILD_FUZZERS=ON
    # The build runs the test binary to list its tests, so the sanitizer
    # settings apply from here on.
    export ASAN_OPTIONS=detect_leaks=1
    export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
    cmake --build "$san_build_dir"

    step "Testing ($san_build_dir)"
    run_ctest "$san_build_dir" "$san_build_dir (clang, ASan+UBSan)" || failed=1
fi

exit "$failed"
