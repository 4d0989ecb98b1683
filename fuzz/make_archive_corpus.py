#!/usr/bin/env python3
"""Writes the seed corpus of the report archive fuzzer: archives written from the file format by hand.

Run from the source tree: python3 fuzz/make_archive_corpus.py
"""
import os
import struct
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "archive")


def string(s):
    return struct.pack("<I", len(s)) + s


def op(kind, box, text=b"", font=b"Arial", size=10.0, style=0, align=0, pen=265, fill=0xFFFFFF, points=(),
       colour=None):
    """colour: the font's colour, which only version 3 archives store."""
    data = (bytes([kind]) + struct.pack("<4i", *box) + string(text) + string(font) + struct.pack("<d", size)
            + bytes([style, align]) + struct.pack("<iI", pen, fill))
    if colour is not None:
        data += struct.pack("<I", colour)
    if kind == 5:  # a polygon: its corners follow
        data += struct.pack("<I", len(points)) + b"".join(struct.pack("<ii", *p) for p in points)
    return data


def page(ops, width=215900, height=279401, paper=b"Letter"):
    return struct.pack("<ii", width, height) + string(paper) + struct.pack("<I", len(ops)) + b"".join(ops)


def archive(pages):
    return b"CRA1" + struct.pack("<II", 1, len(pages)) + b"".join(pages)


def picture_op(box, number, mode):
    return bytes([4]) + struct.pack("<4iI", *box, number) + bytes([mode])


def archive_with_pictures(pictures, pages, version=2):
    return (b"CRA1" + struct.pack("<II", version, len(pictures)) + b"".join(string(p) for p in pictures)
            + struct.pack("<I", len(pages)) + b"".join(pages))


def png_chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))


def png(width, height, rows):
    """An 8-bit RGB PNG; rows are the pixels' bytes, each row without its filter byte."""
    raw = b"".join(b"\x00" + row for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + png_chunk(b"IDAT", zlib.compress(raw)) + png_chunk(b"IEND", b""))


first = page([op(1, (6350, 6350, 50800, 4233), b"Customer Orders", style=1),
              op(1, (158750, 6350, 25400, 4233), b"912.50", font=b"Courier New", align=1),
              op(2, (6350, 12000, 203200, 0), pen=265),
              op(3, (6350, 20000, 50800, 10000), fill=0xC0C0C0),
              op(1, (6350, 266701, 50800, 4233), b"Page 1 of 2", style=6, size=8.5)])
second = page([op(1, (6350, 6350, 50800, 4233), b"caf\xe9", align=2)], width=148000, height=210000, paper=b"")

seeds = {
    "two_pages": archive([first, second]),
    "empty": archive([]),
    "blank_page": archive([page([])]),
    # One 2 x 2 picture, stored once and shown on both pages (proportional, then centred).
    "picture": archive_with_pictures(
        [png(2, 2, [b"\xff\x00\x00\x00\xff\x00", b"\x00\x00\xff\xff\xff\xff"])],
        [page([op(1, (6350, 6350, 50800, 4233), b"Logo"), picture_op((6350, 12700, 50800, 38100), 0, 1)]),
         page([picture_op((6350, 6350, 25400, 25400), 0, 2)])]),
    # Version 3: red and blue text beside black text, a line and a picture.
    "coloured": archive_with_pictures(
        [png(1, 1, [b"\x00\x80\x00"])],
        [page([op(1, (6350, 6350, 50800, 4233), b"Overdue", style=1, colour=0xFF0000),
               op(1, (6350, 12700, 50800, 4233), b"-12.50", align=1, colour=0x0000FF),
               op(1, (6350, 19050, 50800, 4233), b"Paid", colour=0),
               op(2, (6350, 25400, 203200, 0), colour=0),
               picture_op((6350, 31750, 12700, 12700), 0, 0)])], version=3),
    "polygon": archive([page([op(5, (50000, 20000, 30000, 30000), pen=0, fill=0xE0502A,
                                 points=[(50000, 50000), (50000, 20000), (80000, 50000)]),
                              op(1, (50000, 52000, 30000, 4233), b"Slice")])]),
}

os.makedirs(OUT, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)
