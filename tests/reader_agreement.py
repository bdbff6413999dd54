#!/usr/bin/env python3
# Page dictionaries with more PDF syntax than keys and integers, read by folvane, qpdf and
# poppler alike: the same rotation, old + 90 after a turn, no new warning, nothing else changed.
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

PAGE_HEAD = "/Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"


def pdf(objects, trailer_extra=""):
    """A classic file of objects 1..n with a cross-reference table."""
    out = b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n"
    offsets = []
    for i, body in enumerate(objects):
        offsets.append(len(out))
        out += b"%d 0 obj\n" % (i + 1) + body.encode("latin-1") + b"\nendobj\n"
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
    for off in offsets:
        out += b"%010d 00000 n \n" % off
    out += b"trailer\n<< /Size %d /Root 1 0 R%s >>\nstartxref\n%d\n%%%%EOF\n" % (
        len(objects) + 1, trailer_extra.encode(), xref)
    return out


def one_page(page_dict, node="<< /Type /Pages /Kids [3 0 R] /Count 1 >>"):
    return pdf(["<< /Type /Catalog /Pages 2 0 R >>", node, page_dict])


def stale_object_update():
    """An appended update redefines page 3 while an unrelated stream holds text shaped
    like an object header."""
    text = "BT (7 0 obj << /X 1 >> endobj) Tj ET"
    base = pdf(["<< /Type /Catalog /Pages 2 0 R >>",
                "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
                "<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text),
                "<< %s /Contents 3 0 R >>" % PAGE_HEAD,
                "<< /Producer (original) >>"], " /Info 5 0 R")
    prev = int(re.findall(rb"startxref\n(\d+)", base)[-1])
    off = len(base)
    update = (b"4 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 400] "
              b"/Contents 3 0 R /Rotate 90 >>\nendobj\n")
    xref = off + len(update)
    update += b"xref\n0 1\n0000000000 65535 f \n4 1\n%010d 00000 n \n" % off
    update += b"trailer\n<< /Size 6 /Root 1 0 R /Info 5 0 R /Prev %d >>\nstartxref\n%d\n%%%%EOF\n" % (
        prev, xref)
    return base + update


CASES = {
    "string holding /Rotate": one_page("<< %s /T (see /Rotate 180 here) /Rotate 90 >>" % PAGE_HEAD),
    "nested dictionary": one_page(
        "<< %s /PieceInfo << /A << /Rotate 180 >> >> /Rotate 90 >>" % PAGE_HEAD),
    "annotation": one_page(
        "<< %s /Annots [<< /Type /Annot /Subtype /Text /Rect [0 0 10 10] /Rotate 180 >>] "
        "/Rotate 90 >>" % PAGE_HEAD),
    "hex string touching the close": one_page("<< %s /Rotate 90 /Foo <abcd>>>" % PAGE_HEAD),
    "comment holding >>": one_page("<< %s\n%% note >> here\n/Rotate 90 >>" % PAGE_HEAD),
    "comment holding (": one_page("<< %s\n%% note ( here\n/Rotate 90 >>" % PAGE_HEAD),
    "comment inside the entry": one_page("<< %s /Rotate %% c\n90 >>" % PAGE_HEAD),
    "comment inside /Type": one_page(
        "<< /Type %%c\n/Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"),
    "escaped name": one_page("<< %s /Rot#61te 90 >>" % PAGE_HEAD),
    "name value": one_page("<< %s /Rotate /None >>" % PAGE_HEAD),
    "null value": one_page("<< %s /Rotate null >>" % PAGE_HEAD),
    "two /Rotate entries": one_page("<< %s /Rotate 180 /Rotate 90 >>" % PAGE_HEAD),
    "page without /Type": one_page("<< /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate 90 >>"),
    "node without /Type": one_page("<< %s /Rotate 270 >>" % PAGE_HEAD,
                                   node="<< /Kids [3 0 R] /Count 1 >>"),
    "stale object after an update": stale_object_update(),
}


def run(cmd):
    return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          errors="replace")


def warnings(path):
    """qpdf --check's warnings, without the file name and offsets."""
    r = run(["qpdf", "--check", path])
    if r.returncode not in (0, 3):
        return None
    name = re.escape(os.path.basename(path))
    out = set()
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("WARNING"):
            line = re.sub(r"\S*" + name, "FILE", line)
            out.add(re.sub(r" at offset \d+", "", line))
    return out


