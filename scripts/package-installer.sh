#!/usr/bin/env bash
# Builds the Windows installer kelvo-patch-{version}-setup.exe with makensis
# (packaging/windows/kelvo-patch-setup.nsi): a 64-bit, per-machine install of
# the statically linked kelvo-patch.exe (scripts/build-windows.sh), its
# window module when the build makes one, the default data files in the
# folder the installed program takes its defaults from, the README and the
# licence. Run by `bash scripts/package.sh --windows`, after the zip. Prints
# the installer's path on standard output; the build's progress goes to
# standard error.
#
#   bash scripts/package-installer.sh [OUTPUT_FOLDER]     (default: ./package)
#
#   WINDOWS_BUILD_DIR  Windows build folder (default: build-windows)
#   SKIP_DEPS=1        do not check the Debian packages
#   SOURCE_DATE_EPOCH  the time the installed files carry (default: the last
#                      commit's)
#
# The same sources and build give the same installer, byte for byte.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

exec 3>&1 1>&2

build_dir=${WINDOWS_BUILD_DIR:-build-windows}
output=${1:-$root/package}

exe=$(WINDOWS_BUILD_DIR=$build_dir WINDOWS_TARGETS="kelvo-patch kelvo-patch-window" bash scripts/build-windows.sh | tail -n 1)
module=$(dirname "$exe")/kelvo-patch-window.dll
cache_value() { grep -m 1 "^$1:" "$build_dir/CMakeCache.txt" | cut -d= -f2-; }
version=$(cache_value CMAKE_PROJECT_VERSION)
defaults=$(cache_value KELVO_DATA_FROM_PROGRAM)
if [[ -z "$version" || -z "$defaults" || "$defaults" == */* || "$defaults" == . ]]; then
    echo "package-installer: $build_dir/CMakeCache.txt names no version or no defaults folder" \
        "beside the .exe (version \"$version\", defaults \"$defaults\")" >&2
    exit 1
fi
name=kelvo-patch-$version-setup.exe

if ! command -v makensis >/dev/null 2>&1; then
    echo "package-installer: makensis is missing (scripts/install-deps.sh installs nsis)" >&2
    exit 1
fi
for file in README.md LICENSE; do
    [[ -f "$file" ]] || { echo "package-installer: the tree has no $file" >&2; exit 1; }
done

printf '\n==> Making %s into %s\n' "$name" "$output"
bash scripts/lib/windows-deps.sh check-imports "$exe"
bash scripts/lib/windows-deps.sh check-imports "$module" kelvo-patch.exe

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-windows-setup.XXXXXX")
trap 'rm -rf "$stage"' EXIT
# One time for every file, and for the header of each stripped program
# (strip stamps a PE file with the time it runs unless told one).
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
SOURCE_DATE_EPOCH=$stamp x86_64-w64-mingw32-strip -o "$stage/kelvo-patch.exe" "$exe"
SOURCE_DATE_EPOCH=$stamp x86_64-w64-mingw32-strip -o "$stage/kelvo-patch-window.dll" "$module"
cp README.md LICENSE "$stage/"
mkdir "$stage/$defaults"
cp data/* "$stage/$defaults/"
find "$stage" -exec touch -h -d "@$stamp" {} +

mkdir -p "$output"
output=$(cd "$output" && pwd)
rm -f "$output/$name"
makensis -V2 -NOCD -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DSTAGE=$stage" "-DDEFAULTS=$defaults" "-DOUTFILE=$output/$name" \
    "-DICON=$root/packaging/icons/kelvo-patch.ico" \
    packaging/windows/kelvo-patch-setup.nsi
[[ -s "$output/$name" ]] || { echo "package-installer: makensis wrote no $name" >&2; exit 1; }
echo "package-installer: $output/$name, $(stat -c %s "$output/$name") bytes"
echo "$output/$name" >&3
