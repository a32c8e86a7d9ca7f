#!/usr/bin/env bash
# Builds the Windows archive kelvo-patch-{version}-windows-x64.zip: the
# statically linked kelvo-patch.exe (scripts/build-windows.sh; it imports
# Windows' own DLLs only, which is checked here), its window module
# kelvo-patch-window.dll (Windows' DLLs and kelvo-patch.exe), the default data files
# beside it, where the program looks for them, the README and the licence
# when the tree has one; then unpacks it and starts the program from it under
# wine. Run by `bash scripts/package.sh --windows`. Prints
# the archive's path on standard output; the build's progress goes to
# standard error.
#
#   bash scripts/package-windows.sh [OUTPUT_FOLDER]     (default: ./package)
#
#   WINDOWS_BUILD_DIR  Windows build folder (default: build-windows)
#   SKIP_DEPS=1        do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

exec 3>&1 1>&2

build_dir=${WINDOWS_BUILD_DIR:-build-windows}
output=${1:-$root/package}

exe=$(WINDOWS_BUILD_DIR=$build_dir WINDOWS_TARGETS="kelvo-patch kelvo-patch-window" bash scripts/build-windows.sh | tail -n 1)
module=$(dirname "$exe")/kelvo-patch-window.dll
version=$(grep -m 1 '^CMAKE_PROJECT_VERSION:' "$build_dir/CMakeCache.txt" | cut -d= -f2)
name=kelvo-patch-$version-windows-x64

printf '\n==> Packing %s.zip into %s\n' "$name" "$output"
bash scripts/lib/windows-deps.sh check-imports "$exe"
bash scripts/lib/windows-deps.sh check-imports "$module" kelvo-patch.exe

stage=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-windows-zip.XXXXXX")
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/kelvo-patch.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/$name/kelvo-patch-window.dll" "$module"
cp data/* "$stage/$name/"
cp README.md "$stage/$name/README.md"
for licence in LICENSE LICENSE.md LICENSE.txt COPYING; do
    [[ -f "$licence" ]] && cp "$licence" "$stage/$name/$licence"
done

mkdir -p "$output"
output=$(cd "$output" && pwd)
# The same sources give the same archive: one time for every entry (the
# last commit's, or the epoch's when there is none), sorted names, no extra
# file attributes.
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || echo 315532800)}
find "$stage/$name" -exec touch -h -d "@$stamp" {} +
rm -f "$output/$name.zip"
(cd "$stage" && find "$name" -type f | LC_ALL=C sort | zip -q -X -9 "$output/$name.zip" -@)
unzip -l "$output/$name.zip"

# The archive as a user unpacks it: the program starts from it and says its
# version (under wine, with the build's prefix).
check=$stage/unpacked
mkdir "$check"
unzip -q "$output/$name.zip" -d "$check"
for file in kelvo-patch.exe kelvo-patch-window.dll README.md $(cd data && ls); do
    [[ -f "$check/$name/$file" ]] || { echo "package-windows: the archive has no $file" >&2; exit 1; }
done
if [[ -x "$build_dir/wine-run" ]]; then
    said=$("$build_dir/wine-run" "$check/$name/kelvo-patch.exe" --version)
    if [[ "$said" != "kelvo-patch $version" ]]; then
        echo "package-windows: the unpacked program said \"$said\", not \"kelvo-patch $version\"" >&2
        exit 1
    fi
    echo "package-windows: the unpacked kelvo-patch.exe says \"$said\" under wine"
fi
echo "$output/$name.zip" >&3
