#!/usr/bin/env python3
"""Writes the benchmark's inputs into a folder: texts of about SIZE bytes each,
cut at a line end so that every one is valid in its code page.

    make_inputs.py DIR SIZE_BYTES            the inputs of the usual rows
    make_inputs.py DIR SIZE_BYTES NAME...    those of the single-byte rows named
    make_inputs.py --rows                    the single-byte rows, one a line:
                                             name, code page, iconv's, ICU's and
                                             python's names for it, and the
                                             reference (iconv or python)
    make_inputs.py --pieces SOURCE DIR COUNT COUNT files of about 1 KiB, SOURCE's
                                             lines in turn, each cut at a line end
"""
import os
import random
import subprocess
import sys
import unicodedata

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
    write_bytes(path, lambda rng: (make_line(rng) + end).encode(encoding), size)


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


# The single-byte code pages the program has tables for, but 1252, which has
# rows of its own: row name, the code page as wexlor takes it, and the names
# iconv, ICU ("-": uconv has none) and python give it.
SINGLE_BYTE = [
    ("cp874", "874", "WINDOWS-874", "windows-874", "cp874"),
    ("cp1250", "1250", "CP1250", "windows-1250", "cp1250"),
    ("cp1251", "1251", "CP1251", "windows-1251", "cp1251"),
    ("cp1253", "1253", "CP1253", "windows-1253", "cp1253"),
    ("cp1254", "1254", "CP1254", "windows-1254", "cp1254"),
    ("cp1255", "1255", "CP1255", "windows-1255", "cp1255"),
    ("cp1256", "1256", "CP1256", "windows-1256", "cp1256"),
    ("cp1257", "1257", "CP1257", "windows-1257", "cp1257"),
    ("cp1258", "1258", "CP1258", "windows-1258", "cp1258"),
    ("cp437", "437", "CP437", "ibm-437", "cp437"),
    ("cp737", "737", "CP737", "ibm-737", "cp737"),
    ("cp775", "775", "CP775", "ibm-775", "cp775"),
    ("cp850", "850", "CP850", "ibm-850", "cp850"),
    ("cp852", "852", "CP852", "ibm-852", "cp852"),
    ("cp855", "855", "CP855", "ibm-855", "cp855"),
    ("cp857", "857", "CP857", "ibm-857", "cp857"),
    ("cp860", "860", "CP860", "ibm-860", "cp860"),
    ("cp861", "861", "CP861", "ibm-861", "cp861"),
    ("cp862", "862", "CP862", "ibm-862", "cp862"),
    ("cp863", "863", "CP863", "ibm-863", "cp863"),
    ("cp864", "864", "CP864", "ibm-864", "cp864"),
    ("cp865", "865", "CP865", "ibm-865", "cp865"),
    ("cp866", "866", "CP866", "ibm-866", "cp866"),
    ("cp869", "869", "CP869", "ibm-869", "cp869"),
    ("cp10000", "10000", "MACINTOSH", "macintosh", "mac_roman"),
    ("cp20127", "20127", "ANSI_X3.4-1968", "US-ASCII", "ascii"),
    ("cp20866", "20866", "KOI8-R", "KOI8-R", "koi8_r"),
    ("cp21866", "21866", "KOI8-U", "KOI8-U", "koi8_u"),
    ("cp28591", "28591", "ISO-8859-1", "ISO-8859-1", "iso8859_1"),
    ("cp28592", "28592", "ISO-8859-2", "ISO-8859-2", "iso8859_2"),
    ("cp28593", "28593", "ISO-8859-3", "ISO-8859-3", "iso8859_3"),
    ("cp28594", "28594", "ISO-8859-4", "ISO-8859-4", "iso8859_4"),
    ("cp28595", "28595", "ISO-8859-5", "ISO-8859-5", "iso8859_5"),
    ("cp28596", "28596", "ISO-8859-6", "ISO-8859-6", "iso8859_6"),
    ("cp28597", "28597", "ISO-8859-7", "ISO-8859-7", "iso8859_7"),
    ("cp28598", "28598", "ISO-8859-8", "ISO-8859-8", "iso8859_8"),
    ("cp28599", "28599", "ISO-8859-9", "ISO-8859-9", "iso8859_9"),
    ("cp28603", "28603", "ISO-8859-13", "ISO-8859-13", "iso8859_13"),
    ("cp28605", "28605", "ISO-8859-15", "ISO-8859-15", "iso8859_15"),
    ("iso8859-10", "ISO-8859-10", "ISO-8859-10", "ISO-8859-10", "iso8859_10"),
    ("iso8859-11", "ISO-8859-11", "ISO-8859-11", "ISO-8859-11", "iso8859_11"),
    ("iso8859-14", "ISO-8859-14", "ISO-8859-14", "ISO-8859-14", "iso8859_14"),
    ("iso8859-16", "ISO-8859-16", "ISO-8859-16", "-", "iso8859_16"),
    ("tis620", "TIS-620", "TIS-620", "TIS-620", "tis_620"),
]

# Where iconv joins a letter and the marks after it into one character,
# which Windows does not: there python's output is the reference.
COMPOSED = {"cp1255", "cp1258"}

# Marks after a word now and then; no "%", which 864 has elsewhere.
PUNCTUATION = [",", ".", ";", ":", "!", "?", " -", ")", "\""]


