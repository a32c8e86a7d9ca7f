#!/usr/bin/env bash
# Builds the Debian packages (scripts/package.sh) and checks them as far as
# a machine without a desktop allows, without touching the machine's own
# system:
#   - lintian -I --pedantic finds nothing but the tags that
#     debian/*.lintian-overrides explain; the AppStream metadata and the
#     desktop entry validate; kelvo-patch depends on no Qt library, and
#     kelvo-patch-window on kelvo-patch of its own version;
#   - installed with dpkg into a throw-away root (a dpkg database of its
#     own that knows the machine's packages), kelvo-patch alone tells its
#     version, runs the autopkgtests of debian/tests against its program,
#     and, started without arguments, says in one line to install
#     kelvo-patch-window; with that installed too, the window opens with the
#     module of the throw-away root (under Qt's offscreen platform), the
#     manual page renders without warnings and the completion loads.
#
#   bash scripts/check-package.sh
#
#   PACKAGE_BUILD_DIR  the packages' build folder (default: build-package)
#   PACKAGE_DIR        where the .debs go (default: package)
#   SKIP_DEPS=1        do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

step() { printf '\n==> %s\n' "$*"; }
fail() {
    echo "check-package: $*" >&2
    exit 1
}

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

mapfile -t made < <(bash scripts/package.sh "${PACKAGE_DIR:-$root/package}")
# The Debian packages among what scripts/package.sh made, by their names.
package_named() {
    local path
    for path in "${made[@]}"; do
        if [[ "$(basename "$path")" == "$1"_*.deb ]]; then
            echo "$path"
            return 0
        fi
    done
    fail "scripts/package.sh made no $1 package: ${made[*]}"
}
batch=$(package_named kelvo-patch)
window=$(package_named kelvo-patch-window)
debug_symbols=("$(package_named kelvo-patch-dbgsym)" "$(package_named kelvo-patch-window-dbgsym)")
folder=$(dirname "$batch")
version=$(dpkg-deb -f "$batch" Version)
changes=$folder/kelvo-patch_${version}_$(dpkg --print-architecture).changes

step "lintian -I --pedantic $(basename "$changes")"
# Every tag fails the check, but those that an override explains.
lintian -I --pedantic --fail-on error,warning,info,pedantic "$changes"

step "The packages' dependencies"
batch_depends=$(dpkg-deb -f "$batch" Depends)
window_depends=$(dpkg-deb -f "$window" Depends)
echo "kelvo-patch:        $batch_depends"
echo "kelvo-patch-window: $window_depends"
[[ "$batch_depends" != *libqt* ]] || fail "kelvo-patch depends on Qt"
[[ ", $window_depends," == *", kelvo-patch (= $version),"* ]] ||
    fail "kelvo-patch-window does not depend on kelvo-patch (= $version)"
[[ "$window_depends" == *libqt6widgets6* ]] || fail "kelvo-patch-window does not depend on Qt 6 Widgets"

step "Installing kelvo-patch into a throw-away root ($work/root)"
# The root's dpkg database knows the machine's packages, so the libraries
# the program needs count as installed; the kelvo-patch packages are not
# among them, and no trigger of the machine's packages is carried over.
fs=$work/root
mkdir -p "$fs/var/lib/dpkg/info" "$fs/var/lib/dpkg/updates" "$fs/var/lib/dpkg/triggers"
awk -v RS= -v ORS='\n\n' '!/^Package: kelvo-patch/' /var/lib/dpkg/status >"$fs/var/lib/dpkg/status"
touch "$fs/var/lib/dpkg/available"
# They own no file there: each gets an empty file list.
dpkg-query "--admindir=$fs/var/lib/dpkg" -W -f='${binary:Package}\n' |
    while read -r name; do : >"$fs/var/lib/dpkg/info/$name.list"; done
dpkg_root=(dpkg "--root=$fs" "--log=$work/dpkg.log")
if [[ $(id -u) -ne 0 ]]; then
    # The package's files belong to root: fakeroot pretends to make them so.
    dpkg_root=(fakeroot "${dpkg_root[@]}" --force-not-root)
fi
"${dpkg_root[@]}" -i "$batch"
program=$fs/usr/bin/kelvo-patch
share=$fs/usr/share

step "The installed program's --version"
printed=$("$program" --version)
echo "$printed"
[[ "$printed" == "kelvo-patch $version" ]] || fail "--version printed \"$printed\", not \"kelvo-patch $version\""

step "The autopkgtests of debian/tests against $program"
for test in $(sed -n 's/^Tests: *//p' debian/tests/control); do
    mkdir -p "$work/autopkgtest/$test"
    echo "--- $test"
    AUTOPKGTEST_TMP=$work/autopkgtest/$test KELVO_PATCH_PROGRAM=$program bash "debian/tests/$test" ||
        fail "the autopkgtest $test failed"
done

step "Without kelvo-patch-window, a start without arguments says to install it"
mkdir -p "$work/no-window"
cp data/patches.xml data/settings.json data/devmode.json "$work/no-window/"
set +e
(cd "$work/no-window" && exec env -u KELVO_PATCH_WINDOW_MODULE QT_QPA_PLATFORM=offscreen "$program") \
    >"$work/no-window.out" 2>"$work/no-window.err" </dev/null
status=$?
set -e
cat "$work/no-window.err"
[[ $status -eq 1 ]] || fail "the start without the window ended with status $status, not 1"
[[ $(wc -l <"$work/no-window.err") -eq 1 ]] || fail "the start without the window printed more than one line"
grep -qF "install the kelvo-patch-window package" "$work/no-window.err" ||
    fail "the start without the window does not name kelvo-patch-window"

step "Installing kelvo-patch-window and the debug symbols"
"${dpkg_root[@]}" -i "$window" "${debug_symbols[@]}"
installed=(kelvo-patch kelvo-patch-window kelvo-patch-dbgsym kelvo-patch-window-dbgsym)
audit=$("${dpkg_root[@]}" --audit "${installed[@]}")
[[ -z "$audit" ]] || fail "dpkg --audit in the throw-away root: $audit"
for package in "${installed[@]}"; do
    state=$("${dpkg_root[@]}" -s "$package" | sed -n 's/^Status: //p')
    [[ "$state" == "install ok installed" ]] || fail "$package is \"$state\" in the throw-away root"
done
find "$fs/usr/lib/debug/.build-id" -name '*.debug' | grep -q . || fail "the dbgsym packages hold no debug files"

step "The installed program's window, with the module of the throw-away root"
module=$(readlink -f "$(find "$fs/usr/lib" -name kelvo-patch-window.so)")
mkdir -p "$work/window"
cp data/patches.xml data/settings.json data/devmode.json "$work/window/"
(cd "$work/window" && exec env -u KELVO_PATCH_WINDOW_MODULE QT_QPA_PLATFORM=offscreen "$program") \
    >"$work/window.out" 2>&1 </dev/null &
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
    cat "$work/window.out" >&2
    fail "the window did not load $module"
fi
echo "loaded $module"

step "The AppStream metadata, the desktop entry, the manual page and the completion"
appstreamcli validate --no-net "$share"/metainfo/*.metainfo.xml
desktop-file-validate "$share/applications/kelvo-patch.desktop"
warnings=$(man --warnings -l "$share/man/man1/kelvo-patch.1.gz" 2>&1 >/dev/null)
[[ -z "$warnings" ]] || fail "the manual page has warnings: $warnings"
bash --norc --noprofile -c 'source "$1" && complete -p kelvo-patch' bash \
    "$share/bash-completion/completions/kelvo-patch"

echo
echo "check-package: the packages pass lintian, install into a throw-away root, and work there."
