#!/usr/bin/env python3
# Builds the seed corpora of the fuzz targets: PDF files and their
# dictionaries for the pipeline and rewrites, zlib streams for the decoder.
import os
import random
import re
import sys
import zlib


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    dirs = {t: os.path.join(out, t) for t in ("pipeline_fuzz", "inflate_fuzz", "rewrite_fuzz")}
    for d in dirs.values():
        os.makedirs(d, exist_ok=True)
    pdfs = []
    for src in sources:
        if not os.path.isdir(src):
            continue
        for name in sorted(os.listdir(src)):
            if name.endswith(".pdf"):
                pdfs.append(os.path.join(src, name))
    for i, path in enumerate(pdfs):
        with open(path, "rb") as f:
            data = f.read()
        if len(data) <= 65536:
            with open(os.path.join(dirs["pipeline_fuzz"], "pdf%03d" % i), "wb") as f:
                f.write(data)
        # Page-like dictionaries for the rewrite target (a leading value byte).
        for j, m in enumerate(re.finditer(rb"<<[^\0]{0,400}?>>", data[:200000])):
            if j >= 4:
                break
            with open(os.path.join(dirs["rewrite_fuzz"], "d%03d_%d" % (i, j)), "wb") as f:
                f.write(b"\x40" + m.group(0))
        # Compressed streams for the decoder.
        for j, m in enumerate(re.finditer(rb"stream\r?\n(x[\x01\x5e\x9c\xda].{0,20000}?)endstream",
                                          data, re.S)):
            if j >= 3:
                break
            with open(os.path.join(dirs["inflate_fuzz"], "s%03d_%d" % (i, j)), "wb") as f:
                f.write(m.group(1))
    rng = random.Random(7)
    text = b" ".join(b"obj%d" % rng.randrange(1000) for _ in range(3000))
    for level in (0, 1, 6, 9):
        for k, payload in enumerate((b"", b"a" * 1000, text, bytes(rng.randrange(256) for _ in range(5000)))):
            with open(os.path.join(dirs["inflate_fuzz"], "z%d_%d" % (level, k)), "wb") as f:
                f.write(zlib.compress(payload, level))
    for name, strategy in (("fixed", zlib.Z_FIXED), ("huff", zlib.Z_HUFFMAN_ONLY), ("rle", zlib.Z_RLE)):
        c = zlib.compressobj(6, zlib.DEFLATED, 15, 9, strategy)
        with open(os.path.join(dirs["inflate_fuzz"], name), "wb") as f:
            f.write(c.compress(text) + c.flush())


if __name__ == "__main__":
    main()
