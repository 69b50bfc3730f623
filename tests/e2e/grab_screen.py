#!/usr/bin/python3
"""Saves a part of the X screen as a PNG, through Xlib by ctypes.

usage: grab_screen.py OUT.png X Y WIDTH HEIGHT
"""
import ctypes
import struct
import sys
import zlib

_x11 = ctypes.CDLL("libX11.so.6")
_x11.XOpenDisplay.restype = ctypes.c_void_p
_x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
_x11.XDefaultRootWindow.restype = ctypes.c_ulong
_x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
_x11.XGetImage.restype = ctypes.c_void_p
_x11.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                           ctypes.c_ulong, ctypes.c_int]
_x11.XGetPixel.restype = ctypes.c_ulong
_x11.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
_x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
Z_PIXMAP = 2
ALL_PLANES = (1 << 64) - 1


def png(path, width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    raw = b"".join(b"\0" + row for row in rows)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        f.write(chunk(b"IEND", b""))


def main():
    out, x, y, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    display = _x11.XOpenDisplay(None)
    if not display:
        print("grab_screen: no X display")
        return 1
    image = _x11.XGetImage(display, _x11.XDefaultRootWindow(display), x, y, w, h, ALL_PLANES, Z_PIXMAP)
    if not image:
        print("grab_screen: XGetImage failed")
        return 1
    rows = []
    for j in range(h):
        row = bytearray()
        for i in range(w):
            p = _x11.XGetPixel(image, i, j)  # 24-bit TrueColor: 0xRRGGBB
            row += bytes(((p >> 16) & 255, (p >> 8) & 255, p & 255))
        rows.append(bytes(row))
    _x11.XCloseDisplay(display)
    png(out, w, h, rows)
    return 0


if __name__ == "__main__":
    sys.exit(main())
