#!/usr/bin/env bash
# Makes the stand-in files of the sign-in result page: the product's own photograph, font and
# wordmark are not in this tree, so the page embeds files of the same formats made here.
#   atmosphere.jpg  a baseline JPEG with a soft blue-grey gradient
#   brand-font.woff2  a WOFF2 font named "Kelvra Sans" (weight 400) whose only glyph is .notdef,
#                     so every character falls back to the page's next font
#   wordmark.svg    written by hand, kept in the tree as it is
# Needs ImageMagick, brotli and python3. Run from this folder.
set -euo pipefail
cd "$(dirname "$0")"
convert -size 480x270 gradient:'#dfe6f2-#9fb1cc' -blur 0x8 -strip -interlace none \
  -sampling-factor 4:2:0 -quality 80 atmosphere.jpg
python3 make_font.py brand-font.woff2
