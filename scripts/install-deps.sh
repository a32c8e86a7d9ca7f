#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the demo need.
# Extra package names given as arguments are installed as well (the
# benchmarks use this for their tools). Does nothing, and does not touch the
# network, when every package is already installed.
set -euo pipefail

packages=(
    cmake ninja-build g++ clang libclang-rt-14-dev
    libcurl4-openssl-dev nlohmann-json3-dev libexpat1-dev zlib1g-dev libcpp-httplib-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # The https test server, and the certificates the tests make for it.
    libssl-dev openssl
    zip unzip
    qt6-base-dev xvfb xauth
    # An Arial-metric font for the window, and the tools of scripts/screenshot.sh.
    fonts-liberation x11-utils imagemagick
    # The Debian packages and their checks (scripts/package.sh,
    # check-package.sh, the autopkgtest's server), and the tests of the manual
    # page and the desktop entry.
    dpkg-dev debhelper fakeroot lintian appstream desktop-file-utils groff-base man-db python3
    # The caching proxy of the tests for many machines.
    squid
    # The Windows build (scripts/build-windows.sh): mingw-w64 with the posix
    # thread model, its zlib, GoogleTest's source for the unit tests, and
    # wine to run them; curl and expat are built from Debian's sources.
    g++-mingw-w64-x86-64-posix mingw-w64-x86-64-dev libz-mingw-w64-dev googletest wine64
    # The Windows installer (scripts/package-installer.sh, check-installer.sh).
    nsis
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "installed" ]]; then
        missing+=("$package")
    fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
    echo "install-deps: all ${#packages[@]} packages are installed"
    exit 0
fi

as_root=()
if [[ $(id -u) -ne 0 ]]; then
    if command -v sudo >/dev/null 2>&1; then
        as_root=(sudo)
    else
        echo "install-deps: missing packages: ${missing[*]}" >&2
        echo "install-deps: run this script as root (sudo is not available)" >&2
        exit 1
    fi
fi

echo "install-deps: installing ${missing[*]}"
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq "${missing[@]}" </dev/null
