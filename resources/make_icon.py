#!/usr/bin/env python3
"""Draws the program's icon and writes it as resources/wexlor.ico.

The icon is one 24 x 24 image with 32 bits per pixel (straight alpha): a white
sheet of paper with its top-right corner folded down and blue lines of text.
Everything is integer arithmetic, so every run writes the same bytes.

    python3 resources/make_icon.py              write resources/wexlor.ico
    python3 resources/make_icon.py --check      fail unless the committed file
                                                is what this script draws
    python3 resources/make_icon.py --preview P  also write an enlarged PNG to P
"""

import argparse
import pathlib
import struct
import sys
import zlib

SIZE = 24
SUB = 8            # samples per pixel along each axis
UNIT = 16          # a pixel is 16 units; samples sit at the odd units

# The sheet, in pixels from the top-left corner: its outer edges, and the
# fold, which cuts the corner along the line x - y = FOLD_X - TOP.
LEFT, RIGHT, TOP, BOTTOM = 4, 20, 1, 23
FOLD = 7
FOLD_X = RIGHT - FOLD
FOLD_Y = TOP + FOLD

OUTLINE = (112, 112, 112)
PAPER = (255, 255, 255)
FLAP = (214, 214, 214)
INK = (32, 96, 208)

# Text lines: (row, first column, column after the last).
TEXT_LINES = [
    (6, 7, 11),
    (9, 7, 17),
    (12, 7, 15),
    (15, 7, 17),
    (18, 7, 13),
]


def ColourAt(x, y):
    """The colour at the point (x, y), in units, or None outside the sheet."""
    diagonal = y - x + (FOLD_X - TOP) * UNIT   # >= 0 on the sheet's side
    if not (LEFT * UNIT <= x < RIGHT * UNIT and TOP * UNIT <= y < BOTTOM * UNIT):
        return None
    if diagonal < 0:
        return None
    if (x < (LEFT + 1) * UNIT or x >= (RIGHT - 1) * UNIT or
            y < (TOP + 1) * UNIT or y >= (BOTTOM - 1) * UNIT):
        return OUTLINE
    if x >= FOLD_X * UNIT and y < FOLD_Y * UNIT:
        # The flap, the back of the folded corner, outlined on its three
        # edges; the fold line's outline, drawn on the flap's side only, is
        # three quarters of a pixel wide: 12 * sqrt(2) units, squared.
        if (x < (FOLD_X + 1) * UNIT or y >= (FOLD_Y - 1) * UNIT or
                diagonal * diagonal < 2 * 12 * 12):
            return OUTLINE
        return FLAP
    for row, first, end in TEXT_LINES:
        if row * UNIT <= y < (row + 1) * UNIT and first * UNIT <= x < end * UNIT:
            return INK
    return PAPER


def DrawPixels():
    """Rows top-down of (blue, green, red, alpha), averaged over the samples."""
    samples = SUB * SUB
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            covered = 0
            sums = [0, 0, 0]
            for sy in range(SUB):
                for sx in range(SUB):
                    colour = ColourAt(px * UNIT + 2 * sx + 1, py * UNIT + 2 * sy + 1)
                    if colour is None:
                        continue
                    covered += 1
                    for i in range(3):
                        sums[i] += colour[i]
            if covered == 0:
                row.append((0, 0, 0, 0))
                continue
            r, g, b = ((2 * s + covered) // (2 * covered) for s in sums)
            alpha = (255 * covered + samples // 2) // samples
            row.append((b, g, r, alpha))
        rows.append(row)
    return rows


def IcoBytes(rows):
    xor_bits = bytearray()
    and_bits = bytearray()
    stride = (SIZE + 31) // 32 * 4
    for row in reversed(rows):       # bitmaps are stored bottom-up
        mask = bytearray(stride)
        for px, (b, g, r, a) in enumerate(row):
            xor_bits += bytes((b, g, r, a))
            if a == 0:
                mask[px // 8] |= 0x80 >> (px % 8)
        and_bits += mask
    # BITMAPINFOHEADER: the height counts the colour rows and the mask rows.
    header = struct.pack("<IiiHHIIiiII", 40, SIZE, 2 * SIZE, 1, 32, 0,
                         len(xor_bits) + len(and_bits), 0, 0, 0, 0)
    image = header + bytes(xor_bits) + bytes(and_bits)
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", SIZE, SIZE, 0, 0, 1, 32, len(image),
                        len(directory) + 16)
    return directory + entry + image


def PngBytes(rows, scale):
    """The icon enlarged, over a grey checkerboard that shows transparency."""
    raw = bytearray()
    for py in range(SIZE * scale):
        raw.append(0)
        for px in range(SIZE * scale):
            b, g, r, a = rows[py // scale][px // scale]
            back = 200 if ((px // 8) + (py // 8)) % 2 else 150
            for c in (r, g, b):
                raw.append((c * a + back * (255 - a) + 127) // 255)

    def Chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    side = SIZE * scale
    return (b"\x89PNG\r\n\x1a\n" +
            Chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 2, 0, 0, 0)) +
            Chunk(b"IDAT", zlib.compress(bytes(raw), 9)) +
            Chunk(b"IEND", b""))


def main():
    parser = argparse.ArgumentParser(description="Draw the program's icon.")
    parser.add_argument("--output", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent / "wexlor.ico")
    parser.add_argument("--check", action="store_true",
                        help="compare with the existing file instead of writing it")
    parser.add_argument("--preview", type=pathlib.Path,
                        help="also write a PNG enlarged 16 times")
    args = parser.parse_args()

    rows = DrawPixels()
    ico = IcoBytes(rows)
    if args.preview:
        args.preview.write_bytes(PngBytes(rows, 16))
    if args.check:
        if not args.output.exists() or args.output.read_bytes() != ico:
            print(f"{args.output} differs from what make_icon.py draws", file=sys.stderr)
            return 1
        return 0
    args.output.write_bytes(ico)
    return 0


if __name__ == "__main__":
    sys.exit(main())