def poppler_rotations(path):
    r = run(["pdfinfo", "-l", "9999", path])
    return [int(m) for m in re.findall(r"^Page\s+\d+\s+rot:\s+(-?\d+)", r.stdout, re.M)]


def qpdf_objects(path):
    r = run(["qpdf", "--json=2", "--json-key=qpdf", "--json-key=pages", path])
    data = json.loads(r.stdout)
    objs = {k[4:]: v.get("value", v) for k, v in data["qpdf"][1].items() if k.startswith("obj:")}
    pages = [p["object"] for p in data["pages"]]
    return objs, pages


def check(name, data, tool, work, pikepdf):
    src = os.path.join(work, "in.pdf")
    out = os.path.join(work, "out.pdf")
    with open(src, "wb") as f:
        f.write(data)
    errors = []
    before = poppler_rotations(src)
    info = run([tool, "info", "--json", src])
    if info.returncode != 0:
        return ["info failed: " + info.stderr.strip()]
    ours = json.loads(info.stdout)["rotation"]
    if ours != before:
        errors.append("rotation %s, poppler reads %s" % (ours, before))
    r = run([tool, "rotate", "--by", "90", src, "-o", out])
    if r.returncode != 0:
        return errors + ["rotate failed: " + r.stderr.strip()]
    w_in, w_out = warnings(src), warnings(out)
    if w_out is None:
        errors.append("qpdf --check fails on the output")
    elif w_out - (w_in or set()):
        errors.append("new qpdf warnings: %s" % sorted(w_out - (w_in or set())))
    after = poppler_rotations(out)
    if after != [(r + 90) % 360 for r in before]:
        errors.append("after the turn poppler reads %s, want %s" % (after, before))
    objs_in, pages = qpdf_objects(src)
    objs_out, pages_out = qpdf_objects(out)
    if pages_out != pages:
        errors.append("pages %s became %s" % (pages, pages_out))
    for ref, value in objs_in.items():
        got = objs_out.get(ref)
        # Object streams and cross-reference streams are unpacked into plain objects.
        kind = value.get("stream", {}).get("dict", {}).get("/Type") if isinstance(value, dict) else None
        if kind in ("/ObjStm", "/XRef"):
            continue
        if ref in pages and isinstance(value, dict) and isinstance(got, dict):
            value = {k: v for k, v in value.items() if k != "/Rotate"}
            rot = got.get("/Rotate")
            got = {k: v for k, v in got.items() if k != "/Rotate"}
            want = (before[pages.index(ref)] + 90) % 360
            if rot != want:
                errors.append("%s has /Rotate %s, want %s" % (ref, rot, want))
        if got != value:
            errors.append("%s changed: %s -> %s" % (ref, value, got))
    if pikepdf:
        with pikepdf.open(src) as a, pikepdf.open(out) as b:
            for pa, pb in zip(a.pages, b.pages):
                da = {k: repr(v) for k, v in pa.obj.items() if k != "/Rotate"}
                db = {k: repr(v) for k, v in pb.obj.items() if k != "/Rotate"}
                if da != db:
                    errors.append("pikepdf sees the page dictionary change: %s -> %s" % (da, db))
    return errors


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("tool")
    args = ap.parse_args()
    for exe in ("qpdf", "pdfinfo"):
        if not shutil.which(exe):
            print("skipped: %s is not installed" % exe)
            return 0
    try:
        import pikepdf
    except ImportError:
        pikepdf = None
    failed = 0
    with tempfile.TemporaryDirectory() as work:
        cases = dict(CASES)
        # The same pages with their dictionaries packed into an object stream by qpdf.
        for name in ("string holding /Rotate", "nested dictionary", "escaped name"):
            src = os.path.join(work, "pack-in.pdf")
            packed = os.path.join(work, "pack-out.pdf")
            with open(src, "wb") as f:
                f.write(CASES[name])
            if run(["qpdf", "--object-streams=generate", src, packed]).returncode == 0:
                with open(packed, "rb") as f:
                    cases[name + ", in an object stream"] = f.read()
        for name, data in cases.items():
            errors = check(name, data, args.tool, work, pikepdf)
            print("%-48s %s" % (name, "ok" if not errors else "FAILED"))
            for e in errors:
                print("    " + e)
            failed += bool(errors)
    print("%d of %d cases failed%s" % (failed, len(cases), "" if pikepdf else " (pikepdf absent)"))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
