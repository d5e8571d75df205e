#!/usr/bin/env python3
"""Prints, as NSIS FileWriteByte lines, the ExtraData block of a shell link
([MS-SHLLINK] 2.5.7 PropertyStoreDataBlock) that carries one property: the
AppUserModelID (System.AppUserModel.ID, {9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3}
pid 5) as a VT_LPWSTR ([MS-PROPSTORE] 2.2, [MS-OLEPS] 2.15).

The installer adds it to the Start menu shortcut when the shell's own link
object kept no AppUserModelID (tockwell.nsi, SetShortcutAppId).

Usage: appid_block.py APP_ID FILE_HANDLE_VARIABLE
"""
import struct
import sys
import uuid

APP_USER_MODEL = uuid.UUID("9F4C2855-9F79-4B39-A8D0-E1D42DE1D5F3")
APP_USER_MODEL_ID = 5
VT_LPWSTR = 0x001F
PROPERTY_STORE_SIGNATURE = 0xA0000009
STORAGE_VERSION = 0x53505331  # "1SPS"


def unicode_string(text):
    chars = (text + "\0").encode("utf-16-le")
    data = struct.pack("<I", len(chars) // 2) + chars
    return data + b"\0" * (-len(data) % 4)


def block(app_id):
    typed = struct.pack("<HH", VT_LPWSTR, 0) + unicode_string(app_id)
    value = struct.pack("<IIB", 4 + 4 + 1 + len(typed), APP_USER_MODEL_ID, 0) + typed
    values = value + struct.pack("<I", 0)  # the last value's terminator
    storage = struct.pack("<II", 4 + 4 + 16 + len(values), STORAGE_VERSION) + \
        APP_USER_MODEL.bytes_le + values
    store = storage + struct.pack("<I", 0)  # no further storage
    return struct.pack("<II", 8 + len(store), PROPERTY_STORE_SIGNATURE) + store


def main():
    if len(sys.argv) != 3 or not sys.argv[1] or len(sys.argv[1]) > 128 or " " in sys.argv[1]:
        sys.exit("usage: appid_block.py APP_ID (1-128 characters, no spaces) FILE_HANDLE_VARIABLE")
    for byte in block(sys.argv[1]):
        print(f'FileWriteByte {sys.argv[2]} "{byte}"')


if __name__ == "__main__":
    main()
