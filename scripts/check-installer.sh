#!/usr/bin/env bash
# Checks the Windows installer under wine64, in a wine prefix of its own made
# for the check and removed after it: a silent install (/S) puts the program,
# the default data files, the README and the licence under Program Files,
# the Start-menu entry and the uninstall key; the installed program makes the
# demo's batch download from the bundled demo server on 127.0.0.1, checked
# byte for byte; the uninstaller, started as Windows starts it (the key's
# QuietUninstallString), removes all of it and leaves the user's own folder,
# %APPDATA%\kelvo-patch, as it was. A second install into a folder given with
# /D= that already holds a file of the user's, updated by a third install
# without /D= (which goes into the same folder), shows the uninstaller
# removing its own files by name, that file and its folder staying. The
# window is not started: there is no display.
#
#   bash scripts/check-installer.sh [SETUP_EXE]
#       (default: package/kelvo-patch-{version}-setup.exe)
#
#   BUILD_DIR          the Linux build whose demo server is used (default: build)
#
# Exits non-zero naming each thing that was missing or left behind.
set -Eeuo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build_dir=${BUILD_DIR:-build}
version=$(sed -n 's/^project([^ ]* VERSION \([^ )]*\).*/\1/p' CMakeLists.txt)
setup=${1:-$root/package/kelvo-patch-$version-setup.exe}
if [[ ! -f "$setup" ]]; then
    echo "check-installer: there is no $setup (bash scripts/package.sh --windows makes it)" >&2
    exit 1
fi
setup=$(cd "$(dirname "$setup")" && pwd)/$(basename "$setup")

source scripts/lib/demo-server.sh
wine=/usr/lib/wine/wine64
[[ -x "$wine" ]] || wine=$(command -v wine64 || true)
wineserver=$(dirname "${wine:-.}")/wineserver
if [[ -z "$wine" || ! -x "$wineserver" ]]; then
    echo "check-installer: wine64 is missing (scripts/install-deps.sh installs it)" >&2
    exit 1
fi

# A prefix, a home and XDG folders of the check's own: wine links the
# prefix's user folders into HOME and would add menu entries to the
# desktop's for every Start-menu link (its menu builder is off as well).
export WINEPREFIX=$work/prefix HOME=$work/home XDG_DATA_HOME=$work/home/data XDG_CONFIG_HOME=$work/home/config
export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$HOME"
finish() {
    # The prefix's own server and whatever still runs in it.
    timeout 30 "$wineserver" -k >/dev/null 2>&1 || true
    timeout 30 "$wineserver" -w >/dev/null 2>&1 || true
    stop_demo_server
}
trap finish EXIT
trap 'echo "check-installer: stopped at line $LINENO: $BASH_COMMAND" >&2' ERR

problems=0
fail() {
    echo "  MISSING: $*" >&2
    problems=$((problems + 1))
}
pass() { echo "  ok  $*"; }

# Runs a wine command with a time limit, its output into a file of its own
# (read afterwards: wine's server and services inherit the output and would
# hold a pipe open after the command ends).
#   run_wine SECONDS OUTPUT_FILE PROGRAM [ARGUMENTS...]
run_wine() {
    local seconds=$1 out=$2
    shift 2
    timeout "$seconds" "$wine" "$@" >"$out" 2>&1 </dev/null
}

