#!/usr/bin/env bash
# Installs what is missing, builds the program, and runs a real batch
# download of the Live main patches 230 to 233 from the bundled demo patch
# server on 127.0.0.1, then checks that every downloaded file is byte for byte
# the server's copy. Needs no internet.
#
#   bash scripts/demo.sh [--windows] [DOWNLOAD_FOLDER]   (default: ./demo-downloads)
#
# With --windows the download is made by the Windows build, kelvo-patch.exe
# (scripts/build-windows.sh), under wine64; the server is the Linux build's.
#
#   BUILD_DIR   build folder (default: build)
#   WINDOWS_BUILD_DIR  Windows build folder (default: build-windows)
#   SKIP_DEPS=1 do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}
windows=0
if [[ "${1:-}" == --windows ]]; then
    windows=1
    shift
fi

source scripts/lib/demo-server.sh

if [[ $# -ge 1 ]]; then
    downloads=$1
    mkdir -p "$downloads"
else
    # The default folder is the demo's own: start it empty so the run shows
    # real transfers rather than skipped files.
    downloads=$root/demo-downloads
    rm -rf "$downloads"
    mkdir -p "$downloads"
fi
downloads=$(cd "$downloads" && pwd)

# The demo data is made afresh each run, so archives already in a folder of
# the user's would be skipped and then differ from the server's. Never
# delete them: they may be the user's own.
existing=()
for ((version = first_version; version <= last_version; version++)); do
    for file in "$downloads/${product}_$((version - 1))to$version".z*; do
        [[ -e "$file" ]] && existing+=("$(basename "$file")")
    done
done
if [[ ${#existing[@]} -ne 0 ]]; then
    echo "demo: $downloads already holds ${existing[*]}" >&2
    echo "demo: give an empty folder, or remove those files first" >&2
    exit 1
fi

install_and_build
program=("$build_dir/kelvo-patch")
if [[ $windows -eq 1 ]]; then
    windows_build_dir=${WINDOWS_BUILD_DIR:-build-windows}
    step "Building kelvo-patch.exe ($windows_build_dir)"
    exe=$(WINDOWS_BUILD_DIR=$windows_build_dir WINDOWS_TARGETS=kelvo-patch SKIP_DEPS=1 \
        bash scripts/build-windows.sh | tail -n 1)
    # The build's own wine prefix, made on its first run.
    program=("$root/$windows_build_dir/wine-run" "$exe")
fi

start_demo_server

command=(kelvo-patch live ft=main pv=xtoy "save=$downloads" "version=$first_version-$last_version")
if [[ $windows -eq 1 ]]; then
    step "Running under wine: KELVO_PATCH_HOST=127.0.0.1:$port kelvo-patch.exe ${command[*]:1}"
else
    step "Running: KELVO_PATCH_HOST=127.0.0.1:$port ${command[*]}"
fi
status=0
KELVO_PATCH_HOST=127.0.0.1:$port "${program[@]}" "${command[@]:1}" || status=$?
if [[ $status -ne 0 ]]; then
    echo "demo: kelvo-patch ended with exit status $status" >&2
    exit "$status"
fi

step "Comparing the downloads with the server's files"
compare_downloads "$downloads"

if [[ $problems -ne 0 || $checked -eq 0 ]]; then
    echo "demo: FAILED: $problems problem(s), $checked file(s) identical" >&2
    exit 1
fi
echo
echo "demo: all $checked downloaded files in $downloads are byte-identical to the server's copies${exe:+ (downloaded by kelvo-patch.exe under wine)}."
