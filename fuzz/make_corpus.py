#!/usr/bin/env python3
"""Writes the seed corpus of the message fuzzer: golden messages of the client/server protocol.

The enciphered seeds use the fuzzer's transport key (MD5 of "fuzz") and OpenSSL's Blowfish-CBC with a zero IV.
Run from the source tree: python3 fuzz/make_corpus.py
"""
import hashlib
import os
import struct
import subprocess
import zlib

OUT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "message")
DIGEST = hashlib.md5(b"NORVEXCORE").digest()
KEY = hashlib.md5(b"fuzz").hexdigest()


def item(data):
    return struct.pack("<i", len(data)) + data


def frame(code, sent, compression, digest=DIGEST, encipher=False):
    total = (27 + len(sent) + 7) // 8 * 8
    m = bytearray(digest + struct.pack("<iBHi", total, compression, code, len(sent)) + sent)
    m += bytes(total - len(m))
    if encipher:
        area = bytes(m[20:])
        whole = len(area) // 8 * 8
        out = subprocess.run(["openssl", "enc", "-bf-cbc", "-K", KEY, "-iv", "0" * 16, "-nopad",
                              "-provider", "legacy", "-provider", "default"],
                             input=area[:whole], capture_output=True, check=True).stdout
        m[20:20 + whole] = out
    return bytes(m)


def main():
    os.makedirs(OUT, exist_ok=True)
    body = item(b"customers") + item(struct.pack("<i", -77)) + item(b"abcdef" * 200) + item(struct.pack("<q", 44500))
    seeds = {
        "empty_reply": frame(0, b"", 0),
        "five_byte_body": frame(0, item(b"Z"), 0),
        "plain_items": frame(100, body, 0),
        "level1_of_6": frame(100, zlib.compress(body, 1), 61),
        "level6": frame(100, zlib.compress(body, 6), 6),
        "empty_level6": frame(0, zlib.compress(b"", 6), 6),
        "enciphered": frame(100, zlib.compress(body, 6), 6, encipher=True),
        "not_zlib": frame(100, item(b"not a zlib stream"), 6),
        "item_past_end": frame(104, item(struct.pack("<i", 1)) + struct.pack("<i", 50) + b"ab", 0),
        "callback_answer": frame(780, item(b"\x01") + item(b"\x00"), 0),
    }
    seeds.update(session_seeds())
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


