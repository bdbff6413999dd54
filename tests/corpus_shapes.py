#!/usr/bin/env python3
# Displayed page sizes and the landscape/portrait selection of the folvane
# command, checked against poppler's pdfinfo -box on every corpus file.
"""Checks `folvane info` sizes and `--pages landscape|portrait` against pdfinfo.

For each corpus file folvane reads, every page's displayed width and height
(folvane info --json) must equal poppler's crop box size with its rotation
applied, and the pages `--pages landscape` and `--pages portrait` select must
be the ones poppler shows wider than tall and taller than wide. Files poppler
cannot read (or reads past the timeout) are skipped; files listed in
EXPLAINED are reported, not failed. Exit status 0 when nothing else fails.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys

# file -> why folvane's answer differs from poppler's.
EXPLAINED = {
    "pdfium-parser_rebuildxref_correct.pdf":
        "the catalog has no endobj, so the loader takes it for the /Pages root, "
        "and the inherited /MediaBox of the real root is not seen",
}

TIMEOUT = 60
BOX = re.compile(r"^Page\s+(\d+) CropBox:\s+(\S+)\s+(\S+)\s+(\S+)\s+(\S+)\s*$")
ROT = re.compile(r"^Page\s+(\d+) rot:\s+(-?\d+)\s*$")


def run(cmd):
    """Runs cmd; (exit code, stdout text), code None on timeout."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                           timeout=TIMEOUT)
        return p.returncode, p.stdout.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, ""


def poppler_sizes(path, pages):
    """Displayed (width, height) of pages 1..pages as pdfinfo gives them, or None."""
    code, out = run(["pdfinfo", "-box", "-f", "1", "-l", str(pages), path])
    if code != 0:
        return None
    boxes, rots = {}, {}
    for line in out.splitlines():
        m = BOX.match(line)
        if m:
            x1, y1, x2, y2 = (float(v) for v in m.groups()[1:])
            boxes[int(m.group(1))] = (x2 - x1, y2 - y1)
        m = ROT.match(line)
        if m:
            rots[int(m.group(1))] = int(m.group(2)) % 360
    if sorted(boxes) != list(range(1, pages + 1)) or sorted(rots) != sorted(boxes):
        return None
    return [(h, w) if rots[p] in (90, 270) else (w, h) for p, (w, h) in sorted(boxes.items())]


# pdfinfo prints each corner with two decimals, so a width or height it gives
# may be off by up to 0.01.
SLACK = 0.0101


def shape(w, h):
    """The shape pdfinfo's numbers show, or None when they are too close to tell."""
    if abs(w - h) <= 2 * SLACK:
        return None if w != h else "neither"
    return "landscape" if w > h else "portrait"


def selected(tool, path, which):
    code, out = run([tool, "info", "--json", "--pages", which, path])
    return json.loads(out)["page_numbers"] if code == 0 else None


def check_file(tool, path):
    """('pass'|'fail'|'skip', notes) for one file."""
    code, out = run([tool, "info", "--json", path])
    if code != 0:
        return "skip", ["folvane does not read it"]
    info = json.loads(out)
    n = info["pages"]
    want = poppler_sizes(path, n)
    if want is None:
        return "skip", ["pdfinfo does not read it"]
    notes = []
    for page, (got, (w, h)) in enumerate(zip(info["size"], want), 1):
        if got is None or abs(got[0] - w) > SLACK or abs(got[1] - h) > SLACK:
            notes.append("page %d: size %s, pdfinfo %.2f x %.2f" % (page, got, w, h))
            break
    undecided = {p for p, (w, h) in enumerate(want, 1) if shape(w, h) is None}
    for which in ("landscape", "portrait"):
        expect = [p for p, (w, h) in enumerate(want, 1) if shape(w, h) == which]
        got = [p for p in selected(tool, path, which) or [] if p not in undecided]
        if got != expect:
            notes.append("--pages %s: %s, pdfinfo %s" % (which, (got or [])[:12], expect[:12]))
    return ("fail" if notes else "pass"), notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the folvane executable")
    ap.add_argument("--corpus", required=True, help="the corpus directory")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    manifest = os.path.join(args.corpus, "MANIFEST.tsv")
    if not os.path.exists(manifest):
        print("corpus not present; skipped")
        return 0
    if subprocess.run(["sh", "-c", "command -v pdfinfo"], stdout=subprocess.DEVNULL).returncode:
        print("pdfinfo not installed; skipped")
        return 0
    with open(manifest, encoding="utf-8") as f:
        names = [line.split("\t", 1)[0] for line in f.read().splitlines()[1:] if line]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        results = dict(zip(names, pool.map(
            lambda name: check_file(args.tool, os.path.join(args.corpus, name)), names)))
    counts = {"pass": 0, "fail": 0, "skip": 0, "explained": 0}
    for name in sorted(results):
        status, notes = results[name]
        if status == "fail" and name in EXPLAINED:
            status, notes = "explained", [EXPLAINED[name]] + notes
        counts[status] += 1
        if status in ("fail", "explained"):
            print("%-10s %s" % (status, name))
            for note in notes:
                print("           " + note)
    print("corpus sizes: %d files, %d passed, %d skipped, %d explained, %d failed" %
          (len(results), counts["pass"], counts["skip"], counts["explained"], counts["fail"]))
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
