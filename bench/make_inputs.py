#!/usr/bin/env python3
"""Writes the benchmark's inputs into a folder: texts of about SIZE bytes each,
cut at a line end so that every one is valid in its code page.

    make_inputs.py DIR SIZE_BYTES
"""
import os
import random
import sys

LATIN = ("caf\u00e9 na\u00efve fa\u00e7ade r\u00e9sum\u00e9 \u00fcber M\u00fcller Stra\u00dfe "
         "\u00e9t\u00e9 \u00e0 d\u00e9j\u00e0 vu se\u00f1or ma\u00f1ana \u00c5ngstr\u00f6m "
         "cr\u00e8me br\u00fbl\u00e9e co\u00f6perate Gr\u00f6\u00dfe").split()
ENGLISH = ("the quick brown fox jumps over lazy dog and then some more words of plain "
           "text that every file holds in large numbers with 0123456789 figures").split()
# Punctuation that 1252 holds above 0x7F and UTF-8 writes in three bytes.
MARKS = ["\u201cquoted\u201d", "\u20ac 5", "\u2013", "\u2026", "\u2018it\u2019s\u2019"]
KANA = ("\u3053\u308c\u306f\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\u3067\u3059\u3002"
        "\u6771\u4eac\u90fd\u306b\u4f4f\u3093\u3067\u3044\u307e\u3059\u3001"
        "\u30ab\u30bf\u30ab\u30ca\u3068\u3072\u3089\u304c\u306a\u3068\u6f22\u5b57\u3002"
        "\u5929\u6c17\u304c\u826f\u3044\u306e\u3067\u516c\u5712\u3078\u884c\u304d\u307e\u3059")
JAPANESE = [KANA[i:i + n] for i in range(0, len(KANA) - 8) for n in (2, 3, 5)]


def latin_line(rng):
    words = []
    for _ in range(rng.randint(6, 14)):
        r = rng.random()
        words.append(rng.choice(LATIN) if r < 0.25 else rng.choice(MARKS) if r < 0.3
                     else rng.choice(ENGLISH))
    return " ".join(words)


def japanese_line(rng):
    parts = [rng.choice(JAPANESE) for _ in range(rng.randint(8, 20))]
    if rng.random() < 0.3:
        parts.insert(rng.randrange(len(parts)), " %d " % rng.randint(1, 9999))
    return "".join(parts)


def english_line(rng):
    return " ".join(rng.choice(ENGLISH) for _ in range(rng.randint(3, 12)))


# name: (encoding, line maker, line end)
INPUTS = {
    "cp1252.txt": ("cp1252", latin_line, "\n"),
    "utf8-latin.txt": ("utf-8", latin_line, "\n"),
    "utf8-cjk.txt": ("utf-8", japanese_line, "\n"),
    "cp932.txt": ("cp932", japanese_line, "\n"),
    "crlf.txt": ("cp1252", english_line, "\r\n"),
}

UNIT = 1 << 20  # distinct text; the file repeats it


def write_input(path, encoding, make_line, end, size):
    rng = random.Random(path.rsplit("/", 1)[-1])
    lines, length = [], 0
    while length < min(UNIT, size):
        line = (make_line(rng) + end).encode(encoding)
        lines.append(line)
        length += len(line)
    unit = b"".join(lines)
    with open(path, "wb") as out:
        written = 0
        while written + len(unit) <= size:
            out.write(unit)
            written += len(unit)
        rest = unit[:size - written]
        cut = rest.rfind(b"\n") + 1  # a line end is a character boundary in all of them
        out.write(rest[:cut])


def main():
    folder, size = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    for name, (encoding, make_line, end) in INPUTS.items():
        write_input(os.path.join(folder, name), encoding, make_line, end, size)


if __name__ == "__main__":
    main()
