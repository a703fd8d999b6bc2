#!/usr/bin/env python3
"""Writes a tiny PNG for the status-bar icon tests.

usage: write_png.py OUT WIDTH HEIGHT [--claim WIDTHxHEIGHT] [--truncate]
--claim writes those dimensions into the header while the pixel data stays
WIDTH x HEIGHT; --truncate drops the image data and the end chunk.
"""
import struct
import sys
import zlib


def chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)


def main():
    out, width, height = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    claim = (width, height)
    if "--claim" in sys.argv:
        w, h = sys.argv[sys.argv.index("--claim") + 1].split("x")
        claim = (int(w), int(h))
    rows = b"".join(b"\x00" + bytes([255, 0, 0, 255]) * width for _ in range(height))
    png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", claim[0], claim[1], 8, 6, 0, 0, 0))
    if "--truncate" not in sys.argv:
        png += chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
    with open(out, "wb") as f:
        f.write(png)


if __name__ == "__main__":
    main()
