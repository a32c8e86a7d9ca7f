# Shared by the demo scripts (sourced, not run, from the repository's root):
# builds the program, makes the demo patch data in a fresh temporary folder
# and serves it on 127.0.0.1 until the script ends.
#
# Needs: build_dir. Sets: work (the temporary folder), server_pid, port, and
# the range a batch demo downloads (first_version to last_version of
# product); compare_downloads checks a download's files against the served ones.
# Installs an EXIT trap that stops the server and removes $work.

step() { printf '\n==> %s\n' "$*"; }

# The Live main patches of the demo data that a batch demo downloads.
first_version=230
last_version=233
product=assets_kelvo_main

work=$(mktemp -d "${TMPDIR:-/tmp}/kelvo-demo.XXXXXX")
server_pid=
stop_demo_server() {
    if [[ -n "$server_pid" ]] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap stop_demo_server EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# Checks the Debian packages (unless SKIP_DEPS=1) and builds a release in
# $build_dir, which then names the folder by its absolute path.
install_and_build() {
    if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
        step "Checking the Debian packages"
        bash scripts/install-deps.sh
    fi
    step "Building ($build_dir, Release)"
    cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKELVO_SANITIZE=OFF >/dev/null
    cmake --build "$build_dir"
    build_dir=$(cd "$build_dir" && pwd)
}

start_demo_server() {
    step "Making the demo patch data in $work/root"
    "$build_dir/tests/kelvo-demo-server" --make-demo "$work/root"

    step "Starting the demo patch server on 127.0.0.1"
    "$build_dir/tests/kelvo-demo-server" --root "$work/root" --port-file "$work/port" \
        >"$work/server.log" 2>&1 &
    server_pid=$!
    port=
    for _ in $(seq 1 100); do
        if [[ -s "$work/port" ]]; then
            port=$(tr -d '[:space:]' <"$work/port")
            [[ -n "$port" ]] && break
        fi
        if ! kill -0 "$server_pid" 2>/dev/null; then
            break
        fi
        sleep 0.1
    done
    if [[ -z "$port" ]]; then
        echo "demo: the demo patch server did not start; its output:" >&2
        cat "$work/server.log" >&2
        exit 1
    fi
    echo "serving $work/root on 127.0.0.1:$port"
}

# Compares the archives of the demo range (spans {Y-1}to{Y}) in FOLDER with
# the served copies, byte for byte, and looks for partial files left in
# FOLDER. Sets checked (files identical) and problems.
#   compare_downloads FOLDER
compare_downloads() {
    local downloads=$1
    local version span served_folder served name leftovers
    checked=0
    problems=0
    for ((version = first_version; version <= last_version; version++)); do
        span="$((version - 1))to$version"
        served_folder=$(find "$work/root" -type d -name "${product}_$span" | head -n 1)
        if [[ -z "$served_folder" ]]; then
            echo "  missing on the server: ${product}_$span" >&2
            problems=$((problems + 1))
            continue
        fi
        while IFS= read -r -d '' served; do
            name=$(basename "$served")
            if [[ ! -f "$downloads/$name" ]]; then
                echo "  not downloaded: $name" >&2
                problems=$((problems + 1))
            elif cmp -s "$served" "$downloads/$name"; then
                printf '  identical  %-40s %12s bytes\n' "$name" "$(stat -c %s "$served")"
                checked=$((checked + 1))
            else
                echo "  DIFFERENT: $name" >&2
                problems=$((problems + 1))
            fi
        done < <(find "$served_folder" -maxdepth 1 -type f -name '*.zip' -print0
                 find "$served_folder" -maxdepth 1 -type f -name '*.z[0-9]*' -print0 | sort -z -V)
    done

    leftovers=$(find "$downloads" -maxdepth 1 -name '*.kelvo-partial-*' | wc -l)
    if [[ $leftovers -ne 0 ]]; then
        echo "  $leftovers partial file(s) left in $downloads" >&2
        problems=$((problems + 1))
    fi
}
