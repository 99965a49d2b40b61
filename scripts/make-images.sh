#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Regenerates the bitmaps in resources/images/ from the SVG sources in resources/images/src/.
#
# Needs:  rsvg-convert   (Debian: librsvg2-bin)
#         ImageMagick 6 or 7, the real one: `magick` or `convert` (Debian: imagemagick)
#         od, cmp        (coreutils / diffutils)
# No fonts are needed: the lettering in splash.svg is already outlined.
#   apt-get install -y librsvg2-bin imagemagick
#
# Writes (and checks after writing):
#   open.png, program.png, freerun.png   32x32   PNG, 8-bit RGBA (colour type 6)
#   splash.png                           401x101 PNG, 8-bit RGBA (colour type 6)
#   open@2x.png, program@2x.png,         the same at twice the pixels, for screens scaled 2x
#   freerun@2x.png, splash@2x.png
#   open.rgba, program.rgba,             the 1x PNGs as raw 8-bit RGBA, row by row: the window
#   freerun.rgba, splash.rgba            shows them at start-up without an image decoder
#   NAME-dark.png, NAME-dark@2x.png,     the three button icons for dark palettes: the same SVGs
#   NAME-dark.rgba                       with src/dark.css applied (light lines instead of slate)
#   bolt_icon_small.ico                  ICO, 16/32/48/64/128 px, all 32-bit BGRA
#   hicolor/vantrel-N.png                NxN PNG, 8-bit RGBA, N = 16 32 48 64 128 256: the
#                                        application icon for the installed hicolor theme
#
# Output is byte-for-byte reproducible: running it twice leaves the tree unchanged, and files
# whose content did not change are not touched.
#
# Usage: scripts/make-images.sh
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
src="$root/resources/images/src"
out="$root/resources/images"

die() { echo "make-images: $*" >&2; exit 1; }

command -v rsvg-convert >/dev/null || die "rsvg-convert not found (apt-get install librsvg2-bin)"

# Pick a real ImageMagick; some machines have a `convert` on PATH that is something else.
im=()
if command -v magick >/dev/null && magick -version 2>/dev/null | grep -q ImageMagick; then
    im=(magick)
else
    for c in /usr/bin/convert convert; do
        if command -v "$c" >/dev/null && "$c" -version 2>/dev/null | grep -q ImageMagick; then
            im=("$c")
            break
        fi
    done
