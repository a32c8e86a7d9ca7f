#!/usr/bin/env bash
# Builds the Debian package of kelvo-patch: a Release build without the
# tests, installed under /usr and packed by cpack, with the dependencies
# that the linked libraries need (dpkg-shlibdeps) and Debian's hardening
# flags (dpkg-buildflags). Prints the package's path on standard output;
# the build's progress goes to standard error.
#
#   bash scripts/package.sh [OUTPUT_FOLDER]     (default: ./package)
#
#   PACKAGE_BUILD_DIR  build folder (default: build-package)
#   SKIP_DEPS=1        do not check the Debian packages
#
# Install it with: sudo apt-get install ./package/kelvo-patch_*.deb
#
#   bash scripts/package.sh --windows [OUTPUT_FOLDER]
# builds the Windows archive instead, kelvo-patch-{version}-windows-x64.zip
# (scripts/package-windows.sh), and prints its path.
set -euo pipefail

if [[ "${1:-}" == --windows ]]; then
    shift
    exec bash "$(dirname "${BASH_SOURCE[0]}")/package-windows.sh" "$@"
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Standard output is kept for the package's path.
exec 3>&1 1>&2

build_dir=${PACKAGE_BUILD_DIR:-build-package}
output=${1:-$root/package}

step() { printf '\n==> %s\n' "$*"; }

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages"
    bash scripts/install-deps.sh
fi

step "Building ($build_dir, Release, no tests, prefix /usr)"
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_BUILD_TESTS=OFF \
    -DKELVO_SANITIZE=OFF -DKELVO_BUILD_FUZZERS=OFF -DKELVO_BUILD_BENCHMARKS=OFF \
    -DCMAKE_INSTALL_PREFIX=/usr \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    -DCMAKE_MODULE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build_dir"

step "Packing the .deb into $output"
mkdir -p "$output"
output=$(cd "$output" && pwd)
# The package's name is its version's: an older one left in the folder stays.
(cd "$build_dir" && cpack -G DEB -B "$output" >/dev/null)
rm -rf "$output/_CPack_Packages"
version=$(grep -m 1 '^CMAKE_PROJECT_VERSION:' "$build_dir/CMakeCache.txt" | cut -d= -f2)
release=$(grep -m 1 '^KELVO_PACKAGE_RELEASE:' "$build_dir/CMakeCache.txt" | cut -d= -f2)
package=$output/kelvo-patch_${version}-${release}_$(dpkg --print-architecture).deb
[[ -f "$package" ]] || { echo "package: cpack made no $package" >&2; ls -l "$output" >&2; exit 1; }
echo "$package" >&3
