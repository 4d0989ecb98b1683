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
    for name, data in seeds.items():
        with open(os.path.join(OUT, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
