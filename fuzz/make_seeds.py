#!/usr/bin/env python3
# Builds the seed corpora of the fuzz targets: PDF files and their
# dictionaries for the pipeline and rewrites, zlib streams for the decoder,
# PDF files and hand-made cross-reference chains for the cross-reference reader.
import os
import random
import re
import sys
import zlib


def main():
    out, sources = sys.argv[1], sys.argv[2:]
    dirs = {t: os.path.join(out, t)
            for t in ("pipeline_fuzz", "inflate_fuzz", "filters_fuzz", "rewrite_fuzz",
                      "xref_fuzz", "incremental_fuzz", "parallel_fuzz", "lazy_fuzz", "answers_fuzz",
                      "orient_fuzz", "crypt_fuzz", "image_fuzz")}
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
            for target in ("pipeline_fuzz", "xref_fuzz", "incremental_fuzz", "parallel_fuzz",
                           "lazy_fuzz", "answers_fuzz"):
                with open(os.path.join(dirs[target], "pdf%03d" % i), "wb") as f:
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
        image_seeds(dirs["image_fuzz"], i, data)
    encrypted_seeds(dirs["crypt_fuzz"], pdfs)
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
    # For the filters: a selector byte (decoder and capacity), a flags byte and
    # bytes to decode and to encode, among them an object stream's text.
    for which in range(5):
        for k, payload in enumerate((b"", text[:3000], b"a" * 500 + b"b" * 300)):
            with open(os.path.join(dirs["filters_fuzz"], "f%d_%d" % (which, k)), "wb") as f:
                f.write(bytes([which + 5 * 8, 1]) + payload)
    # Content streams for the orientation reader: the page's, a NUL, the form's.
    line = b"(The quick brown fox) Tj"
    contents = [
        b"BT /F1 12 Tf 0 1 -1 0 300 400 Tm " + line + b" ET",
        b"q 0 -1 1 0 0 792 cm BT /F2 9 Tf 1 0 0 1 0 0 Tm [(a) -20 <0041> 3 (b)] TJ (c) ' 1 2 (d) \" ET Q",
        b"q 612 0 0 792 0 0 cm /Im Do Q /X Do",
        b"BI /W 2 /H 2 /BPC 8 /CS /G ID \x00\x01(x) Tj EI Q Q q /Y Do 200 Tz -1 Tf 3 Tr",
    ]
    for k, page in enumerate(contents):
        for j, form in enumerate((b"", b"q /X Do Q BT /F1 1 Tf " + line + b" ET")):
            with open(os.path.join(dirs["orient_fuzz"], "c%d_%d" % (k, j)), "wb") as f:
                f.write(page + b"\0" + form)
    # Raw samples for the image target: gray, RGB and indexed rows.
    for layout in (3, 8, 13, 25, 28):
        with open(os.path.join(dirs["image_fuzz"], "raw%d" % layout), "wb") as f:
            f.write(bytes([0, layout, 40, 0, 30, 0, 7]) + bytes(rng.randrange(256) for _ in range(4000)))
    # The chains are whole files too: the pipeline reads them as its witness.
    for name, data in xref_chains():
        for target in ("xref_fuzz", "incremental_fuzz", "pipeline_fuzz", "parallel_fuzz",
                       "lazy_fuzz", "answers_fuzz"):
            with open(os.path.join(dirs[target], "chain_" + name), "wb") as f:
                f.write(data)


def encrypted_seeds(out, pdfs):
    """For the encrypted target (a leading byte picks the password: none, "user-pw",
    "owner-pw" or a wrong one): the encrypted inputs among pdfs, and a few small plain
    ones encrypted by qpdf, when it is installed, in each of its forms."""
    import shutil
    import subprocess
    import tempfile
    small = []
    for path in pdfs:
        with open(path, "rb") as f:
            data = f.read()
        if len(data) > 65536:
            continue
        if b"/Encrypt" in data:
            for sel in (0, 2):
                with open(os.path.join(out, "enc%03d_%d" % (len(os.listdir(out)), sel)), "wb") as f:
                    f.write(bytes([sel]) + data)
        elif len(small) < 3 and len(data) < 8000:
            small.append(path)
    if not shutil.which("qpdf"):
        return
    forms = [(["40"], False), (["128"], True), (["128", "--use-aes=y"], True),
             (["256", "--force-R5"], False), (["256"], True)]
    with tempfile.TemporaryDirectory() as tmp:
        dst = os.path.join(tmp, "out.pdf")
        for i, path in enumerate(small):
            for j, (key, objstm) in enumerate(forms):
                for user, sel in (("", 0), ("user-pw", 1), ("user-pw", 2)):
                    cmd = ["qpdf", "--allow-weak-crypto",
                           "--object-streams=" + ("generate" if objstm else "disable"),
                           "--encrypt", user, "owner-pw"] + key + ["--", path, dst]
                    if subprocess.run(cmd, capture_output=True).returncode not in (0, 3):
                        continue
                    with open(dst, "rb") as f:
                        data = f.read()
                    with open(os.path.join(out, "qpdf%d_%d_%d" % (i, j, sel)), "wb") as f:
                        f.write(bytes([sel]) + data)


