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
KOREAN = ("\ub300\ud55c\ubbfc\uad6d\uc758 \uc218\ub3c4\ub294 \uc11c\uc6b8\uc774\uba70 "
          "\ud55c\uad6d\uc5b4\ub294 \ud55c\uae00\ub85c \uc801\ub294\ub2e4 "
          "\uc624\ub298\uc740 \ub0a0\uc528\uac00 \uc88b\uc544\uc11c \uacf5\uc6d0\uc5d0 "
          "\uc0b0\ucc45\uc744 \uac14\uc2b5\ub2c8\ub2e4 \ucef4\ud4e8\ud130 "
          "\ud504\ub85c\uadf8\ub7a8\uc740 \ud30c\uc77c\uc744 \ubcc0\ud658\ud569\ub2c8\ub2e4").split()
# The same sentences in simplified and in traditional characters.
HANZI = ("\u4e2d\u534e\u4eba\u6c11\u5171\u548c\u56fd\u7684\u9996\u90fd\u662f\u5317\u4eac\u3002"
         "\u4eca\u5929\u5929\u6c14\u5f88\u597d\uff0c\u6211\u4eec\u53bb\u516c\u56ed\u6563\u6b65\u3002"
         "\u8ba1\u7b97\u673a\u7a0b\u5e8f\u628a\u6587\u4ef6\u8f6c\u6362\u6210\u53e6\u4e00\u79cd"
         "\u7f16\u7801\u3002\u6c49\u5b57\u6709\u5f88\u591a\u79cd\u5199\u6cd5\u3002")
HANZI_TRADITIONAL = ("\u4e2d\u83ef\u6c11\u570b\u7684\u9996\u90fd\u662f\u81fa\u5317\u3002"
                     "\u4eca\u5929\u5929\u6c23\u5f88\u597d\uff0c\u6211\u5011\u53bb\u516c\u5712"
                     "\u6563\u6b65\u3002\u96fb\u8166\u7a0b\u5f0f\u628a\u6a94\u6848\u8f49\u63db"
                     "\u6210\u53e6\u4e00\u7a2e\u7de8\u78bc\u3002\u6f22\u5b57\u6709\u5f88\u591a"
                     "\u7a2e\u5beb\u6cd5\u3002")
# Characters GB18030 writes in four bytes: emoji, and the first extension of
# the unified ideographs.
FOUR_BYTES = "\U0001F600\U0001F389\U0001F680\U00020000\U00020001\u00e9\u20ac"
EMOJI = [chr(c) for c in range(0x1F300, 0x1F650)]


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


def korean_line(rng):
    return " ".join(rng.choice(KOREAN) for _ in range(rng.randint(4, 12)))


def pieces_line(text, rng):
    parts = [text[i:i + rng.choice((2, 3, 5))] for i in
             (rng.randrange(len(text) - 5) for _ in range(rng.randint(8, 20)))]
    if rng.random() < 0.3:
        parts.insert(rng.randrange(len(parts)), " %d " % rng.randint(1, 9999))
    return "".join(parts)


def chinese_line(rng):
    return pieces_line(HANZI, rng)


def traditional_line(rng):
    return pieces_line(HANZI_TRADITIONAL, rng)


def gb18030_line(rng):
    line = pieces_line(HANZI, rng)
    for _ in range(rng.randint(1, 4)):
        at = rng.randrange(len(line) + 1)
        line = line[:at] + rng.choice(FOUR_BYTES) + line[at:]
    return line


# Mostly characters of four bytes in UTF-8, with blanks and a word at times.
def emoji_line(rng):
    words = ["".join(rng.choice(EMOJI) for _ in range(rng.randint(1, 6)))
             for _ in range(rng.randint(4, 12))]
    if rng.random() < 0.3:
        words.insert(rng.randrange(len(words)), rng.choice(ENGLISH))
    return " ".join(words)


def english_line(rng):
    return " ".join(rng.choice(ENGLISH) for _ in range(rng.randint(3, 12)))


# name: (encoding, line maker, line end)
INPUTS = {
    "cp1252.txt": ("cp1252", latin_line, "\n"),
    "utf8-latin.txt": ("utf-8", latin_line, "\n"),
    "utf8-cjk.txt": ("utf-8", japanese_line, "\n"),
    "cp932.txt": ("cp932", japanese_line, "\n"),
    "crlf.txt": ("cp1252", english_line, "\r\n"),
    "cp949.txt": ("cp949", korean_line, "\n"),
    "cp936.txt": ("gbk", chinese_line, "\n"),
    "cp950.txt": ("cp950", traditional_line, "\n"),
    "gb18030.txt": ("gb18030", gb18030_line, "\n"),
    "eucjp.txt": ("euc_jp", japanese_line, "\n"),
    "utf8-emoji.txt": ("utf-8", emoji_line, "\n"),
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


# Random bytes, read as UTF-8: about half of them ASCII, and most of the
# rest no well-formed UTF-8 at all. Not cut anywhere: no end is any better.
def write_random(path, size):
    rng = random.Random("random")
    unit = bytes(rng.getrandbits(8) for _ in range(min(UNIT, size)))
    with open(path, "wb") as out:
        written = 0
        while written < size:
            out.write(unit[:size - written])
            written += min(len(unit), size - written)


def main():
    folder, size = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    for name, (encoding, make_line, end) in INPUTS.items():
        write_input(os.path.join(folder, name), encoding, make_line, end, size)
    write_random(os.path.join(folder, "utf8-random.txt"), size)


if __name__ == "__main__":
    main()
