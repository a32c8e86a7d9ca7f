#!/usr/bin/env bash
# Opens the program's window against the bundled demo patch server on
# 127.0.0.1, so all four buttons can be tried without internet: the Live
# main patches 230 to 233 (version numbers 5.9.0, 5.9.1 and 5.10.0 of the
# shipped catalogue) with their solid packages and the product's manifest.
#
#   bash scripts/window-demo.sh [WORKING_FOLDER]    (default: ./demo-window)
#
# The working folder gets the three data files (patches.xml, settings.json,
# devmode.json) unless it has them already; downloads go to its "downloads"
# folder as the shipped settings say. Needs a display (X11 or Wayland).
#
#   BUILD_DIR   build folder (default: build)
#   SKIP_DEPS=1 do not check the Debian packages
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
build_dir=${BUILD_DIR:-build}
working=${1:-$root/demo-window}

source scripts/lib/demo-server.sh

install_and_build

mkdir -p "$working"
working=$(cd "$working" && pwd)
for name in patches.xml settings.json devmode.json; do
    [[ -e "$working/$name" ]] || cp "$build_dir/data/$name" "$working/$name"
done

start_demo_server

step "Opening the window (working folder $working); close it to end the demo"
cd "$working"
status=0
KELVO_PATCH_HOST=127.0.0.1:$port KELVO_MANIFEST_HOST=127.0.0.1:$port "$build_dir/kelvo-patch" || status=$?
exit "$status"
