#!/usr/bin/python3
"""Builds the Windows icon group res/tonarium.ico from res/icons/tonarium-<N>.png.

Each of the six sizes (16, 32, 48, 64, 128, 256 px) goes in as its PNG file
unchanged; the PNGs must be 8-bit RGBA, so that every image has 32 bits per
pixel. While the PNGs are missing, a drawn placeholder takes their place.

usage: make_ico.py [--placeholder] [OUTPUT]
       make_ico.py --check    exit 1 when res/tonarium.ico is not what the PNGs make
"""
import os
import struct
import sys
import zlib

SIZES = (16, 32, 48, 64, 128, 256)
HERE = os.path.dirname(os.path.abspath(__file__))
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


def png_header(data, path):
    """Width, height, bit depth and colour type from the IHDR chunk."""
    if data[:8] != PNG_SIGNATURE or data[12:16] != b"IHDR":
        sys.exit(f"{path}: not a PNG file")
    return struct.unpack(">IIBB", data[16:26])


def read_png(path, size):
    with open(path, "rb") as f:
        data = f.read()
    width, height, depth, colour = png_header(data, path)
    if (width, height) != (size, size):
        sys.exit(f"{path}: {width}x{height}, expected {size}x{size}")
    if (depth, colour) != (8, 6):
        sys.exit(f"{path}: bit depth {depth}, colour type {colour}; expected 8-bit RGBA (type 6)")
    return data


def encode_png(size, rgba_rows):
    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    raw = b"".join(b"\x00" + bytes(row) for row in rgba_rows)
    return (PNG_SIGNATURE
            + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def draw_placeholder(size):
    """Three fader slots with their knobs on a rounded dark tile, 4x4 supersampled."""
    tile = (32, 44, 72)
    slot = (90, 104, 140)
    knob = (250, 196, 64)
    knobs_at = (0.62, 0.35, 0.50)  # knob centres, fraction of the height from the top

    def shade(u, v):
        """Colour and coverage of the point (u, v) in the unit square."""
        r = 0.18
        dx = max(r - u, 0.0, u - (1 - r))
        dy = max(r - v, 0.0, v - (1 - r))
        if dx * dx + dy * dy > r * r:
            return None
        for i, kv in enumerate(knobs_at):
            cx = 0.25 + 0.25 * i
            if abs(u - cx) < 0.09 and abs(v - kv) < 0.06:
                return knob
            if abs(u - cx) < 0.025 and 0.15 < v < 0.85:
                return slot
        return tile

    n = 4
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            acc = [0, 0, 0]
            hits = 0
            for sy in range(n):
                for sx in range(n):
                    c = shade((x + (sx + 0.5) / n) / size, (y + (sy + 0.5) / n) / size)
                    if c:
                        hits += 1
                        for k in range(3):
                            acc[k] += c[k]
            if hits:
                row += bytes([acc[0] // hits, acc[1] // hits, acc[2] // hits, 255 * hits // (n * n)])
            else:
                row += b"\x00\x00\x00\x00"
        rows.append(row)
    return encode_png(size, rows)


def build_ico(images):
    """images: (size, png bytes) pairs, smallest first."""
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries, blobs = b"", b""
    for size, png in images:
        # A dimension of 256 is written as 0.
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def main(argv):
    placeholder = "--placeholder" in argv
    check = "--check" in argv
    args = [a for a in argv if not a.startswith("--")]
    out = args[0] if args else os.path.join(HERE, "tonarium.ico")
    paths = {n: os.path.join(HERE, "icons", f"tonarium-{n}.png") for n in SIZES}
    if not placeholder and not all(os.path.exists(p) for p in paths.values()):
        missing = [p for p in paths.values() if not os.path.exists(p)]
        print(f"make_ico: {len(missing)} PNG files missing, drawing a placeholder", file=sys.stderr)
        placeholder = True
    images = [(n, draw_placeholder(n) if placeholder else read_png(paths[n], n)) for n in SIZES]
    ico = build_ico(images)
    if check:
        with open(out, "rb") as f:
            if f.read() != ico:
                print(f"make_ico: {out} is out of date; run res/make_ico.py", file=sys.stderr)
                return 1
        print(f"make_ico: {out} is up to date")
        return 0
    with open(out, "wb") as f:
        f.write(ico)
    print(f"make_ico: wrote {out} ({', '.join(str(n) for n in SIZES)} px)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
