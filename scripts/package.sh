#!/usr/bin/env bash
# Builds the Debian packages of kelvo-patch from the source package in
# debian/ (dpkg-buildpackage -us -uc -b), out of tree: the sources are
# copied under the build folder and built there, so the work tree stays as
# it is. Prints the path of each package made on standard output, one a
# line (kelvo-patch, kelvo-patch-window and their -dbgsym packages); the
# build's progress goes to standard error.
#
#   bash scripts/package.sh [OUTPUT_FOLDER]     (default: ./package)
#
#   PACKAGE_BUILD_DIR  build folder (default: build-package)
#   PACKAGE_JOBS       parallel build jobs (default: the number of cores)
#   DEBFULLNAME, DEBEMAIL  the maintainer named in the packages (default:
#                      the one in debian/control)
#   SKIP_DEPS=1        do not check the Debian packages
#
# Install them with: sudo apt-get install ./package/kelvo-patch_*.deb ./package/kelvo-patch-window_*.deb
#
#   bash scripts/package.sh --windows [OUTPUT_FOLDER]
# builds the Windows packages instead, from one Windows build: the archive
# kelvo-patch-{version}-windows-x64.zip (scripts/package-windows.sh), then
# the installer kelvo-patch-{version}-setup.exe
# (scripts/package-installer.sh), and prints their paths in that order.
set -euo pipefail

if [[ "${1:-}" == --windows ]]; then
    shift
    scripts=$(dirname "${BASH_SOURCE[0]}")
    bash "$scripts/package-windows.sh" "$@"
    # The packages were checked for the archive.
    SKIP_DEPS=1 bash "$scripts/package-installer.sh" "$@"
    exit 0
fi

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

# Standard output is kept for the packages' paths.
exec 3>&1 1>&2

step() { printf '\n==> %s\n' "$*"; }

# Copies the sources into FOLDER: the files git knows (tracked or not
# ignored) in a checkout, else everything but the build and output folders.
copy_sources() {
    local folder=$1
    mkdir -p "$folder"
    if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git -C "$root" ls-files -z --cached --others --exclude-standard |
            while IFS= read -r -d '' file; do
                [[ -e "$file" ]] && printf '%s\0' "$file"
            done |
            tar -C "$root" --null -T - -cf - | tar -C "$folder" -xf -
    else
        tar -C "$root" --exclude='./build*' --exclude=./package --exclude=./demo-downloads -cf - . |
            tar -C "$folder" -xf -
    fi
}

# Names the maintainer in the copy's debian/control and in its changelog's
# latest entry: DEBFULLNAME and DEBEMAIL, each defaulting to the part of
# the committed Maintainer field.
set_maintainer() {
    local folder=$1 committed name email
    committed=$(sed -n 's/^Maintainer: //p' "$folder/debian/control")
    name=${DEBFULLNAME:-${committed% <*}}
    email=${DEBEMAIL:-${committed##*<}}
    email=${email%>}
    local maintainer="$name <$email>"
    echo "maintainer: $maintainer"
    MAINTAINER=$maintainer perl -i -pe 's/^Maintainer: .*/Maintainer: $ENV{MAINTAINER}/' "$folder/debian/control"
    MAINTAINER=$maintainer perl -i -pe \
        'if (!$done && /^ -- .*?  (.*)$/) { $_ = " -- $ENV{MAINTAINER}  $1\n"; $done = 1 }' \
        "$folder/debian/changelog"
}

# Builds the Debian packages into OUTPUT and prints their paths on fd 3.
debian_packages() {
    local output=$1 build_dir=$2
    local version cmake_version arch source
    version=$(dpkg-parsechangelog -l debian/changelog -S Version)
    cmake_version=$(sed -n 's/^project([^ ]* VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
    if [[ "$version" != "$cmake_version" ]]; then
        echo "package: debian/changelog is at $version, CMakeLists.txt at $cmake_version; add a changelog entry" >&2
        exit 1
    fi
    arch=$(dpkg --print-architecture)

    step "Copying the sources into $build_dir/kelvo-patch-$version"
    source=$build_dir/kelvo-patch-$version
    rm -rf "$source"
    copy_sources "$source"
    set_maintainer "$source"

    step "dpkg-buildpackage -us -uc -b (without the test suite)"
    # scripts/test.sh runs the suite on its own builds; here it is neither
    # built nor needed.
    (cd "$source" &&
        DEB_BUILD_OPTIONS="nocheck parallel=${PACKAGE_JOBS:-$(nproc)}" \
            dpkg-buildpackage -us -uc -b -Pnocheck)

    step "Moving the packages into $output"
    mkdir -p "$output"
    local changes=kelvo-patch_${version}_${arch}.changes file
    local packages=(kelvo-patch kelvo-patch-window kelvo-patch-dbgsym kelvo-patch-window-dbgsym)
    for file in "$changes" "kelvo-patch_${version}_${arch}.buildinfo"; do
        mv -f "$build_dir/$file" "$output/"
    done
    for file in "${packages[@]}"; do
        file=${file}_${version}_${arch}.deb
        if [[ ! -f "$build_dir/$file" ]]; then
            echo "package: dpkg-buildpackage made no $file" >&2
            ls -l "$build_dir" >&2
            exit 1
        fi
        mv -f "$build_dir/$file" "$output/"
        echo "$output/$file" >&3
    done
}

build_dir=${PACKAGE_BUILD_DIR:-build-package}
output=${1:-$root/package}

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    step "Checking the Debian packages"
    bash scripts/install-deps.sh
fi

mkdir -p "$output" "$build_dir"
output=$(cd "$output" && pwd)
build_dir=$(cd "$build_dir" && pwd)
debian_packages "$output" "$build_dir"