def script_of(character):
    return unicodedata.name(character, "?").split()[0]


class Alphabet:
    """The letters and marks of a code page's own script, as bytes: what iconv,
    ICU and python all read as that character (so every tool has it alike),
    from the bytes above 0x7F; a script of Latin letters keeps the ASCII ones."""

    def __init__(self, iconv_name, icu_name, codec):
        high = bytes(range(0x80, 0x100))
        lines = b"".join(bytes([b]) + b"\n" for b in high)

        def each_byte(command):
            return subprocess.run(command, input=lines, stdout=subprocess.PIPE,
                                  check=False).stdout.decode("utf-8").split("\n")

        by_iconv = each_byte(["iconv", "-c", "-f", iconv_name, "-t", "UTF-8"])
        by_icu = by_iconv
        if icu_name != "-":
            by_icu = each_byte(["uconv", "-f", icu_name, "-t", "UTF-8", "--from-callback", "skip"])
        both = {}
        for byte, character, icu in zip(high, by_iconv, by_icu):
            try:
                by_python = bytes([byte]).decode(codec)
            except UnicodeDecodeError:
                continue
            if len(character) == 1 and character == by_python == icu:
                both[character] = bytes([byte])
        # Letters that words are made of (no modifier letters, which Windows
        # has elsewhere in 28597).
        letters = [c for c in both if unicodedata.category(c) in ("Ll", "Lu", "Lt", "Lo")]
        scripts = {}
        for c in letters:
            scripts[script_of(c)] = scripts.get(script_of(c), 0) + 1
        others = {s: n for s, n in scripts.items() if s != "LATIN"}
        self.script = max(others, key=others.get) if others and max(others.values()) >= 20 \
            else "LATIN"
        own = [c for c in letters if script_of(c) == self.script]
        # Small letters where the script has cases; capitals start a word.
        self.small = [both[c] for c in own if unicodedata.category(c) != "Lu"] or \
            [both[c] for c in own]
        self.capital = [both[c] for c in own if unicodedata.category(c) == "Lu"]
        self.marks = [both[c] for c in both if unicodedata.category(c) == "Mn"]
        if self.script == "LATIN":
            self.capital = [c.encode() for c in "ABCDEFGHIJKLMNOPRSTUVW"] + self.capital

    def word(self, rng):
        letters = []
        for _ in range(rng.randint(2, 9)):
            if self.script == "LATIN" and (not self.small or rng.random() < 0.9):
                letters.append(rng.choice(b"abcdefghijklmnoprstuvwyz").to_bytes(1, "big"))
            else:
                letters.append(rng.choice(self.small))
            if self.marks and rng.random() < 0.1:
                letters.append(rng.choice(self.marks))
        if self.capital and rng.random() < 0.1:
            letters[0] = rng.choice(self.capital)
        return b"".join(letters)

    def line(self, rng):
        words = []
        for _ in range(rng.randint(6, 14)):
            r = rng.random()
            word = b"%d" % rng.randint(1, 9999) if r < 0.05 else self.word(rng)
            if rng.random() < 0.12:
                word += rng.choice(PUNCTUATION).encode()
            words.append(word)
        return b" ".join(words)


def write_single_byte(folder, name, size):
    row = next(r for r in SINGLE_BYTE if r[0] == name)
    alphabet = Alphabet(row[2], row[3], row[4])
    write_bytes(os.path.join(folder, name + ".txt"), lambda rng: alphabet.line(rng) + b"\n", size)


def write_bytes(path, make_line, size):
    rng = random.Random(path.rsplit("/", 1)[-1])
    lines, length = [], 0
    while length < min(UNIT, size):
        line = make_line(rng)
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


# COUNT files of about 1 KiB (at most 1 KiB, but for a longer line), the
# lines of SOURCE in turn, going round again at its end.
def write_pieces(source, folder, count):
    with open(source, "rb") as f:
        lines = f.read(UNIT).splitlines(keepends=True)
    if lines and not lines[-1].endswith(b"\n"):
        lines.pop()  # cut in the middle of a character, maybe
    os.makedirs(folder, exist_ok=True)
    at = 0
    for number in range(count):
        piece = [lines[at % len(lines)]]
        at += 1
        while sum(map(len, piece)) + len(lines[at % len(lines)]) <= 1024:
            piece.append(lines[at % len(lines)])
            at += 1
        with open(os.path.join(folder, "%04d.txt" % number), "wb") as out:
            out.write(b"".join(piece))


def main():
    if sys.argv[1] == "--rows":
        for row in SINGLE_BYTE:
            print(" ".join(row), "python" if row[0] in COMPOSED else "iconv")
        return
    if sys.argv[1] == "--pieces":
        write_pieces(sys.argv[2], sys.argv[3], int(sys.argv[4]))
        return
    folder, size = sys.argv[1], int(sys.argv[2])
    os.makedirs(folder, exist_ok=True)
    if len(sys.argv) > 3:
        for name in sys.argv[3:]:
            write_single_byte(folder, name, size)
        return
    for name, (encoding, make_line, end) in INPUTS.items():
        write_input(os.path.join(folder, name), encoding, make_line, end, size)
    write_random(os.path.join(folder, "utf8-random.txt"), size)


if __name__ == "__main__":
    main()
