#!/usr/bin/env python3
# The word rules of full-text indexes under the default parameters, written from their description: each input
# line is a text in hex; each output line lists the text's indexed words (upper-cased, stop words left out,
# each once) in byte order, separated by blanks.
import sys

SPACE = set(range(1, 33)) | set(range(42, 48)) | set(range(58, 63)) | {92, 96}
INCLUDE = set(range(48, 58)) | set(range(65, 91)) | set(range(97, 123)) | {95} | set(range(128, 255))
STOP = set(b"A AN AND BE FOR HOW IN IS IT OF ON OR THAT THE THIS TO WAS WHAT WHEN WHICH WHY WILL".split())

for line in sys.stdin:
    words, word = set(), b""
    for c in bytes.fromhex(line.strip()) + b" ":
        if c in SPACE:
            if word and word.upper() not in STOP:
                words.add(word.upper())
            word = b""
        elif c in INCLUDE and len(word) < 60:
            word += bytes([c])
    print(" ".join(w.decode("ascii") for w in sorted(words)))