# The Unix path of a path in the prefix's drive C: (C:\a\b).
unix_path() {
    local path=${1#[Cc]:}
    printf '%s/drive_c%s\n' "$WINEPREFIX" "${path//\\//}"
}

uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\kelvo-patch'
# Sets `values` (name → data) from the uninstall key; fails when it is missing.
declare -A values
read_uninstall_key() {
    values=()
    run_wine 60 "$work/reg.out" reg query "$uninstall_key" || return 1
    local line
    while IFS= read -r line; do
        line=${line%$'\r'}
        [[ "$line" =~ ^[[:space:]]+([^[:space:]]+)[[:space:]]+(REG_[A-Z_]+)[[:space:]]+(.*)$ ]] || continue
        values[${BASH_REMATCH[1]}]=${BASH_REMATCH[3]}
    done <"$work/reg.out"
}

# Prints the target, working folder and arguments a .lnk names, one a line.
read_link() {
    python3 - "$1" <<'EOF'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # the target's ID list
    at += 2 + struct.unpack_from("<H", data, at)[0]
target = ""
if flags & 0x2:  # the link info, with the target's local path
    size, header = struct.unpack_from("<II", data, at)
    base = struct.unpack_from("<I", data, at + 16)[0]
    target = data[at + base:data.index(b"\0", at + base)].decode("latin-1")
    at += size
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "working"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        count = struct.unpack_from("<H", data, at)[0]
        strings[name] = data[at + 2:at + 2 + 2 * count].decode("utf-16-le").rstrip("\0")
        at += 2 + 2 * count
print(target)
print(strings.get("working", ""))
print(strings.get("arguments", ""))
EOF
}

# The files an install holds, relative to its folder.
expected_files=(LICENSE README.md kelvo-patch-window.dll kelvo-patch.exe uninstall.exe)
for file in data/*; do
    expected_files+=("defaults/$(basename "$file")")
done
mapfile -t expected_files < <(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort)

# Checks the files of an install in the Windows folder FOLDER: exactly the
# expected ones (and OWN, the user's files there before), the data files
# byte for byte in their own folder and none beside the .exe, where a start
# would take them as the user's.
#   check_installed_files FOLDER [OWN...]
check_installed_files() {
    local folder=$1 unix file
    shift
    unix=$(unix_path "$folder")
    if [[ ! -d "$unix" ]]; then
        fail "the install folder $folder"
        return
    fi
    local found wanted
    found=$(cd "$unix" && find . -type f | sed 's|^\./||' | LC_ALL=C sort)
    wanted=$(printf '%s\n' "${expected_files[@]}" "$@" | LC_ALL=C sort)
    if [[ "$found" == "$wanted" ]]; then
        pass "$folder holds ${#expected_files[@]} files: ${expected_files[*]}"
    else
        fail "$folder should hold exactly: $(tr '\n' ' ' <<<"$wanted"); it holds: $(tr '\n' ' ' <<<"$found")"
    fi
    for file in data/*; do
        cmp -s "$file" "$unix/defaults/$(basename "$file")" ||
            fail "$folder\\defaults\\$(basename "$file") the same as $file"
        [[ ! -e "$unix/$(basename "$file")" ]] || fail "no $(basename "$file") beside kelvo-patch.exe in $folder"
    done
    for file in README.md LICENSE; do
        cmp -s "$file" "$unix/$file" || fail "$folder\\$file the same as the tree's (an installer older than the tree?)"
    done
}

# Checks the uninstall key of an install in FOLDER.
check_uninstall_key() {
    local folder=$1
    if ! read_uninstall_key; then
        fail "the uninstall key $uninstall_key ($(tr -d '\r' <"$work/reg.out"))"
        return
    fi
    local name bad=0
    local -A wanted=(
        [DisplayName]="KELVO Patch Downloader"
        [DisplayVersion]="$version"
        [Publisher]="KELVO Patch Downloader developers"
        [InstallLocation]="$folder"
        [UninstallString]="\"$folder\\uninstall.exe\""
        [QuietUninstallString]="\"$folder\\uninstall.exe\" /S"
        [NoModify]=0x1
        [NoRepair]=0x1
    )
    for name in "${!wanted[@]}"; do
        if [[ "${values[$name]-}" != "${wanted[$name]}" ]]; then
            fail "$name \"${wanted[$name]}\" in the uninstall key (it has \"${values[$name]-}\")"
            bad=1
        fi
    done
    # In KiB, at least the program's own size.
    local size=$((${values[EstimatedSize]:-0}))
    local exe_kib=$(($(stat -c %s "$(unix_path "$folder\\kelvo-patch.exe")" 2>/dev/null || echo 0) / 1024))
    if ((size < exe_kib || exe_kib == 0)); then
        fail "an EstimatedSize of at least ${exe_kib} KiB in the uninstall key (it has ${values[EstimatedSize]-none})"
        bad=1
    fi
    [[ $bad -eq 1 ]] || pass "the uninstall key names $folder, version $version, ${size} KiB"
}

# Runs the uninstaller as the key's QuietUninstallString says, and waits for
# it: it copies itself into the temporary folder, starts the copy and
# returns at once, so the wait is for every program of the prefix to end.
uninstall() {
    if ! read_uninstall_key; then
        fail "the uninstall key, to uninstall with"
        return 1
    fi
    local command=${values[QuietUninstallString]-}
    if [[ ! "$command" =~ ^\"([^\"]+)\"\ (.*)$ ]]; then
        fail "a QuietUninstallString of the form \"…\\uninstall.exe\" /S (it is \"$command\")"
        return 1
    fi
    local program=${BASH_REMATCH[1]} words
    read -r -a words <<<"${BASH_REMATCH[2]}"
    step "Uninstalling: $command"
    if ! run_wine 120 "$work/uninstall.out" "$program" "${words[@]}"; then
        fail "a silent uninstall ($command ended with status $?: $(cat "$work/uninstall.out"))"
        return 1
    fi
    if ! timeout 120 "$wineserver" -w; then
        fail "the end of the uninstaller within 120 s"
        return 1
    fi
}

# Checks that nothing of an install in FOLDER is left: its files, the link,
# the key; the folder itself unless it held OWN, the user's files, which stay.
#   check_removed FOLDER [OWN...]
check_removed() {
    local folder=$1 unix left
    shift
    unix=$(unix_path "$folder")
    if [[ $# -eq 0 ]]; then
        if [[ -e "$unix" ]]; then
            fail "the removal of $folder (left: $(cd "$unix" && find . -mindepth 1 | sed 's|^\./||' | tr '\n' ' '))"
        else
            pass "$folder is gone"
        fi
    else
        left=
        [[ ! -d "$unix" ]] || left=$(cd "$unix" && find . -mindepth 1 | sed 's|^\./||' | LC_ALL=C sort)
        if [[ "$left" == "$(printf '%s\n' "$@" | LC_ALL=C sort)" ]]; then
            pass "$folder holds the user's own $* and nothing else"
        else
            fail "$folder with the user's $* alone (it holds: $(tr '\n' ' ' <<<"${left:-nothing, or is gone}"))"
        fi
    fi
    if [[ -e "$link" ]]; then
        fail "the removal of the Start-menu link $link"
    else
        pass "the Start-menu link is gone"
    fi
    if run_wine 60 "$work/reg.out" reg query "$uninstall_key"; then
        fail "the removal of the uninstall key $uninstall_key"
    else
        pass "the uninstall key is gone"
    fi
}

started=$SECONDS
step "Making a wine prefix of the check's own ($WINEPREFIX)"
if ! run_wine 300 "$work/wineboot.out" wineboot --init; then
    cat "$work/wineboot.out" >&2
    echo "check-installer: wineboot did not make the prefix within 300 s" >&2
    exit 1
fi
run_wine 60 "$work/appdata.out" cmd /c 'echo %APPDATA%'
appdata=$(tr -d '\r\n' <"$work/appdata.out")
if [[ "$appdata" != [Cc]:\\* ]]; then
    echo "check-installer: the prefix's %APPDATA% is \"$appdata\", not a folder on C:" >&2
    exit 1
fi
run_wine 60 "$work/programs.out" cmd /c 'echo %ProgramFiles%^|%ProgramData%'
programs=$(tr -d '\r\n' <"$work/programs.out")
program_files=${programs%%|*}
program_data=${programs#*|}
folder="$program_files\\KELVO Patch Downloader"
link=$(unix_path "$program_data\\Microsoft\\Windows\\Start Menu\\Programs\\KELVO Patch Downloader.lnk")

step "Installing: $(basename "$setup") /S"
if ! run_wine 120 "$work/setup.out" "$setup" /S; then
    cat "$work/setup.out" >&2
    echo "check-installer: the silent install failed or did not end within 120 s" >&2
    exit 1
fi
check_installed_files "$folder"
check_uninstall_key "$folder"

if [[ -f "$link" ]]; then
    mapfile -t link_fields < <(read_link "$link")
    if [[ "${link_fields[0]-}" == "$folder\\kelvo-patch.exe" && -z "${link_fields[1]-}" && -z "${link_fields[2]-}" ]]; then
        pass "the Start-menu link starts $folder\\kelvo-patch.exe, no arguments, no working folder"
    else
        fail "a Start-menu link to \"$folder\\kelvo-patch.exe\" without arguments or working folder" \
            "(it names \"${link_fields[0]-}\", working folder \"${link_fields[1]-}\", arguments \"${link_fields[2]-}\")"
    fi
else
    fail "the Start-menu link $link"
fi

exe="$folder\\kelvo-patch.exe"
run_wine 60 "$work/version.out" "$exe" --version || true
said=$(tr -d '\r' <"$work/version.out")
if [[ "$said" == "kelvo-patch $version" ]]; then
    pass "the installed program says \"$said\""
else
    fail "\"kelvo-patch $version\" from the installed program's --version (it said \"$said\")"
fi

# The user's own files, as a first start of the window makes them from the
# defaults; the uninstaller must leave them.
user_folder=$(unix_path "$appdata\\kelvo-patch")
mkdir -p "$user_folder"
cp data/* "$user_folder/"
printf '{"saveto": [{"name": "C:/mine"}]}\n' >"$user_folder/settings.json"
cp -a "$user_folder" "$work/user-folder-before"

if [[ ! -x "$build_dir/tests/kelvo-demo-server" ]]; then
    step "Building the demo server ($build_dir)"
    [[ -f "$build_dir/build.ninja" ]] ||
        cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVO_SANITIZE=OFF >/dev/null
    cmake --build "$build_dir" --target kelvo-demo-server
fi
build_dir=$(cd "$build_dir" && pwd)
start_demo_server
downloads=$work/downloads
mkdir "$downloads"
save="Z:${downloads//\//\\}"
step "Running the installed program: KELVO_PATCH_HOST=127.0.0.1:$port \"$exe\" live ft=main pv=xtoy save=$save version=$first_version-$last_version"
status=0
(cd "$work" && export KELVO_PATCH_HOST=127.0.0.1:$port && run_wine 300 "$work/download.out" \
    "$exe" live ft=main pv=xtoy "save=$save" "version=$first_version-$last_version") || status=$?
if [[ $status -ne 0 ]]; then
    tr -d '\r' <"$work/download.out" | tail -n 20 >&2
    fail "a download by the installed program (exit status $status)"
else
    # compare_downloads counts its own problems.
    counted=$problems
    compare_downloads "$downloads"
    if [[ $problems -ne 0 || $checked -eq 0 ]]; then
        problems=$counted
        fail "the demo's files, byte for byte ($checked identical)"
    else
        problems=$counted
        pass "the installed program downloaded $checked files, identical to the server's"
    fi
fi

if uninstall; then
    check_removed "$folder"
fi
if diff -r "$work/user-folder-before" "$user_folder" >/dev/null 2>&1; then
    pass "$appdata\\kelvo-patch is as the user left it"
else
    fail "the user's $appdata\\kelvo-patch, as it was (it now holds: $(find "$user_folder" -mindepth 1 -printf '%P ' 2>/dev/null))"
fi

# A folder of the user's choosing that already holds a file of the user's.
# No space in it: NSIS takes /D= only unquoted, and wine quotes an argument
# with a space in the command line it makes.
chosen='C:\Games\KELVO-Patch'
mkdir -p "$(unix_path "$chosen")"
echo "the user's own notes" >"$(unix_path "$chosen")/notes.txt"
step "Installing: $(basename "$setup") /S /D=$chosen"
if run_wine 120 "$work/setup.out" "$setup" /S "/D=$chosen"; then
    check_installed_files "$chosen" notes.txt
    check_uninstall_key "$chosen"
    if [[ -f "$link" ]]; then pass "the Start-menu link"; else fail "the Start-menu link $link"; fi
    [[ ! -e "$(unix_path "$folder")" ]] || fail "nothing in $folder for an install into $chosen"
    # An update, without /D=, goes where the install went.
    step "Installing again (an update): $(basename "$setup") /S"
    if run_wine 120 "$work/setup.out" "$setup" /S; then
        check_installed_files "$chosen" notes.txt
        check_uninstall_key "$chosen"
        [[ ! -e "$(unix_path "$folder")" ]] || fail "nothing in $folder for an update of the install in $chosen"
    else
        fail "a silent update of the install in $chosen ($(tr -d '\r' <"$work/setup.out"))"
    fi
    if uninstall; then
        check_removed "$chosen" notes.txt
    fi
else
    fail "a silent install into $chosen ($(tr -d '\r' <"$work/setup.out"))"
fi

echo
if [[ $problems -ne 0 ]]; then
    echo "check-installer: FAILED: $problems problem(s) with $(basename "$setup") (see MISSING above)" >&2
    exit 1
fi
echo "check-installer: $(basename "$setup") installs, downloads, and uninstalls leaving only the user's" \
    "files, under wine in $((SECONDS - started)) s"