fi
[ ${#im[@]} -gt 0 ] || die "ImageMagick not found (apt-get install imagemagick)"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# No timestamps or other varying chunks, so the output is reproducible.
png_opts=(-strip -define 'png:exclude-chunks=date,time,tIME,zTXt,tEXt,iTXt')

# render SVG W H OUT.png [CSS] -> 8-bit RGBA PNG
render() {
    local svg=$1 w=$2 h=$3 dst=$4 css=()
    [ $# -ge 5 ] && css=(--stylesheet "$5")
    rsvg-convert "${css[@]}" --width "$w" --height "$h" --format png "$svg" -o "$tmp/raw.png"
    "${im[@]}" "$tmp/raw.png" "${png_opts[@]}" -depth 8 "PNG32:$dst"
}

# Check the IHDR of a PNG: width, height, bit depth 8, colour type 6 (RGBA).
check_png() {
    local f=$1 w=$2 h=$3 hdr w1 w2 w3 w4 h1 h2 h3 h4 depth ctype
    hdr=$(od -An -tu1 -j16 -N10 "$f" | tr -s ' ' | sed 's/^ //')
    read -r w1 w2 w3 w4 h1 h2 h3 h4 depth ctype <<<"$hdr"
    local fw=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 ))
    local fh=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
    if [ "$fw" != "$w" ] || [ "$fh" != "$h" ]; then
        die "$f is ${fw}x${fh}, expected ${w}x${h}"
    fi
    if [ "$depth" != 8 ] || [ "$ctype" != 6 ]; then
        die "$f has bit depth $depth, colour type $ctype; expected 8-bit RGBA"
    fi
}

# Check an ICO directory: the expected sizes, every entry 32 bits per pixel, and
# every BMP-stored entry carrying a 32-bit header (PNG-stored entries must be RGBA).
check_ico() {
    local f=$1; shift
    local want=("$@") n n1 n2 i off w h bpp size at b1 b2 s1 s2 s3 s4 a1 a2 a3 a4 p1 p2
    read -r _ _ _ _ n1 n2 <<<"$(od -An -tu1 -N6 "$f")"
    n=$(( n1 | (n2 << 8) ))
    [ "$n" = "${#want[@]}" ] || die "$f has $n images, expected ${#want[@]}"
    for ((i = 0; i < n; i++)); do
        off=$(( 6 + 16 * i ))
        read -r w h _ _ _ _ b1 b2 s1 s2 s3 s4 a1 a2 a3 a4 <<<"$(od -An -tu1 -j$off -N16 "$f")"
        [ "$w" = 0 ] && w=256
        [ "$h" = 0 ] && h=256
        bpp=$(( b1 | (b2 << 8) ))
        size=$(( s1 | (s2 << 8) | (s3 << 16) | (s4 << 24) ))
        at=$(( a1 | (a2 << 8) | (a3 << 16) | (a4 << 24) ))
        if [ "$w" != "${want[$i]}" ] || [ "$h" != "${want[$i]}" ]; then
            die "$f entry $i is ${w}x${h}, expected ${want[$i]}x${want[$i]}"
        fi
        [ "$bpp" = 32 ] || die "$f entry $i (${w}px) has $bpp bits per pixel, expected 32"
        if [ "$(od -An -c -j$((at + 1)) -N3 "$f" | tr -d ' ')" = PNG ]; then
            dd if="$f" of="$tmp/entry.png" bs=1 skip="$at" count="$size" status=none
            check_png "$tmp/entry.png" "$w" "$w"
        else
            read -r _ _ _ _ _ _ _ _ _ _ _ _ _ _ p1 p2 <<<"$(od -An -tu1 -j$at -N16 "$f")"
            [ $(( p1 | (p2 << 8) )) = 32 ] || die "$f entry $i (${w}px) bitmap is not 32-bit"
        fi
    done
}

# raw PNG W H DST: the pixels of PNG as 8-bit RGBA bytes, row by row, no header.
raw() {
    local png=$1 w=$2 h=$3 dst=$4 name
    name=$(basename "$dst")
    "${im[@]}" "$png" -depth 8 "rgba:$tmp/$name"
    [ "$(stat -c %s "$tmp/$name")" = $((w * h * 4)) ] || die "$name has the wrong size"
    install_file "$tmp/$name" "$dst" "raw ${w}x${h} 8-bit RGBA"
}

# install NEW DST: replace DST only when the content differs; say what happened.
install_file() {
    local new=$1 dst=$2 what=$3
    if [ -f "$dst" ] && cmp -s "$new" "$dst"; then
        echo "unchanged  ${dst#"$root"/}  ($what)"
    else
        mv -f "$new" "$dst"
        echo "wrote      ${dst#"$root"/}  ($what)"
    fi
}

for name in open program freerun; do
    for variant in "" -dark; do
        css=()
        [ -n "$variant" ] && css=("$src/dark.css")
        file=$name$variant
        render "$src/$name.svg" 32 32 "$tmp/$file.png" "${css[@]}"
        check_png "$tmp/$file.png" 32 32
        install_file "$tmp/$file.png" "$out/$file.png" "PNG 32x32 8-bit RGBA"
        raw "$out/$file.png" 32 32 "$out/$file.rgba"
        render "$src/$name.svg" 64 64 "$tmp/$file@2x.png" "${css[@]}"
        check_png "$tmp/$file@2x.png" 64 64
        install_file "$tmp/$file@2x.png" "$out/$file@2x.png" "PNG 64x64 8-bit RGBA"
    done
done

render "$src/splash.svg" 401 101 "$tmp/splash.png"
check_png "$tmp/splash.png" 401 101
install_file "$tmp/splash.png" "$out/splash.png" "PNG 401x101 8-bit RGBA"
raw "$out/splash.png" 401 101 "$out/splash.rgba"
render "$src/splash.svg" 802 202 "$tmp/splash@2x.png"
check_png "$tmp/splash@2x.png" 802 202
install_file "$tmp/splash@2x.png" "$out/splash@2x.png" "PNG 802x202 8-bit RGBA"

sizes=(16 32 48 64 128)
icons=()
for s in "${sizes[@]}"; do
    render "$src/bolt_icon.svg" "$s" "$s" "$tmp/icon$s.png"
    icons+=("$tmp/icon$s.png")
done
# Every entry is stored as an uncompressed 32-bit BGRA bitmap with its AND mask.
"${im[@]}" "${icons[@]}" -alpha on -define icon:format=bmp -compress none "$tmp/bolt_icon_small.ico"
check_ico "$tmp/bolt_icon_small.ico" "${sizes[@]}"
install_file "$tmp/bolt_icon_small.ico" "$out/bolt_icon_small.ico" \
    "ICO, 5 images ${sizes[*]} px, 32-bit BGRA"

# Sizes at which the icon's tile edge falls on whole pixels (see bolt_icon.svg).
mkdir -p "$out/hicolor"
for s in 16 32 48 64 128 256; do
    render "$src/bolt_icon.svg" "$s" "$s" "$tmp/hicolor$s.png"
    check_png "$tmp/hicolor$s.png" "$s" "$s"
    install_file "$tmp/hicolor$s.png" "$out/hicolor/vantrel-$s.png" "PNG ${s}x${s} 8-bit RGBA"
done
