#!/usr/bin/env python3
# Turned corpus files drawn as a qpdf-turned copy draws: every page folvane turns, in the
# full and the incremental form, renders as the same page turned by qpdf renders.
"""Renders folvane's and qpdf's turned copies of each corpus file and compares them.

For every file of MANIFEST.tsv that is not encrypted and on whose pages the
readers agree, `folvane rotate --by 90` (and `--incremental`, where the file's
cross-reference data allows it) and `qpdf --rotate=+90` each write a copy; the
first pages of each copy are rendered by pdftoppm at a low resolution, and the
pictures must be identical. The incremental copy keeps every byte of the input,
so it is compared only where poppler reads the input without rebuilding its
cross-reference data (a rebuilt reading finds objects an update deleted, which
qpdf's rewrite no longer holds). A file folvane refuses must be one without
pages, or one the corpus check explains. Skips without the corpus, qpdf or
pdftoppm. Exit status 0 when every file holds.
"""

import argparse
import concurrent.futures
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from corpus_conformance import EXPLAINED, read_manifest  # noqa: E402

# Pages drawn of each copy, and at what resolution: enough to see a page's turn,
# its content and its size, cheap enough for the whole corpus.
PAGES = 3
DPI = 10


def run(cmd, timeout=120):
    try:
        return subprocess.run(cmd, capture_output=True, timeout=timeout)
    except subprocess.TimeoutExpired:
        return None


def pictures(pdf, work, tag, rebuilt=None):
    """Digests of the first pages of pdf as pdftoppm draws them, or None; rebuilt[0]
    tells whether poppler rebuilt the file's cross-reference data to draw them."""
    p = run(["pdftoppm", "-r", str(DPI), "-l", str(PAGES), "-gray", pdf,
             os.path.join(work, tag)])
    if p is None or p.returncode != 0:
        return None
    if rebuilt is not None:
        rebuilt.append(b"reconstruct" in p.stderr)
    names = sorted(f for f in os.listdir(work) if f.startswith(tag + "-"))
    return [hashlib.sha1(open(os.path.join(work, f), "rb").read()).hexdigest() for f in names]


def check_file(tool, corpus, row, workdir):
    """(status, message): pass, skip or fail."""
    src = os.path.join(corpus, row["file"])
    with tempfile.TemporaryDirectory(dir=workdir) as w:
        theirs = os.path.join(w, "qpdf.pdf")
        q = run(["qpdf", "--rotate=+90", src, theirs])
        if q is None or q.returncode not in (0, 3):
            return "skip", "qpdf does not turn it"
        want = pictures(theirs, w, "qpdf")
        if want is None:
            return "skip", "pdftoppm does not draw qpdf's copy"
        rebuilt = []
        pictures(src, w, "input", rebuilt)
        forms = [[]] if rebuilt and rebuilt[0] else [[], ["--incremental"]]
        for form in forms:
            ours = os.path.join(w, "folvane%s.pdf" % ("-inc" if form else ""))
            p = run([tool, "rotate", "--by", "90", "-q"] + form + ["-o", ours, src])
            if p is None:
                return "fail", "folvane %s timed out" % " ".join(form)
            if p.returncode != 0:
                err = p.stderr.decode("utf-8", "replace").strip()
                if form and "rotate without --incremental" in err:
                    continue
                if row["pages"] == "0":
                    return "pass", ""
                if row["file"] in EXPLAINED:
                    return "pass", ""
                return "fail", "folvane %s failed: %s" % (" ".join(form), err)
            got = pictures(ours, w, "folvane%s" % ("-inc" if form else ""))
            if got != want:
                return "fail", "%s copy draws unlike qpdf's (%s of %d pages differ)" % (
                    "incremental" if form else "full",
                    "all" if got is None else sum(a != b for a, b in zip(got, want)) +
                    abs(len(got) - len(want)), len(want))
    return "pass", ""


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the folvane executable")
    ap.add_argument("--corpus", required=True, help="the corpus directory")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.corpus, "MANIFEST.tsv")):
        print("corpus not present; skipped")
        return 0
    if not (shutil.which("qpdf") and shutil.which("pdftoppm")):
        print("qpdf or pdftoppm absent; skipped")
        return 0
    rows = [r for r in read_manifest(args.corpus)
            if r.get("encrypted") == "no" and r.get("agree") == "yes"]
    results = {}
    with tempfile.TemporaryDirectory(prefix="folvane-render-") as workdir:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {pool.submit(check_file, args.tool, args.corpus, r, workdir): r["file"]
                       for r in rows}
            for fut in concurrent.futures.as_completed(futures):
                results[futures[fut]] = fut.result()
    counts = {"pass": 0, "skip": 0, "fail": 0}
    for name in sorted(results):
        status, message = results[name]
        counts[status] += 1
        if status != "pass":
            print("%-5s %s: %s" % (status, name, message))
    print("render: %d files, %d passed, %d skipped, %d failed" %
          (len(results), counts["pass"], counts["skip"], counts["fail"]))
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
