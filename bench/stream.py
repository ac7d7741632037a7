#!/usr/bin/env python3
"""The Python way of the same conversion, streaming in 1 MiB pieces:
    stream.py CODEC IN OUT
writes FF FE and then IN decoded from CODEC as UTF-16LE."""
import codecs
import sys


def main():
    codec, source, target = sys.argv[1:4]
    decoder = codecs.getincrementaldecoder(codec)("replace")
    with open(source, "rb") as inp, open(target, "wb") as out:
        out.write(b"\xff\xfe")
        while True:
            chunk = inp.read(1 << 20)
            if not chunk:
                break
            out.write(decoder.decode(chunk).encode("utf-16-le"))
        out.write(decoder.decode(b"", True).encode("utf-16-le"))


if __name__ == "__main__":
    main()
