#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from its SVG, for the files
# committed under packaging/icons/hicolor (the build needs no renderer).
# Run it after changing the SVG, and commit what it writes.
#
#   SKIP_DEPS=1  do not check the Debian package of the renderer
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

if [[ "${SKIP_DEPS:-0}" != 1 ]]; then
    bash scripts/install-deps.sh librsvg2-bin
fi

icons=packaging/icons/hicolor
for size in 48 128; do
    mkdir -p "$icons/${size}x$size/apps"
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$icons/${size}x$size/apps/kelvo-patch.png" "$icons/scalable/apps/kelvo-patch.svg"
    echo "render-icons: $icons/${size}x$size/apps/kelvo-patch.png"
done
