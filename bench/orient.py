#!/usr/bin/env python3
# bench/orient.py: the time and accuracy of "folvane info --orientation" on generated
# text pages, against rendering each page and running Tesseract's orientation detection.
"""Usage: orient.py FOLVANE [--pages N] [--sample K] [--seed S] [--work DIR]

Writes a document of N pages (most with a page of text drawn turned by a random
quarter, through the text matrix or the CTM, with or without a /Rotate, with an
upright footer and a label running any way; one in ten without text), asks folvane for every page's orientation and checks it against
the truth, then renders K of the pages at 300 dpi with pdftoppm and runs
"tesseract --psm 0" on each. Prints the per-page times, the speedup and the
accuracy. The render-then-OSD part is left out, and said so, when pdftoppm,
tesseract or its osd model is missing.
"""
import argparse
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

WORDS = ("the quick brown fox jumps over a lazy dog while five boxing wizards "
         "quickly judge pack my box with liquor jugs and sphinx of black quartz").split()
QUARTERS = ("1 0 0 1", "0 1 -1 0", "-1 0 0 -1", "0 -1 1 0")


def text_page(rng, q, by_cm):
    """Content of 40 lines of text reading at q quarter turns counterclockwise."""
    lines = []
    for i in range(40):
        words = " ".join(rng.choice(WORDS) for _ in range(10))
        lines.append("(%s) Tj 0 -15 Td" % words)
    body = " ".join(lines)
    # Placed so the block stays on the page whichever way it runs.
    origin = {0: (60, 720), 1: (560, 60), 2: (550, 70), 3: (60, 730)}[q]
    # What real pages hold besides their body: a footer upright on the sheet and
    # a label running another way.
    noise = ("BT /F1 8 Tf 1 0 0 1 280 20 Tm (page %d of the report) Tj ET "
             "BT /F1 8 Tf %s 300 300 Tm (figure axis label) Tj ET" %
             (rng.randrange(1000), QUARTERS[rng.randrange(4)]))
    if by_cm:
        return ("q %s %d %d cm BT /F1 11 Tf 1 0 0 1 0 0 Tm %s ET Q %s" %
                (QUARTERS[q], origin[0], origin[1], body, noise))
    return "BT /F1 11 Tf %s %d %d Tm %s ET %s" % (QUARTERS[q], origin[0], origin[1], body, noise)


def build(n, rng):
    """The PDF bytes and, per page, the expected turn (None: no text)."""
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None,
            "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"]
    kids, truth = [], []
    for i in range(n):
        if i % 10 == 9:
            content, expected, rotate = "0.5 g 50 50 500 700 re f", None, 0
        else:
            q = rng.randrange(4)
            rotate = rng.choice((0, 0, 90, 180, 270))
            content = text_page(rng, q, rng.random() < 0.5)
            expected = (q * 90 - rotate) % 360
        data = content.encode()
        objs.append("<< /Length %d >>\nstream\n%s\nendstream" % (len(data), content))
        c = len(objs)
        objs.append("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Rotate %d "
                    "/Contents %d 0 R /Resources << /Font << /F1 3 0 R >> >> >>" % (rotate, c))
        kids.append(len(objs))
        truth.append(expected)
    objs[1] = "<< /Type /Pages /Count %d /Kids [%s] >>" % (n, " ".join("%d 0 R" % k for k in kids))
    out = bytearray(b"%PDF-1.7\n")
    offsets = []
    for i, body in enumerate(objs):
        offsets.append(len(out))
        out += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body.encode())
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objs) + 1)
    for o in offsets:
        out += b"%010d 00000 n \n" % o
    out += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objs) + 1, xref)
    return bytes(out), truth


def osd_available():
    if not shutil.which("pdftoppm") or not shutil.which("tesseract"):
        return False
    r = subprocess.run(["tesseract", "--list-langs"], capture_output=True, text=True)
    return "osd" in (r.stdout + r.stderr).split()


def osd_turn(pdf, page, work):
    """The clockwise turn tesseract --psm 0 says page needs, and the seconds it took."""
    t0 = time.perf_counter()
    stem = os.path.join(work, "p")
    subprocess.run(["pdftoppm", "-r", "300", "-gray", "-png", "-singlefile", "-f", str(page),
                    "-l", str(page), pdf, stem], check=True, capture_output=True)
    r = subprocess.run(["tesseract", stem + ".png", "-", "--psm", "0"], capture_output=True,
                       text=True)
    secs = time.perf_counter() - t0
    for line in (r.stdout + r.stderr).splitlines():
        if line.startswith("Rotate:"):
            return int(line.split()[1]), secs
    return None, secs


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("folvane")
    ap.add_argument("--pages", type=int, default=2000)
    ap.add_argument("--sample", type=int, default=6)
    ap.add_argument("--seed", type=int, default=25)
    ap.add_argument("--work")
    a = ap.parse_args()
    rng = random.Random(a.seed)
    work = a.work or tempfile.mkdtemp(prefix="folvane-orient-")
    pdf = os.path.join(work, "pages.pdf")
    data, truth = build(a.pages, rng)
    with open(pdf, "wb") as f:
        f.write(data)

    t0 = time.perf_counter()
    r = subprocess.run([a.folvane, "info", "--orientation", "--json", pdf], capture_output=True,
                       text=True, check=True)
    folvane_secs = time.perf_counter() - t0
    got = json.loads(r.stdout)["orientation"]
    text_pages = [i for i, t in enumerate(truth) if t is not None]
    blank = [i for i, t in enumerate(truth) if t is None]
    right = sum(1 for i in text_pages if got[i]["turn"] == truth[i])
    # A wrong turn: a page that --auto would turn (confident, not 0) to another wrong side.
    wrong = sum(1 for i in text_pages if got[i]["turn"] not in (None, truth[i]) and
                got[i]["confidence"] >= 0.75)
    blank_left = sum(1 for i in blank if got[i]["turn"] is None)
    per_page = folvane_secs / a.pages
    print("pages: %d (%d with text, %d without)" % (a.pages, len(text_pages), len(blank)))
    print("| method | per page | text pages right | pages without text left alone | wrong turns |")
    print("|---|---|---|---|---|")
    print("| folvane info --orientation | %.3f ms | %d/%d (%.2f%%) | %d/%d | %d (%.2f%%) |" %
          (per_page * 1e3, right, len(text_pages), 100.0 * right / len(text_pages), blank_left,
           len(blank), wrong, 100.0 * wrong / a.pages))
    ok = (right >= 0.99 * len(text_pages) and blank_left == len(blank) and
          wrong <= 0.005 * a.pages)
    if not osd_available():
        print("(pdftoppm, tesseract or its osd model is missing: no render-then-OSD timing)")
        return 0 if ok else 1
    sample = text_pages[:a.sample]
    secs, osd_right = 0.0, 0
    for i in sample:
        turn, s = osd_turn(pdf, i + 1, work)
        secs += s
        osd_right += turn == truth[i]
    osd_per_page = secs / len(sample)
    print("| pdftoppm -r 300 + tesseract --psm 0 | %.0f ms | %d/%d | | |" %
          (osd_per_page * 1e3, osd_right, len(sample)))
    print("speedup per page: %.0fx" % (osd_per_page / per_page))
    return 0 if ok and osd_per_page / per_page >= 50 else 1


if __name__ == "__main__":
    sys.exit(main())
