#!/usr/bin/python3
"""Draws the Tockwell application picture and writes every icon file made from it.

Two dark split-flap cards showing 0 and 7 on a dark rounded square. The picture is
drawn once at 4x of 512 px and downscaled, so every output comes from the same
pixels. The output is deterministic for a given Pillow and font; the files are
committed and the build never runs this script.

Writes (relative to the repository root):
  page/assets/tkw-icon.png        512x512 RGBA PNG
  page/assets/tkw-icon.ico        one 256x256 32-bit image, PNG-compressed
  page/assets/tkw-icon-32.rgba    32x32 raw RGBA, not premultiplied (4096 bytes)
  packaging/windows/tockwell.ico  the executable's icon group: 32, 16, 24, 48, 64, 256,
                                  each 32-bit and PNG-compressed, in that order
  packaging/icons/hicolor/<N>x<N>/apps/dev.quarn.tockwell.png

Needs Debian's python3-pil and fonts-dejavu-core. Run: /usr/bin/python3 scripts/make-icons.py
(--out DIR writes the same tree under DIR instead of the repository).
"""

import argparse
import io
import struct
import sys
from pathlib import Path

from PIL import Image, ImageDraw, ImageFont

ROOT = Path(__file__).resolve().parent.parent
FONT = Path("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf")
APP_ID = "dev.quarn.tockwell"
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)
# The Windows executable's icon group, in this order (resource compilers keep it).
EXE_ICON_SIZES = (32, 16, 24, 48, 64, 256)

BASE = 512
SCALE = 4  # supersampling factor for the master drawing

# Palette: the page's dark theme.
TILE_TOP = (0x17, 0x20, 0x44)
TILE_BOTTOM = (0x08, 0x09, 0x09)
TILE_EDGE = (0x2a, 0x35, 0x62)
CARD_TOP = (0x24, 0x2d, 0x52)
CARD_MID = (0x16, 0x1d, 0x38)
CARD_LOW_TOP = (0x12, 0x18, 0x30)
CARD_BOTTOM = (0x0c, 0x10, 0x22)
SPLIT = (0x05, 0x06, 0x08)
DIGIT = (0xe9, 0xef, 0xff)


def vertical_gradient(size, top, bottom):
    """An RGBA image of `size` that runs from `top` to `bottom` colour."""
    width, height = size
    column = Image.new("RGBA", (1, height))
    for y in range(height):
        t = y / max(1, height - 1)
        column.putpixel(
            (0, y), tuple(round(a + (b - a) * t) for a, b in zip(top, bottom)) + (255,)
        )
    return column.resize((width, height), Image.NEAREST)


def rounded_mask(size, box, radius):
    mask = Image.new("L", size, 0)
    ImageDraw.Draw(mask).rounded_rectangle(box, radius=radius, fill=255)
    return mask


def paste_gradient(canvas, box, radius, top, bottom):
    x0, y0, x1, y1 = box
    gradient = vertical_gradient((x1 - x0, y1 - y0), top, bottom)
    mask = rounded_mask((x1 - x0, y1 - y0), (0, 0, x1 - x0 - 1, y1 - y0 - 1), radius)
    canvas.paste(gradient, (x0, y0), mask)


