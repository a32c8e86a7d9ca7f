#!/usr/bin/env bash
# Cross-builds kelvo-patch.exe for 64-bit Windows with mingw-w64: installs
# the Debian packages it needs, builds libcurl (Schannel), expat and
# GoogleTest from Debian's source packages once into a cache folder
# (scripts/lib/windows-deps.sh), then configures and builds the program and
# its unit tests. The .exe is linked statically: it needs Windows' own DLLs
# only.
#
#   bash scripts/build-windows.sh
#
#   WINDOWS_BUILD_DIR  build folder (default: build-windows)
#   KELVO_WINDOWS_DEPS_CACHE  where the built libraries are kept
#                      (default: ${XDG_CACHE_HOME:-~/.cache}/kelvo-patch/windows-deps)
#   KELVO_BUILD_TESTS=OFF  configure without the unit tests
#   WINDOWS_TARGETS    the targets to build (default: all)
#   SKIP_DEPS=1        do not check the Debian packages
#   JOBS               parallel jobs (default: the number of cores)
#
# Prints the .exe's path as its last line.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${WINDOWS_BUILD_DIR:-build-windows}
jobs=${JOBS:-$(nproc)}

step() { printf '\n==> %s\n' "$*" >&2; }

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages (Linux and Windows builds)"
    bash scripts/install-deps.sh >&2
fi

step "Libraries for Windows (curl, expat, GoogleTest)"
deps=$(bash scripts/lib/windows-deps.sh ensure "$jobs")

step "Building ($build_dir, Release, mingw-w64)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-mingw-w64-x86_64.cmake" \
    -DKELVO_WINDOWS_DEPS="$deps" -DKELVO_BUILD_TESTS="${KELVO_BUILD_TESTS:-ON}" >&2
read -r -a targets <<<"${WINDOWS_TARGETS:-all}"
cmake --build "$build_dir" -j "$jobs" --target "${targets[@]}" >&2

echo "$root/$build_dir/kelvo-patch.exe"
