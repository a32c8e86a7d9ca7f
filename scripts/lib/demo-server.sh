# Shared by the demo scripts (sourced, not run, from the repository's root):
# builds the program, makes the demo patch data in a fresh temporary folder
# and serves it on 127.0.0.1 until the script ends.
#
# Needs: build_dir. Sets: work (the temporary folder), server_pid, port.
# Installs an EXIT trap that stops the server and removes $work.

step() { printf '\n==> %s\n' "$*"; }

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