def draw_master():
    s = SCALE
    size = BASE * s
    canvas = Image.new("RGBA", (size, size), (0, 0, 0, 0))

    # The rounded square, with a one-unit lighter rim.
    tile = (20 * s, 20 * s, (BASE - 20) * s, (BASE - 20) * s)
    paste_gradient(canvas, tile, 104 * s, TILE_EDGE, TILE_BOTTOM)
    inner = (tile[0] + 3 * s, tile[1] + 3 * s, tile[2] - 3 * s, tile[3] - 3 * s)
    paste_gradient(canvas, inner, 101 * s, TILE_TOP, TILE_BOTTOM)

    font = ImageFont.truetype(str(FONT), 206 * s)
    card_w, card_h, gap = 182, 276, 26
    left = (BASE - (2 * card_w + gap)) // 2
    top = (BASE - card_h) // 2 + 6
    for index, digit in enumerate("07"):
        x0 = (left + index * (card_w + gap)) * s
        y0 = top * s
        x1, y1 = x0 + card_w * s, y0 + card_h * s
        mid = (y0 + y1) // 2

        # Soft drop shadow under the card.
        shadow = Image.new("RGBA", canvas.size, (0, 0, 0, 0))
        ImageDraw.Draw(shadow).rounded_rectangle(
            (x0, y0 + 10 * s, x1, y1 + 10 * s), radius=30 * s, fill=(0, 0, 0, 120)
        )
        canvas.alpha_composite(shadow)

        # Upper and lower flap: the lower one a shade darker, as if lit from above.
        card = Image.new("RGBA", (x1 - x0, y1 - y0), (0, 0, 0, 0))
        half = (y1 - y0) // 2
        card.paste(vertical_gradient((x1 - x0, half), CARD_TOP, CARD_MID), (0, 0))
        card.paste(
            vertical_gradient((x1 - x0, y1 - y0 - half), CARD_LOW_TOP, CARD_BOTTOM),
            (0, half),
        )
        canvas.paste(
            card, (x0, y0), rounded_mask(card.size, (0, 0, card.width - 1, card.height - 1), 30 * s)
        )

        # The digit, centred on its ink box.
        draw = ImageDraw.Draw(canvas)
        bx0, by0, bx1, by1 = draw.textbbox((0, 0), digit, font=font)
        tx = (x0 + x1) / 2 - (bx0 + bx1) / 2
        ty = (y0 + y1) / 2 - (by0 + by1) / 2
        draw.text((tx, ty), digit, font=font, fill=DIGIT + (255,))

        # The split: a thin dark line across the card, with hinge notches at both ends.
        line = 3 * s
        draw.rectangle((x0, mid - line, x1 - 1, mid + line), fill=SPLIT + (255,))
        for hx in (x0 - 4 * s, x1 - 6 * s):
            draw.rounded_rectangle(
                (hx, mid - 11 * s, hx + 10 * s, mid + 11 * s), radius=4 * s, fill=SPLIT + (255,)
            )
        # A faint highlight right under the split on the lower flap.
        draw.rectangle(
            (x0 + 14 * s, mid + line, x1 - 14 * s, mid + line + s), fill=(0x30, 0x3a, 0x62, 255)
        )

    # Cut everything to the rounded square (notches and shadows must not spill).
    clip = rounded_mask(canvas.size, tile, 104 * s)
    alpha = Image.composite(canvas.getchannel("A"), Image.new("L", canvas.size, 0), clip)
    canvas.putalpha(alpha)
    return canvas.resize((BASE, BASE), Image.LANCZOS)


def png_bytes(image):
    out = io.BytesIO()
    image.save(out, format="PNG", optimize=True)
    return out.getvalue()


def ico_bytes(images):
    """An ICO file of PNG-compressed 32 bpp images, given as (png bytes, side) in order."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries = b""
    for png, size in images:
        side = 0 if size >= 256 else size  # 0 means 256 in the directory
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    return header + entries + b"".join(png for png, _ in images)


def write(path, data):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(data)
    print(f"wrote {path} ({len(data)} bytes)")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--out", type=Path, default=ROOT, help="root of the output tree")
    out = parser.parse_args().out
    if not FONT.is_file():
        sys.exit(f"missing font {FONT} (install fonts-dejavu-core)")
    master = draw_master()
    assets = out / "page" / "assets"
    write(assets / "tkw-icon.png", png_bytes(master))

    def scaled(n):
        return master if n == BASE else master.resize((n, n), Image.LANCZOS)

    write(assets / "tkw-icon.ico", ico_bytes([(png_bytes(scaled(256)), 256)]))

    small = scaled(32)
    raw = small.tobytes("raw", "RGBA")
    assert len(raw) == 32 * 32 * 4
    write(assets / "tkw-icon-32.rgba", raw)

    write(
        out / "packaging" / "windows" / "tockwell.ico",
        ico_bytes([(png_bytes(scaled(n)), n) for n in EXE_ICON_SIZES]),
    )

    hicolor = out / "packaging" / "icons" / "hicolor"
    for n in HICOLOR_SIZES:
        write(hicolor / f"{n}x{n}" / "apps" / f"{APP_ID}.png", png_bytes(scaled(n)))


if __name__ == "__main__":
    main()
