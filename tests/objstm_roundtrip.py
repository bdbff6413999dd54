#!/usr/bin/env python3
# Files whose page tree lives only in compressed object streams, as qpdf
# writes them: folvane must answer and rotate them into plain PDF 1.4 files.
"""Rotates qpdf-generated object-stream files with the folvane tool and checks
the output with qpdf --check, pdfinfo and pdftotext."""

import os
import shutil
import subprocess
import sys
import tempfile


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)


def make_pdf(pages):
    """A classic PDF whose pages carry text and a mix of own and inherited /Rotate."""
    objs = [b"<< /Type /Catalog /Pages 2 0 R >>", None, b"<< /Type /Pages /Kids [%s] /Count %d /Rotate 90 >>"]
    kids, page_nums = [], []
    for i in range(pages):
        page, content = len(objs) + 1, len(objs) + 2
        page_nums.append(page)
        rot = b"" if i % 3 == 0 else b" /Rotate %d" % (i % 4 * 90)
        objs.append(b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 300 300] /Contents %d 0 R "
                    b"/Resources << /Font << /F1 1000 0 R >> >>%s >>" % (content, rot))
        text = b"BT /F1 12 Tf 20 150 Td (page%d word%d) Tj ET" % (i + 1, i * 7)
        objs.append(b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text))
    objs[1] = b"<< /Type /Pages /Kids [3 0 R] /Count %d >>" % pages
    objs[2] = objs[2] % (b" ".join(b"%d 0 R" % n for n in page_nums), pages)
    out = b"%PDF-1.7\n"
    offsets = {}
    for n, body in enumerate(objs, 1):
        offsets[n] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (n, body)
    offsets[1000] = len(out)
    out += b"1000 0 obj\n<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>\nendobj\n"
    xref = len(out)
    out += b"xref\n0 1\n0000000000 65535 f \n"
    for n in sorted(offsets):
        out += b"%d 1\n%010d 00000 n \n" % (n, offsets[n])
    out += b"trailer\n<< /Size 1001 /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % xref
    return out


def rotations(tool, path):
    p = run([tool, "info", path])
    if p.returncode != 0:
        raise AssertionError("folvane info %s: %s" % (path, p.stderr.decode()))
    rows = p.stdout.decode().splitlines()[2:]
    return [int(r.split()[1]) for r in rows]


def words(path):
    return sorted(run(["pdftotext", "-q", "-raw", path, "-"]).stdout.decode().split())


def main():
    tool = sys.argv[1]
    for prog in ("qpdf", "pdfinfo", "pdftotext"):
        if not shutil.which(prog):
            print("%s not installed; skipped" % prog)
            return 0
    failures = 0
    with tempfile.TemporaryDirectory(prefix="folvane-objstm-") as tmp:
        plain = os.path.join(tmp, "plain.pdf")
        with open(plain, "wb") as f:
            f.write(make_pdf(40))
        packed = os.path.join(tmp, "packed.pdf")
        p = run(["qpdf", "--object-streams=generate", "--compress-streams=y", plain, packed])
        assert p.returncode in (0, 3), p.stderr.decode()
        with open(packed, "rb") as f:
            packed_data = f.read()
        assert b"/ObjStm" in packed_data, "qpdf wrote no object stream"
        header = packed_data.split(b"\n", 1)[0] + b"\n"
        want = rotations(tool, plain)
        checks = [("answers", rotations(tool, packed) == want)]
        out = os.path.join(tmp, "out.pdf")
        p = run([tool, "rotate", "--by", "90", packed, "-o", out])
        checks.append(("rotates", p.returncode == 0))
        if p.returncode == 0:
            with open(out, "rb") as f:
                data = f.read()
            # The input's version (qpdf states 1.5 or later for object streams).
            checks.append(("input's version, no object streams",
                           data.startswith(header) and header > b"%PDF-1.4"
                           and b"/ObjStm" not in data))
            checks.append(("qpdf --check", run(["qpdf", "--check", out]).returncode == 0))
            info = run(["pdfinfo", "-f", "1", "-l", str(len(want)), out]).stdout.decode()
            got = [int(l.split()[3]) for l in info.splitlines() if " rot:" in l]
            checks.append(("pdfinfo rotations", got == [(r + 90) % 360 for r in want]))
            checks.append(("folvane rotations", rotations(tool, out) == [(r + 90) % 360 for r in want]))
            checks.append(("words", words(out) == words(plain)))
        for name, ok in checks:
            print("%-32s %s" % (name, "ok" if ok else "FAILED"))
            failures += 0 if ok else 1
    print("%d passed, %d failed" % (len(checks) - failures, failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
