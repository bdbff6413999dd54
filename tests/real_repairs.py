#!/usr/bin/env python3
# Small hand-made files of the shapes real files take, each once lost or misread:
# answered as the readers answer them and rotated without losing what they keep.
"""Checks the folvane tool on hand-made damaged and unusual files.

Each row is a file of one shape that used to lose data or be misread (metadata
in a cross-reference stream, encryption beyond the chain, streams and objects
without their end keywords, odd page trees and object streams, several
definitions of one object). For each, folvane info must give the readers' page
count (and refuse to turn a file whose encryption it cannot tell), and rotating every page must keep every
object qpdf reaches from the catalog, the /Info dictionary and the page text
(pdftotext). Exit status 0 when every row holds.
"""

import json
import os
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_conformance import kept_notes, qpdf_view, run, text  # noqa: E402

CONTENT = b"BT /F1 24 Tf 72 700 Td (Potato) Tj ET"
INFO = b"<< /Title (Kept title) /Author (Someone) >>"


def obj(num, body, gen=0, end=b"\nendobj\n"):
    return b"%d %d obj\n" % (num, gen) + body + end


def stream(num, data, extra=b"", kw=b"stream\n", end=b"\nendstream\nendobj\n"):
    return obj(num, b"<< /Length %d %s>>\n" % (len(data), extra) + kw + data, end=end)


def catalog(extra=b""):
    return obj(1, b"<< /Type /Catalog /Pages 2 0 R " + extra + b">>")


def pages(kids=b"3 0 R", count=1):
    return obj(2, b"<< /Type /Pages /Kids [%s] /Count %d >>" % (kids, count))


def page(num=3, contents=b"4 0 R", kind=b"/Type /Page", font=b"5 0 R"):
    return obj(num, b"<< %s /Parent 2 0 R /MediaBox [0 0 612 792] /Contents %s "
                    b"/Resources << /Font << /F1 %s >> >> >>" % (kind, contents, font))


