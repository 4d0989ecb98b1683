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
    }
    return {"session_" + name: b"SESS" + struct.pack("<H", code) + body for name, (code, body) in requests.items()}


if __name__ == "__main__":
    main()
