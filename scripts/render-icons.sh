#!/usr/bin/env bash
# Renders the PNG sizes of the program's icon from its SVG, for the files
# committed under packaging/icons/hicolor, and the Windows icon file
# packaging/icons/kelvo-patch.ico (the sizes Windows shows, from 16 to 256
# pixels) that the .exe and the installer carry (the build needs no
# renderer).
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

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ico_sizes=(16 24 32 48 64 256)
pngs=()
for size in "${ico_sizes[@]}"; do
    rsvg-convert --width "$size" --height "$size" --format png \
        --output "$scratch/$size.png" "$icons/scalable/apps/kelvo-patch.svg"
    pngs+=("$scratch/$size.png")
done
# One image per size, as drawn; none scaled again by the converter.
convert "${pngs[@]}" packaging/icons/kelvo-patch.ico
echo "render-icons: packaging/icons/kelvo-patch.ico"
