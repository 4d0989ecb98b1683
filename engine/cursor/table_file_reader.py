#!/usr/bin/env python3
"""Reads a table's data and index file headers and definitions at the file format's offsets, independently of
the engine, and prints what it finds. Usage: table_file_reader.py <path without extension>"""
import struct
import sys


def text(buf, at):
    return buf[at + 1:at + 1 + buf[at]].decode("cp1252")


def main(base):
    with open(base + ".dat", "rb") as f:
        dat = f.read()
    version = dat[8]
    (field_count, blob_count) = struct.unpack_from("<HH", dat, 47)
    (block_size,) = struct.unpack_from("<i", dat, 51)
    (page_size,) = struct.unpack_from("<i", dat, 59)
    (major,) = struct.unpack_from("<H", dat, 193)
    print(f"data version={version} fields={field_count} blobfields={blob_count} pagesize={page_size} "
          f"blocksize={block_size} major={major} description={text(dat, 71)}")
    for i in range(field_count):
        d = dat[512 + 768 * i:512 + 768 * (i + 1)]
        (num,) = struct.unpack_from("<H", d, 0)
        (size,) = struct.unpack_from("<H", d, 169)
        (offset,) = struct.unpack_from("<H", d, 172)
        print(f"field {num} {text(d, 2)} type={d[164]} size={size} offset={offset}")
    with open(base + ".idx", "rb") as f:
        idx = f.read()
    count = idx[33]
    print(f"index version={idx[8]} count={count}")
    for slot in list(range(count + 1)) + [31]:
        d = idx[512 + 768 * slot:512 + 768 * (slot + 1)]
        (key_size,) = struct.unpack_from("<H", d, 61)
        key_count = d[130]
        keys = struct.unpack_from("<%dh" % key_count, d, 259)
        print(f"index {slot} name={text(d, 0)} keysize={key_size} unique={d[128]} "
              f"keys={','.join(str(k) for k in keys)}")


if __name__ == "__main__":
    main(sys.argv[1])
