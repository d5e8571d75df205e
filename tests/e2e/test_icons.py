"""The committed icon files: their formats, and that the generator still draws them."""

import io
import struct
import subprocess
import sys
from pathlib import Path

from PIL import Image

from conftest import APP_ID, REPO

ASSETS = REPO / "page" / "assets"
HICOLOR = REPO / "packaging" / "icons" / "hicolor"
HICOLOR_SIZES = (16, 24, 32, 48, 64, 128, 256)


def hicolor(size):
    return HICOLOR / f"{size}x{size}" / "apps" / f"{APP_ID}.png"


def test_generator_reproduces_every_committed_icon(tmp_path):
    subprocess.run(
        [sys.executable, str(REPO / "scripts" / "make-icons.py"), "--out", str(tmp_path)],
        check=True,
        capture_output=True,
    )
    committed = [
        ASSETS / "tkw-icon.png",
        ASSETS / "tkw-icon.ico",
        ASSETS / "tkw-icon-32.rgba",
        *(hicolor(n) for n in HICOLOR_SIZES),
    ]
    for path in committed:
        fresh = tmp_path / path.relative_to(REPO)
        assert fresh.read_bytes() == path.read_bytes(), f"{path.relative_to(REPO)} is stale"


def test_application_picture_is_512_square_with_alpha():
    image = Image.open(ASSETS / "tkw-icon.png")
    assert image.format == "PNG"
    assert (image.size, image.mode) == ((512, 512), "RGBA")
    # A rounded square: transparent corners, opaque middle.
    assert image.getpixel((0, 0))[3] == 0
    assert image.getpixel((256, 256))[3] == 255


def test_ico_holds_one_png_compressed_256_image():
    data = (ASSETS / "tkw-icon.ico").read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind, count) == (0, 1, 1)
    width, height, colours, _, planes, bits, size, offset = struct.unpack_from(
        "<BBBBHHII", data, 6
    )
    assert (width, height, colours, planes, bits) == (0, 0, 0, 1, 32)
    assert offset == 22 and offset + size == len(data)
    png = data[offset:]
    assert png.startswith(b"\x89PNG\r\n\x1a\n")
    image = Image.open(io.BytesIO(png))
    assert (image.size, image.mode) == ((256, 256), "RGBA")


def test_window_icon_is_the_32_pixel_picture_as_raw_rgba():
    raw = (ASSETS / "tkw-icon-32.rgba").read_bytes()
    assert len(raw) == 32 * 32 * 4
    assert raw == Image.open(hicolor(32)).convert("RGBA").tobytes()


def test_hicolor_icons_have_their_sizes():
    for n in HICOLOR_SIZES:
        image = Image.open(hicolor(n))
        assert (image.format, image.size, image.mode) == ("PNG", (n, n), "RGBA"), n


def test_desktop_entry_is_valid():
    entry = REPO / "packaging" / f"{APP_ID}.desktop"
    result = subprocess.run(
        ["desktop-file-validate", str(entry)], capture_output=True, text=True
    )
    assert result.returncode == 0 and not result.stdout.strip(), result.stdout
    assert f"Icon={APP_ID}\n" in entry.read_text()