def font(num=5, end=b"\nendobj\n"):
    return obj(num, b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>", end=end)


def basic():
    """The parts of a one-page document with text and /Info, numbered 1 to 6."""
    return [catalog(), pages(), page(), stream(4, CONTENT), font(), obj(6, INFO)]


def number(part):
    return int(part.split(b" ", 1)[0])


def table(parts, trailer=b"/Root 1 0 R /Info 6 0 R", start=b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"):
    """A file of parts with a classic cross-reference table naming each."""
    out = bytearray(start)
    offsets = {}
    for p in parts:
        offsets[number(p)] = len(out)
        out += p
    size = max(offsets) + 1
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 00001 f \n"
    out += b"trailer\n<< /Size %d %s >>\nstartxref\n%d\n%%%%EOF\n" % (size, trailer, xref)
    return bytes(out)


def xref_stream(parts, trailer=b"/Root 1 0 R /Info 6 0 R", compressed=None):
    """A file of parts with a cross-reference stream; compressed maps numbers to
    (object stream, index) for type-2 entries."""
    compressed = compressed or {}
    out = bytearray(b"%PDF-1.5\n%\xe2\xe3\xcf\xd3\n")
    offsets = {}
    for p in parts:
        offsets[number(p)] = len(out)
        out += p
    me = max(list(offsets) + list(compressed)) + 1
    offsets[me] = len(out)
    rows = bytearray()
    for n in range(me + 1):
        if n in compressed:
            rows += bytes([2]) + compressed[n][0].to_bytes(4, "big") + compressed[n][1].to_bytes(2, "big")
        elif n in offsets:
            rows += bytes([1]) + offsets[n].to_bytes(4, "big") + bytes(2)
        else:
            rows += bytes([0, 0, 0, 0, 0, 0xFF, 0xFF])
    out += obj(me, b"<< /Type /XRef /Size %d /W [1 4 2] %s /Length %d >>\nstream\n" %
               (me + 1, trailer, len(rows)) + bytes(rows), end=b"\nendstream\nendobj\n")
    out += b"startxref\n%d\n%%%%EOF\n" % offsets[me]
    return bytes(out)


def no_xref(parts, trailer=b"/Root 1 0 R /Info 6 0 R"):
    """A file without cross-reference data: its objects are found by the scan."""
    return b"%PDF-1.4\n" + b"".join(parts) + b"trailer\n<< %s >>\n%%%%EOF\n" % trailer


def objstm(num, members, kind=b"/Type /ObjStm", flt=b"/Filter /FlateDecode"):
    head = b""
    body = b""
    for n, text_ in members:
        head += b"%d %d " % (n, len(body))
        body += text_ + b"\n"
    data = zlib.compress(head + body)
    return stream(num, data, b"%s /N %d /First %d %s " % (kind, len(members), len(head), flt))


def glued_encrypted():
    """An encrypted file whose last startxref lands in the middle of its table."""
    parts = basic() + [obj(7, b"<< /Filter /Standard /V 1 /R 2 /O <00> /U <00> /P -4 >>")]
    f = table(parts, b"/Root 1 0 R /Info 6 0 R /Encrypt 7 0 R /ID [<01><01>]")
    at = f.rindex(b"startxref\n") + 10
    mid = f.rindex(b"xref\n0 ") + 12
    return f[:at] + b"%d\n%%%%EOF\n" % mid


def update(base, parts, free=(), trailer=b"/Root 1 0 R /Info 6 0 R"):
    """base with an incremental update: parts added, the numbers in free deleted."""
    out = bytearray(base)
    prev = int(base[base.rindex(b"startxref") + 9:].split()[0])
    offsets = {}
    for p in parts:
        offsets[number(p)] = (len(out), int(p.split(b" ", 2)[1]))
        out += p
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for n in sorted(set(offsets) | set(free)):
        if n in offsets:
            out += b"%d 1\n%010d %05d n \n" % (n, offsets[n][0], offsets[n][1])
        else:
            out += b"%d 1\n0000000000 00001 f \n" % n
    out += b"trailer\n<< /Size 9 %s /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (trailer, prev, xref)
    return bytes(out)


def rows():
    """(name, file bytes, readers' page count or "encrypted", bytes the output must
    hold, bytes it must not)."""
    b = basic()
    out = []
    # Metadata in a cross-reference stream dictionary.
    out.append(("info in a cross-reference stream", xref_stream(b), 1, [], []))
    # Encryption declared where the chain does not lead.
    out.append(("encrypted, startxref mid-table", glued_encrypted(), "encrypted", [], []))
    # A damaged endstream, a sound chain: the stream ends before the next object.
    damaged = [catalog(b"/Metadata 7 0 R "), pages(),
               stream(4, CONTENT, end=b"\nendstrem\nendobj\n"), font(), page(), obj(6, INFO),
               stream(7, b"<x/>", b"/Type /Metadata /Subtype /XML ")]
    out.append(("damaged endstream, sound chain", table(damaged), 1, [], []))
    # No endstream at all: /Length as written.
    nostream = [catalog(), pages(), stream(4, CONTENT, end=b"\n"), font(), page(), obj(6, INFO)]
    out.append(("missing endstream, no chain", no_xref(nostream), 1, [], []))
    # The font, last before the table, without endobj.
    out.append(("font without endobj", table(b[:4] + [obj(6, INFO), font(end=b"\n")]), 1, [], []))
    # The catalog without endobj, its neighbour the information dictionary.
    out.append(("catalog without endobj",
                no_xref(b[1:] + [obj(1, b"<< /Type /Catalog /Pages 2 0 R >>", end=b"\n")],
                        b"/Info 6 0 R"), 1, [], []))
    # An empty stream written as stream, line end, endstream, without /Length.
    empty = [catalog(), pages(), obj(7, b"<< >>\nstream\nendstream"),
             page(contents=b"[7 0 R 4 0 R]"), font(),
             stream(4, CONTENT), obj(6, INFO)]
    out.append(("empty stream, no chain", no_xref(empty), 1, [], []))
    # A comment after the stream keyword, before compressed data.
    packed = zlib.compress(CONTENT)
    commented = [catalog(), pages(), page(),
                 stream(4, packed, b"/Filter /FlateDecode ", kw=b"stream % data follows\r\n"),
                 font(), obj(6, INFO)]
    out.append(("comment after stream", table(commented), 1, [], []))
    # Page-tree kids with another /Type, or a node listed twice.
    out.append(("kid typed /Template",
                table([catalog(), pages(b"3 0 R 7 0 R", 2)] + b[2:] +
                      [page(7, kind=b"/Type /Template")]), 2, [], []))
    out.append(("kid without /Type",
                table([catalog(), pages(b"3 0 R 7 0 R", 2)] + b[2:] + [page(7, kind=b"")]), 2, [],
                []))
    # A node listed twice is walked twice: its page is two pages, as the readers walk it.
    out.append(("node listed twice",
                table([catalog(), pages(b"7 0 R 7 0 R", 2)] + b[2:] +
                      [obj(7, b"<< /Type /Pages /Parent 2 0 R /Kids [3 0 R] /Count 1 >>")]), 2,
                [], []))
    # Object streams known only from the chain, or with the abbreviated filter name.
    members = [(3, page()[len(b"3 0 obj\n"):-len(b"\nendobj\n")]),
               (5, font()[len(b"5 0 obj\n"):-len(b"\nendobj\n")])]
    for name, stm in (("object stream typed wrong", objstm(8, members, b"/Type /XObject")),
                      ("object stream with /Fl", objstm(8, members, flt=b"/Filter /Fl"))):
        parts = [catalog(), pages(), stream(4, CONTENT), obj(6, INFO), stm]
        out.append((name, xref_stream(parts, compressed={3: (8, 0), 5: (8, 1)}), 1, [], []))
    # A decoy: a later definition the sound chain does not name.
    plain = table(b)
    cut = plain.rindex(b"xref\n0 ")
    decoy = plain[:cut] + obj(3, b"<< /Type /Page /Parent 2 0 R >>") + plain[cut:]
    decoy = decoy.replace(b"startxref\n%d" % cut, b"startxref\n%d" % (cut + len(decoy) - len(plain)))
    out.append(("decoy after the named definition", decoy, 1, [b"/Contents 4 0 R"], []))
    # An update deletes an object: it stays deleted.
    gone = update(table(b + [obj(7, b"(old note)")]), [], free=[7])
    out.append(("object deleted by an update", gone, 1, [], [b"(old note)"]))
    # An update reuses a number with a new generation.
    reused = update(table(b), [obj(5, b"<< /Type /Font /Subtype /Type1 /BaseFont /Courier >>", 1),
                               page(font=b"5 1 R")])
    out.append(("number reused with a new generation", reused, 1, [b"/Courier", b"5 1 R"], []))
    return out


def check(tool, workdir, name, data, want, must, must_not):
    """Problems with one row; [] when it holds."""
    src = os.path.join(workdir, "in.pdf")
    dst = os.path.join(workdir, "out.pdf")
    with open(src, "wb") as f:
        f.write(data)
    if os.path.exists(dst):
        os.remove(dst)
    code, out, err = run([tool, "info", "--json", src])
    if want == "encrypted":
        # Read as the readers read it, but never turned: how it is encrypted is not known.
        code, out, err = run([tool, "rotate", "--by", "90", src, "-o", dst])
        if code != 1 or "encrypted PDF" not in err:
            return ["not refused as encrypted: %s" % (out.decode() or err).strip()]
        return ["an output was written"] if os.path.exists(dst) else []
    if code != 0:
        return ["info failed: " + err.strip()]
    got = json.loads(out)["pages"]
    notes = [] if got == want else ["%d pages, readers see %d" % (got, want)]
    code, _, err = run([tool, "rotate", "--by", "90", src, "-o", dst])
    if code != 0:
        return notes + ["rotate failed: " + err.strip()]
    view = qpdf_view(src)
    notes += kept_notes(view, dst)
    if view is not None and view[1] is None:
        notes.append("qpdf reads no /Info from the input")
    if "Potato" not in (text(dst) or ""):
        notes.append("the page text is lost")
    with open(dst, "rb") as f:
        written = f.read()
    notes += ["output lacks %r" % m for m in must if m not in written]
    notes += ["output holds %r" % m for m in must_not if m in written]
    return notes


def main():
    if len(sys.argv) != 2:
        print("usage: real_repairs.py FOLVANE", file=sys.stderr)
        return 2
    for tool in ("qpdf", "pdftotext"):
        if subprocess.run(["sh", "-c", "command -v " + tool], stdout=subprocess.DEVNULL).returncode:
            print("%s not present; skipped" % tool)
            return 0
    failed = 0
    with tempfile.TemporaryDirectory(prefix="folvane-repairs-") as workdir:
        for name, data, want, must, must_not in rows():
            notes = check(sys.argv[1], workdir, name, data, want, must, must_not)
            print("%-5s %s" % ("fail" if notes else "ok", name))
            for n in notes:
                print("      " + n)
            failed += bool(notes)
    print("%d failed" % failed)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