def session_seeds():
    """Requests of a logged-in session: "SESS", the 16-bit code, the body. Handle 1 is the database "Fuzz", 2 the
    in-memory one."""
    def i32(v):
        return item(struct.pack("<i", v))

    def u8(v):
        return item(struct.pack("<B", v))

    def names(*ns):
        return i32(len(ns)) + b"".join(item(n) for n in ns)

    def u16(v):
        return item(struct.pack("<H", v))

    def text(t):
        return bytes([len(t)]) + t

    def field(number, offset=0, size=4):
        # A 768-byte field definition: number, name, integer type, size and offset.
        record = bytearray(768)
        struct.pack_into("<H", record, 0, number)
        record[2:2 + 3] = text(b"F%d" % number)[:3]
        record[164] = 6
        struct.pack_into("<H", record, 169, size)
        struct.pack_into("<H", record, 172, offset)
        return bytes(record)

    def index(name, key):
        # A 768-byte index definition with one key field.
        record = bytearray(768)
        record[0:1 + len(name)] = text(name)
        record[130] = 1
        struct.pack_into("<h", record, 259, key)
        return bytes(record)

    def structure(count, *words):
        # Locale, versions, encryption, password, description, page and block sizes, last auto-increment value,
        # then the text-index parameters.
        return (i32(0) + u16(1) + u16(0) + u8(0) + item(b"") + item(b"") + i32(4096) + i32(512) + i32(0) + i32(count)
                + b"".join(item(w) for w in words) + item(b"") + item(b""))

    def definitions(fields, indexes):
        return (u16(fields) + b"".join(item(field(n)) for n in range(1, fields + 1)) + u8(indexes)
                + b"".join(item(index(b"", 1)) for _ in range(indexes + 1)) + item(bytes(768)))

    requests = {
        "table_names": (50, i32(1)),
        "open_memory": (60, item(b"memory") + u8(1)),
        "open_unknown": (60, item(b"Nowhere") + u8(0)),
        "close_memory": (70, i32(2)),
        "add_password": (80, item(b"secret")),
        "delete_password": (90, item(b"secret")),
        "delete_passwords": (100, b""),
        "start_restricted": (110, i32(1) + names(b"a", b"b")),
        "start_huge_count": (110, i32(1) + i32(0x7fffffff)),
        "commit": (120, i32(1) + u8(0) + u8(1)),
        "rollback": (130, i32(1)),
        "backup": (131, i32(1) + item(b"b.dbz") + item(b"d") + u8(6) + names() + u8(1) + u8(1)),
        "backup_outside": (131, i32(1) + item(b"../b.dbz") + item(b"d") + u8(6) + names() + u8(0) + u8(0)),
        "backup_info": (132, i32(1) + item(b"b.dbz")),
        "restore": (133, i32(1) + item(b"b.dbz") + names() + u8(1) + u8(1)),
        "table_exists": (450, i32(1) + item(b"a")),
        "database_names": (900, b""),
        "procedure_names": (901, b""),
        "own_rights": (990, item(b"Fuzz") + item(b"FUZZ")),
        "server_name": (1090, b""),
        "description": (1100, b""),
        "local_time": (1240, b""),
        "utc_time": (1250, b""),
        "named_only": (770, i32(1)),
        "later_family": (140, i32(1)),
        "handshake_again": (0, item(struct.pack("<q", 44500)) + u8(0) + item(b"X") + i32(1)),
        "logout": (30, b""),
        "cut_item": (50, struct.pack("<i", 50) + b"ab"),
        "create_cursor": (140, i32(1)),
        "create_table": (470, i32(1) + item(b"T") + u8(0) + structure(-1) + u8(1) + definitions(1, 0)),
        "create_table_stop_words": (470, i32(1) + item(b"S") + u8(0) + structure(2, b"a", b"the") + u8(0)
                                    + definitions(1, 0)),
        "create_many_fields": (470, i32(1) + item(b"T") + u8(0) + structure(-1) + u8(0) + u16(1025)),
        "create_huge_stop_words": (470, i32(1) + item(b"T") + u8(0) + i32(0x7fffffff)),
        "alter_table": (480, i32(1) + item(b"T") + structure(-1) + u8(1) + u8(1) + u8(1) + definitions(1, 0)),
        "repair_table": (490, i32(1) + item(b"T") + u8(1) + u8(0) + u8(1) + u8(1) + u8(0)),
        "rename_table": (530, i32(1) + item(b"T") + item(b"../U.dat")),
        "copy_table": (550, i32(1) + item(b"Fuzz") + item(b"C") + u8(1) + u8(1) + u8(1)),
        "export_table": (570, i32(1) + item(b"\0" * 8) + u8(0) + u8(0) + item(b"x.txt") + u8(44) + u16(1)
                         + item(field(1, 60000, 5000)) + item(b"") + item(b"") + u8(46) + u8(1) + u8(1)),
        "load_stream_negative": (580, i32(1) + item(b"\0" * 8) + u8(0) + u8(0) + i32(-1)),
        "load_stream_huge": (580, i32(1) + item(b"\0" * 8) + u8(0) + u8(0) + i32(1 << 30) + item(b"x")),
        "save_stream": (590, i32(1) + item(b"\0" * 8) + u8(1) + u8(0) + u8(1) + u8(1)),
        "add_index_far_key": (610, i32(1) + item(b"\0" * 8) + u8(0) + u8(0) + item(index(b"I", 2000)) + u8(1)
                              + u8(1)),
        "delete_all_indexes": (630, i32(1) + item(b"\0" * 8) + u8(0) + u8(0)),
    }
    return {"session_" + name: b"SESS" + struct.pack("<H", code) + body for name, (code, body) in requests.items()}


if __name__ == "__main__":
    main()
