#!/usr/bin/python3
"""Reads the Windows executable's resources and PE header back, on the Linux side.

Usage: check_resources.py <exe>. wrestool (icoutils) extracts the raw resources;
objdump (binutils-mingw-w64) prints the PE header. Exits non-zero with one line
per fault.
"""

import struct
import subprocess
import sys

EXPECTED_ICONS = [32, 16, 24, 48, 64, 256]
EXPECTED_STRINGS = {
    "CompanyName": "quarn",
    "FileDescription": "TKW",
    "FileVersion": "1.0.1",
    "ProductName": "TKW",
    "ProductVersion": "1.0.1",
}
SYSTEM_DLLS = {
    "advapi32.dll", "comctl32.dll", "comdlg32.dll", "dwmapi.dll", "gdi32.dll", "kernel32.dll",
    "msvcrt.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "user32.dll",
    "uxtheme.dll", "version.dll", "ws2_32.dll",
}
# A few system DLLs are reached through API sets.
API_SET_PREFIX = "api-ms-win-"

faults = []


def resource(exe, rtype, name=None):
    args = ["wrestool", "-x", "-R", f"--type={rtype}"]
    if name is not None:
        args.append(f"--name={name}")
    return subprocess.run(args + [exe], check=True, capture_output=True).stdout


def check_icons(exe):
    group = resource(exe, 14, 1)
    if len(group) < 6:
        faults.append("no icon group 1")
        return
    _, kind, count = struct.unpack_from("<HHH", group)
    sizes, ids = [], []
    for i in range(count):
        w, h, _, _, planes, bits, size, icon_id = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        sizes.append(w or 256)
        ids.append(icon_id)
        if (w or 256) != (h or 256) or bits != 32:
            faults.append(f"icon {i}: {w}x{h} at {bits} bits per pixel")
    if kind != 1 or sizes != EXPECTED_ICONS:
        faults.append(f"icon group sizes {sizes}, expected {EXPECTED_ICONS}")
    for icon_id, side in zip(ids, sizes):
        image = resource(exe, 3, icon_id)
        if not image.startswith(b"\x89PNG\r\n\x1a\n"):
            faults.append(f"icon {side}x{side} is not PNG-compressed")
        elif struct.unpack(">II", image[16:24]) != (side, side):
            faults.append(f"icon {side}x{side}: PNG is {struct.unpack('>II', image[16:24])}")


def utf16z(data, offset):
    end = offset
    while data[end:end + 2] != b"\0\0":
        end += 2
    return data[offset:end].decode("utf-16-le"), end + 2


def align4(n):
    return (n + 3) & ~3


def blocks(data, start, end):
    """The child blocks (key, value bytes, value type, children range) of a version block."""
    pos = start
    while pos < end:
        length, value_length, value_type = struct.unpack_from("<HHH", data, pos)
        if length == 0:
            break
        key, after_key = utf16z(data, pos + 6)
        value_start = align4(after_key)
        value_bytes = value_length * 2 if value_type == 1 else value_length
        yield key, data[value_start:value_start + value_bytes], align4(value_start + value_bytes), pos + length
        pos = align4(pos + length)


def check_version(exe):
    data = resource(exe, 16, 1)
    root = list(blocks(data, 0, len(data)))
    if len(root) != 1 or root[0][0] != "VS_VERSION_INFO":
        faults.append("no VS_VERSION_INFO")
        return
    _, fixed, children, end = root[0]
    (sig, _, fv_ms, fv_ls, pv_ms, pv_ls, _, flags, os_, ftype, _, _, _) = struct.unpack("<13I", fixed)
    expect = {
        "signature": (sig, 0xFEEF04BD),
        "file version": ((fv_ms, fv_ls), (0x00010000, 0x00010000)),
        "product version": ((pv_ms, pv_ls), (0x00010000, 0x00010000)),
        "file flags": (flags, 0),
        "file OS": (os_, 0x40004),
        "file type": (ftype, 1),
    }
    for what, (got, want) in expect.items():
        if got != want:
            faults.append(f"version info {what}: {got!r}, expected {want!r}")
    found = {}
    tables = []
    translation = None
    for key, _, sub_start, sub_end in blocks(data, children, end):
        if key == "StringFileInfo":
            for table, _, s_start, s_end in blocks(data, sub_start, sub_end):
                tables.append(table)
                for name, value, _, _ in blocks(data, s_start, s_end):
                    found[name] = value.decode("utf-16-le").rstrip("\0")
        elif key == "VarFileInfo":
            for name, value, _, _ in blocks(data, sub_start, sub_end):
                if name == "Translation":
                    translation = struct.unpack("<HH", value[:4])
    if tables != ["000004b0"]:
        faults.append(f"string tables {tables}, expected ['000004b0']")
    if found != EXPECTED_STRINGS:
        faults.append(f"version strings {found}, expected {EXPECTED_STRINGS}")
    if translation != (0x0000, 0x04B0):
        faults.append(f"translation {translation}, expected (0, 0x4b0)")


def check_manifest(exe):
    text = resource(exe, 24, 1).decode("utf-8")
    for needle in ('name="Microsoft.Windows.Common-Controls"', 'version="6.0.0.0"',
                   'publicKeyToken="6595b64144ccf1df"', 'processorArchitecture="*"',
                   'language="*"', "PerMonitorV2"):
        if needle not in text:
            faults.append(f"manifest lacks {needle}")


def check_pe(exe):
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    if "(Windows GUI)" not in dump:
        faults.append("not a GUI-subsystem executable")
    dlls = [line.split("DLL Name:")[1].strip().lower() for line in dump.splitlines() if "DLL Name:" in line]
    for dll in dlls:
        if dll not in SYSTEM_DLLS and not dll.startswith(API_SET_PREFIX):
            faults.append(f"imports {dll}, which is not a system DLL")


def main():
    exe = sys.argv[1]
    check_icons(exe)
    check_version(exe)
    check_manifest(exe)
    check_pe(exe)
    for fault in faults:
        print(f"check_resources: {fault}")
    if not faults:
        print(f"check_resources: {exe}: icons, version information, manifest and PE header as expected")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main())
