#!/usr/bin/env bash
# cmake --install into a temporary prefix, then the installed program on its
# own: its usage, a headless effect run from another folder, its SVG helper
# beside it, the desktop entry with every picture type it opens and the icon
# at each size of the icon theme.
set -uo pipefail
root="$1"
build="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
fail() { echo "$1"; exit 1; }

cmake --install "$build" --prefix "$prefix" --strip >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "the install failed"; }
program="$prefix/bin/grisaillerie"
helper="$prefix/bin/grsvgraster"
[[ -x "$program" ]] || fail "no program at $program"
[[ -x "$helper" ]] || fail "no SVG helper beside the program"

"$program" --help >"$work/help.txt" 2>&1 || fail "--help ended with $?"
grep -q -- '--silent IN OUT P1 P2 P3 P4 P5 ID' "$work/help.txt" || fail "--help printed no usage"

# A headless run in a folder of its own, far from the source and the build.
mkdir -p "$work/elsewhere/pictures"
cp "$root/samples/rocket.jpg" "$work/elsewhere/pictures/in.jpg"
(cd "$work/elsewhere" && env -u DISPLAY -u WAYLAND_DISPLAY "$program" --silent pictures/in.jpg pictures/out.png -1 -1 -1 -1 -1 200) ||
  fail "the headless run ended with $?: $(cat "$work/elsewhere/pictures/silent_status.txt" 2>/dev/null)"
grep -q '^ok effect=' "$work/elsewhere/pictures/silent_status.txt" || fail "status: $(cat "$work/elsewhere/pictures/silent_status.txt")"
[[ "$(head -c 8 "$work/elsewhere/pictures/out.png" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || fail "out.png is no PNG"

# The installed helper draws an SVG document (a header "GRSV", width, height).
printf '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="4"><rect width="8" height="4" fill="red"/></svg>' |
  "$helper" 0 256 10 >"$work/raster.bin" || fail "the SVG helper ended with $?"
[[ "$(head -c 12 "$work/raster.bin" | od -An -tx1 | tr -d ' \n')" == 475253560800000004000000 ]] || fail "the SVG helper drew no 8 x 4 picture"

desktop="$prefix/share/applications/grisaillerie.desktop"
[[ -f "$desktop" ]] || fail "no desktop entry"
grep -qx 'Exec=grisaillerie %f' "$desktop" || fail "the desktop entry does not start the program"
grep -qx 'Icon=grisaillerie' "$desktop" || fail "the desktop entry names no icon"
for type in image/jpeg image/png image/webp image/tiff image/bmp image/gif image/avif image/svg+xml; do
  grep -q "^MimeType=.*$type;" "$desktop" || fail "the desktop entry does not open $type"
done
for size in 16 22 24 32 48 64 128 256; do
  icon="$prefix/share/icons/hicolor/${size}x${size}/apps/grisaillerie.png"
  [[ -f "$icon" ]] || fail "no icon of $size pixels"
  # The PNG header: width and height, big-endian, at bytes 16 to 23.
  [[ "$(od -An -j16 -N8 -tx1 "$icon" | tr -d ' \n')" == "$(printf '%08x%08x' "$size" "$size")" ]] ||
    fail "the icon of $size pixels has another size"
done
echo "ok"
