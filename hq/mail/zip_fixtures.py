#!/usr/bin/env python3
"""Writes the zip archives the batch archive tests read, with Python's zipfile as the reference writer.

Usage: zip_fixtures.py OUTDIR
Each good archive NAME.zip comes with NAME.d/ holding every entry's bytes and NAME.crc listing "entry crc"
lines (zlib.crc32). Hostile archives are good ones with their names or header fields changed in place.
"""
import io
import os
import random
import struct
import sys
import zipfile
import zlib

OUT = sys.argv[1]
rng = random.Random(76)
BATCH = {
    "Header.txt": b"S001\t2026-01-02\t2026-01-03\r\n",
    "FinancialResults.txt": b"".join(b"2026-01-02\tS001\tSales\tDrinks\t%d.50\t0\t%d.50\r\n" % (i, i)
                                     for i in range(2000)),
    "CustomerOrders.txt": bytes(rng.getrandbits(8) for _ in range(70000)),
    "AlertMessages.txt": b"Remote\tLow stock\tMilk\r\n",
}


def build(entries, method=zipfile.ZIP_DEFLATED, **kw):
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", method, **kw) as z:
        for name, data in entries:
            if isinstance(name, zipfile.ZipInfo):
                z.writestr(name, data)
            else:
                z.writestr(name, data)
    return bytearray(buf.getvalue())


def save(name, data, entries=None):
    with open(os.path.join(OUT, name + ".zip"), "wb") as f:
        f.write(data)
    if entries is not None:
        os.makedirs(os.path.join(OUT, name + ".d"), exist_ok=True)
        with open(os.path.join(OUT, name + ".crc"), "w") as crcs:
            for entry, content in entries:
                with open(os.path.join(OUT, name + ".d", entry), "wb") as f:
                    f.write(content)
                crcs.write("%s %d\n" % (entry, zlib.crc32(content)))


def renamed(target):
    """An archive with one entry named `target`, written under a placeholder and renamed in both headers."""
    placeholder = b"Q" * len(target.encode("latin-1"))
    data = build([(placeholder.decode(), b"planted")])
    return bytearray(bytes(data).replace(placeholder, target.encode("latin-1")))


def offsets(data):
    """(local header offsets, central record offsets, end record offset)"""
    end = bytes(data).rfind(b"PK\x05\x06")
    count, _, cd = struct.unpack_from("<HII", data, end + 10)
    local, central, at = [], [], cd
    for _ in range(count):
        central.append(at)
        local.append(struct.unpack_from("<I", data, at + 42)[0])
        n, e, c = struct.unpack_from("<HHH", data, at + 28)
        at += 46 + n + e + c
    return local, central, end


def patch16(data, local_at, central_at, value_fn):
    l, c, _ = offsets(data)
    struct.pack_into("<H", data, l[0] + local_at, value_fn(struct.unpack_from("<H", data, l[0] + local_at)[0]))
    struct.pack_into("<H", data, c[0] + central_at, value_fn(struct.unpack_from("<H", data, c[0] + central_at)[0]))


def main():
    os.makedirs(OUT, exist_ok=True)
    items = list(BATCH.items())
    save("deflated", build(items), items)
    save("stored", build(items, zipfile.ZIP_STORED), items)
    # Entry names in other letter cases and a foreign entry beside them.
    mixed = [("HEADER.TXT", BATCH["Header.txt"]), ("financialresults.txt", BATCH["FinancialResults.txt"]),
             ("readme.md", b"not a batch file")]
    save("mixed_case", build(mixed), mixed)
    # Written to a stream that cannot seek: sizes and CRC follow the data in descriptors.
    stream = io.BytesIO()

    class Unseekable(io.RawIOBase):
        def writable(self):
            return True

        def write(self, b):
            return stream.write(b)

    with zipfile.ZipFile(Unseekable(), "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in items[:2]:
            with z.open(name, "w") as f:
                f.write(content)
    save("descriptors", bytearray(stream.getvalue()), items[:2])
    commented = build(items[:1])
    commented[-2:] = struct.pack("<H", 300)
    save("commented", commented + b"c" * 300, items[:1])

    for label, target in [("dotdot", "../x"), ("absolute", "/etc/x"), ("folder", "a/b.txt"), ("drive", "C:\\x"),
                          ("backslash", "..\\x"), ("control", "a\x01b"), ("dot", "..")]:
        save("bad_" + label, renamed(target))
    link = zipfile.ZipInfo("Header.txt")
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    save("bad_link", build([(link, b"/etc/passwd")]))
    encrypted = build(items[:1])
    patch16(encrypted, 6, 8, lambda f: f | 1)
    save("bad_encrypted", encrypted)
    save("bad_method12", build(items[:1], zipfile.ZIP_BZIP2))
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        with z.open("Header.txt", "w", force_zip64=True) as f:
            f.write(BATCH["Header.txt"])
    save("bad_zip64", bytearray(buf.getvalue()))
    save("bad_duplicate", build([("Header.txt", b"one"), ("header.TXT", b"two")]))
    cut = build(items)
    _, _, end = offsets(cut)
    struct.pack_into("<HH", cut, end + 8, 5, 5)
    save("bad_cut_directory", cut)
    crc = build(items[:1])
    l, c, _ = offsets(crc)
    for at in (l[0] + 14, c[0] + 16):
        struct.pack_into("<I", crc, at, struct.unpack_from("<I", crc, at)[0] ^ 1)
    save("bad_crc", crc)
    # A bomb: 65 MiB of zeros whose headers claim 1 KiB.
    bomb = build([("Header.txt", bytes(65 << 20))])
    l, c, _ = offsets(bomb)
    struct.pack_into("<I", bomb, l[0] + 22, 1024)
    struct.pack_into("<I", bomb, c[0] + 24, 1024)
    save("bad_bomb", bomb)
    save("bad_truncated", build(items)[:-30])


if __name__ == "__main__":
    main()