def image_seeds(out, i, data):
    """JPEG and CCITT image streams of a file, behind the image target's header:
    codec, layout, width and height (two bytes each), CCITT K."""
    pattern = rb"<<((?:(?!>>|stream).){0,600}?/(DCTDecode|CCITTFaxDecode)(?:(?!stream).){0,600}?)" \
              rb"stream\r?\n"
    for j, m in enumerate(re.finditer(pattern, data[:4000000], re.S)):
        if j >= 4:
            break
        dims = [re.search(rb"/%s\s+(\d+)" % k, m.group(1)) for k in (b"Width", b"Height")]
        if not all(dims):
            continue
        w, h = (min(int(d.group(1)), 1200) - 1 for d in dims)
        if w < 0 or h < 0:
            continue
        end = data.find(b"endstream", m.end())
        if end < 0 or end - m.end() > 60000:
            continue
        codec = 1 if m.group(2) == b"DCTDecode" else 2
        k = re.search(rb"/K\s+(-?\d+)", m.group(1))
        head = bytes([codec, 3, w & 255, w >> 8, h & 255, h >> 8,
                      (int(k.group(1)) if k else 0) & 255])
        with open(os.path.join(out, "img%03d_%d" % (i, j)), "wb") as f:
            f.write(head + data[m.end():end])


class Chain:
    """A file grown object by object, with the offsets of its objects."""

    def __init__(self):
        self.s = bytearray(b"%PDF-1.5\n")
        self.at = {}

    def obj(self, num, body, gen=0):
        self.at[num] = len(self.s)
        self.s += b"%d %d obj\n%s\nendobj\n" % (num, gen, body)

    def basic(self):
        self.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
        self.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
        self.obj(3, b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 10 10] >>")

    def table(self, entries, trailer, eol=b"\r\n"):
        """entries: (num, offset, gen, b"n" or b"f"), one subsection per run."""
        x = len(self.s)
        self.s += b"xref\n"
        entries = sorted(entries)
        i = 0
        while i < len(entries):
            j = i + 1
            while j < len(entries) and entries[j][0] == entries[j - 1][0] + 1:
                j += 1
            self.s += b"%d %d\n" % (entries[i][0], j - i)
            for num, off, gen, kind in entries[i:j]:
                self.s += b"%010d %05d %s" % (off, gen, kind) + eol
            i = j
        self.s += b"trailer\n<< " + trailer + b" >>\n"
        return x

    def stream(self, num, rows, extra, widths=(1, 2, 1), flate=True, png=False):
        """rows: (num, type, field2, field3); a type-1 field2 of -1 is the stream itself."""
        x = len(self.s)
        rows = sorted(rows)
        raw = b""
        for n, t, f2, f3 in rows:
            for w, v in zip(widths, (t, x if t == 1 and f2 < 0 else f2, f3)):
                raw += v.to_bytes(w, "big") if w else b""
        index, i = [], 0
        while i < len(rows):
            j = i + 1
            while j < len(rows) and rows[j][0] == rows[j - 1][0] + 1:
                j += 1
            index += [rows[i][0], j - i]
            i = j
        cols = sum(widths)
        parms = b""
        if png:
            enc, prev = b"", bytes(cols)
            for r in range(0, len(raw), cols):
                row = raw[r:r + cols]
                enc += b"\x02" + bytes((a - b) & 0xFF for a, b in zip(row, prev))
                prev = row
            raw = enc
            parms = b" /DecodeParms << /Predictor 12 /Columns %d >>" % cols
        data = zlib.compress(raw) if flate else raw
        self.at[num] = x
        self.s += (b"%d 0 obj\n<< /Type /XRef /W [%d %d %d] /Index [%s]%s%s /Length %d %s >>\n"
                   b"stream\n" % (num, *widths, b" ".join(b"%d" % v for v in index),
                                   b" /Filter /FlateDecode" if flate else b"", parms,
                                   len(data), extra))
        self.s += data + b"\nendstream\nendobj\n"
        return x

    def finish(self, x):
        self.s += b"startxref\n%d\n%%%%EOF\n" % x
        return bytes(self.s)

    def uses(self, nums):
        return [(0, 0, 65535, b"f")] + [(n, self.at[n], 0, b"n") for n in nums]


