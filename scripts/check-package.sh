#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh) and checks it as far as a
# machine without a desktop allows: lintian finds no error; unpacked into a
# temporary folder, the program tells its version, opens its window with the
# module of its own tree (under Qt's offscreen platform), and downloads a
# patch range from the demo server byte for byte; the desktop entry is
# valid, the manual page renders without warnings and the completion loads.
#
#   bash scripts/check-package.sh
#
#   BUILD_DIR          a built tree with the demo server (default: build)
#   PACKAGE_BUILD_DIR  the package's build folder (default: build-package)
#   PACKAGE_DIR        where the .deb goes (default: package)
#   SKIP_DEPS=1        do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}

if [[ ! -x "$build_dir/tests/kelvo-demo-server" ]]; then
    echo "check-package: no demo server in $build_dir; build it first (or set BUILD_DIR)" >&2
    exit 1
fi
build_dir=$(cd "$build_dir" && pwd)

source scripts/lib/demo-server.sh

package=$(bash scripts/package.sh "${PACKAGE_DIR:-$root/package}")

step "lintian $package"
lintian --fail-on error "$package"

step "Unpacking $(basename "$package") into $work/unpacked"
dpkg-deb -x "$package" "$work/unpacked"
program=$work/unpacked/usr/bin/kelvo-patch
share=$work/unpacked/usr/share

step "The unpacked program's --version"
version=$("$program" --version)
echo "$version"
expected="kelvo-patch $(dpkg-deb -f "$package" Version | sed 's/-[^-]*$//')"
if [[ "$version" != "$expected" ]]; then
    echo "check-package: --version printed \"$version\", not \"$expected\"" >&2
    exit 1
fi

step "The unpacked program's window, with the module of its own tree"
module=$(readlink -f "$(find "$work/unpacked/usr/lib" -name kelvo-patch-window.so)")
mkdir -p "$work/window"
cp data/patches.xml data/settings.json data/devmode.json "$work/window/"
(cd "$work/window" && exec env -u KELVO_PATCH_WINDOW_MODULE QT_QPA_PLATFORM=offscreen "$program") \
    >"$work/window.out" 2>&1 &
window_pid=$!
mapped=0
for _ in $(seq 1 200); do
    if grep -qF "$module" "/proc/$window_pid/maps" 2>/dev/null; then
        mapped=1
        break
    fi
    kill -0 "$window_pid" 2>/dev/null || break
    sleep 0.05
done
kill -INT "$window_pid" 2>/dev/null || true
wait "$window_pid" 2>/dev/null || true
if [[ $mapped -ne 1 ]]; then
    echo "check-package: the window did not load $module; its output:" >&2
    cat "$work/window.out" >&2
    exit 1
fi
echo "loaded $module"

step "The desktop entry, the manual page and the completion"
desktop-file-validate "$share/applications/kelvo-patch.desktop"
warnings=$(man --warnings -l "$share/man/man1/kelvo-patch.1.gz" 2>&1 >/dev/null)
if [[ -n "$warnings" ]]; then
    echo "check-package: the manual page has warnings:" >&2
    echo "$warnings" >&2
    exit 1
fi
bash --norc --noprofile -c 'source "$1" && complete -p kelvo-patch' bash \
    "$share/bash-completion/completions/kelvo-patch"

start_demo_server
downloads=$work/downloads
mkdir -p "$downloads"
command=(kelvo-patch live ft=main pv=xtoy "save=$downloads" "version=$first_version-$last_version")
step "Running the unpacked program: KELVO_PATCH_HOST=127.0.0.1:$port ${command[*]}"
KELVO_PATCH_HOST=127.0.0.1:$port "$program" "${command[@]:1}" >"$work/download.out" 2>&1 || {
    status=$?
    cat "$work/download.out" >&2
    echo "check-package: the unpacked kelvo-patch ended with exit status $status" >&2
    exit 1
}
tail -n 3 "$work/download.out"

step "Comparing the downloads with the server's files"
compare_downloads "$downloads"
if [[ $problems -ne 0 || $checked -eq 0 ]]; then
    echo "check-package: FAILED: $problems problem(s), $checked file(s) identical" >&2
    exit 1
fi
echo
echo "check-package: $(basename "$package") passes lintian, and its unpacked program works."
