#!/usr/bin/env python3
"""Reads a table's BLOB chains at the file format's offsets, independently of the engine.

Usage: blob_file_reader.py <path without extension>...

For each table, after a line "== <path>", prints the BLOB file's block size, blocks in use and free-chain head; then, for every slot and BLOB field,
the field's stored reference and what its chain holds; then the space the chains take (per non-blank BLOB
ceil(total / data area) blocks, plus the free chain, times the block size)."""
import hashlib
import struct
import sys
import zlib


def main(base):
    with open(base + ".dat", "rb") as f:
        dat = f.read()
    (record_length, field_count) = struct.unpack_from("<HH", dat, 45)
    (block_size,) = struct.unpack_from("<i", dat, 51)
    (next_ending_record,) = struct.unpack_from("<i", dat, 29)
    blob_fields = []
    for i in range(field_count):
        d = dat[512 + 768 * i:512 + 768 * (i + 1)]
        (num,) = struct.unpack_from("<H", d, 0)
        (offset,) = struct.unpack_from("<H", d, 172)
        if d[164] == 3:
            blob_fields.append((num, offset))
    slots_at = 512 + 768 * field_count
    with open(base + ".blb", "rb") as f:
        blb = f.read()
    (next_free, next_ending) = struct.unpack_from("<ii", blb, 25)
    used = next_ending - 1
    area = block_size - 18

    def block(n):
        at = 512 + (n - 1) * block_size
        prev, nxt, length, sig, total = struct.unpack_from("<iiHii", blb, at)
        return prev, nxt, length, sig, total, blb[at + 18:at + 18 + length]

    print(f"blocksize={block_size} blocksused={used} freehead={next_free}")
    blocks = 0
    for r in range(1, next_ending_record):
        slot = dat[slots_at + (r - 1) * record_length:slots_at + r * record_length]
        for num, offset in blob_fields:
            blank = slot[offset] == 0
            (first, signature) = struct.unpack_from("<ii", slot, offset + 1)
            line = f"slot {r} status={slot[0]} field {num} blank={int(blank)} block={first} signature={signature}"
            if first > 0:
                _, nxt, _, sig, total, data = block(first)
                chain, seen, stored = 1, {first}, bytearray(data)
                while nxt != 0 and nxt not in seen:
                    seen.add(nxt)
                    chain += 1
                    _, nxt, _, _, _, data = block(nxt)
                    if len(stored) < total:
                        stored += data
                stored = bytes(stored[:total])
                try:
                    inflated = hashlib.md5(zlib.decompress(stored)).hexdigest() if total else "-"
                except zlib.error:
                    inflated = "-"
                line += (f" blocksignature={sig} total={total} chain={chain}"
                         f" md5={hashlib.md5(stored).hexdigest()} inflated={inflated}")
                if not blank:
                    blocks += -(-total // area)
            print(line)
    free = 0
    n = next_free if next_free != 0 else next_ending
    if n != used + 1:
        while n != 0:
            free += 1
            n = block(n)[1]
    print(f"free={free} space={(blocks + free) * block_size}")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        print(f"== {path}")
        main(path)