def xref_chains():
    out = []
    c = Chain()
    c.basic()
    out.append(("table", c.finish(c.table(c.uses([1, 2, 3]), b"/Size 4 /Root 1 0 R"))))
    for name, eol in (("lf", b" \n"), ("19", b"\n"), ("lflf", b"\n\n")):
        c = Chain()
        c.basic()
        out.append(("table_" + name,
                    c.finish(c.table(c.uses([1, 2, 3]), b"/Size 4 /Root 1 0 R", eol))))
    c = Chain()
    c.basic()
    x0 = c.table(c.uses([1, 2, 3]), b"/Size 4 /Root 1 0 R /ID [<01> <02>]")
    c.s += b"startxref\n%d\n%%%%EOF\n" % x0
    c.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 /Rotate 90 >>")
    c.obj(4, b"<< /Title (t) >>")
    x1 = c.table([(2, c.at[2], 0, b"n"), (3, 0, 1, b"f"), (4, c.at[4], 0, b"n")],
                 b"/Size 5 /Root 1 0 R /Info 4 0 R /Prev %d" % x0)
    out.append(("update", c.finish(x1)))
    for name, flate, png in (("raw", False, False), ("flate", True, False), ("png", True, True)):
        c = Chain()
        c.basic()
        rows = [(n, 1, c.at[n], 0) for n in (1, 2, 3)] + [(0, 0, 0, 255), (4, 1, -1, 0)]
        out.append(("stream_" + name,
                    c.finish(c.stream(4, rows, b"/Size 5 /Root 1 0 R", flate=flate, png=png))))
    c = Chain()
    c.obj(1, b"<< /Type /Catalog /Pages 2 0 R >>")
    c.obj(2, b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>")
    page = b"<< /Type /Page /Parent 2 0 R >>"
    c.obj(5, b"<< /Type /ObjStm /N 1 /First 4 /Length %d >>\nstream\n3 0 %s\nendstream"
          % (4 + len(page), page))
    xs = c.stream(6, [(3, 2, 5, 0), (6, 1, -1, 0)], b"/Size 7")
    x = c.table(c.uses([1, 2, 5, 6]) + [(3, 0, 0, b"f")],
                b"/Size 7 /Root 1 0 R /XRefStm %d" % xs)
    out.append(("hybrid", c.finish(x)))
    c = Chain()
    c.basic()
    rows = [(n, 1, c.at[n], 0) for n in (1, 2, 3)] + [(4, 1, -1, 0)]
    x0 = c.stream(4, rows, b"/Size 5 /Root 1 0 R", widths=(1, 4, 2), png=True)
    c.s += b"startxref\n%d\n%%%%EOF\n" % x0
    c.obj(5, b"(five)")
    x1 = c.table([(5, c.at[5], 0, b"n")], b"/Size 6 /Root 1 0 R /Prev %d" % x0)
    out.append(("table_over_stream", c.finish(x1)))
    c = Chain()
    c.basic()
    x = len(c.s)
    c.table(c.uses([1, 2, 3]), b"/Size 4 /Root 1 0 R /Prev %d" % x)
    out.append(("loop", c.finish(x)))
    # A sound table and a later definition it does not name (a decoy).
    c = Chain()
    c.basic()
    entries = c.uses([1, 2, 3])
    c.obj(3, b"<< /Type /Page /Parent 2 0 R /Rotate 270 >>")
    out.append(("decoy", c.finish(c.table(entries, b"/Size 4 /Root 1 0 R"))))
    # A stream whose endstream is damaged, before the objects a sound table names.
    c = Chain()
    c.obj(4, b"<< /Length 99 >>\nstream\nBT ET\nendstrem")
    c.basic()
    c.obj(5, b"<< /Length 2 >>\nstream\nab\nendstream")
    out.append(("damaged_endstream",
                c.finish(c.table(c.uses([1, 2, 3, 4, 5]), b"/Size 6 /Root 1 0 R"))))
    return out


if __name__ == "__main__":
    main()
