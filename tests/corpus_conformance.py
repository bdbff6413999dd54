#!/usr/bin/env python3
# Real-file conformance: every corpus file is queried and rotated with the
# folvane tool, and the outputs are checked with qpdf, pdfinfo and pdftotext.
"""Checks the folvane tool against the shared PDF corpus.

For each file of MANIFEST.tsv:
  - encrypted files must be refused with the encryption message, leaving no output;
  - the others must answer every page's rotation as the manifest says (where
    its readers agree), and rotating all pages by 90, page 1 by 180 and the odd
    pages by 270 must each give a file that qpdf --check accepts without errors,
    whose page rotations pdfinfo reports as expected, and whose words (pdftotext,
    as a sorted list) equal the input's.
Files that folvane deliberately reads differently are listed in EXPLAINED with
the reason; they are reported, not failed. Exit status 0 when nothing else fails.
"""

import argparse
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

# file -> why folvane's answer differs from the manifest or its checks are skipped.
EXPLAINED = {}

TIMEOUT = 60


def run(cmd, timeout=TIMEOUT):
    """Runs cmd; returns (exit code, stdout bytes, stderr text); code None on timeout."""
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        return p.returncode, p.stdout, p.stderr.decode("utf-8", "replace")
    except subprocess.TimeoutExpired:
        return None, b"", "timeout"


def expand_rotations(text):
    """Expands run-length coded rotations like '0*4,90' into a list of ints."""
    if text in ("none", "-", ""):
        return []
    out = []
    for item in text.split(","):
        value, _, count = item.partition("*")
        out.extend([int(value)] * (int(count) if count else 1))
    return out


def read_manifest(corpus):
    with open(os.path.join(corpus, "MANIFEST.tsv"), encoding="utf-8") as f:
        header = f.readline().rstrip("\n").split("\t")
        for line in f:
            row = dict(zip(header, line.rstrip("\n").split("\t")))
            yield row


def pdfinfo_rotations(path, pages):
    code, out, _ = run(["pdfinfo", "-f", "1", "-l", str(pages), path])
    if code is None:
        return None
    rots = []
    for line in out.decode("latin-1").splitlines():
        parts = line.split()
        if len(parts) >= 4 and parts[0] == "Page" and parts[2] == "rot:":
            rots.append(int(parts[3]))
    return rots


def words(path):
    code, out, _ = run(["pdftotext", "-q", "-raw", path, "-"])
    if code is None:
        return None
    return sorted(out.decode("utf-8", "replace").split())


def qpdf_errors(path):
    """qpdf --check: None when accepted (warnings allowed), else its complaint."""
    code, out, err = run(["qpdf", "--check", path])
    if code is None:
        return "qpdf timed out"
    if code == 2:
        return (out.decode("utf-8", "replace") + err).strip().splitlines()[-1:]
    return None


def check_file(tool, corpus, row, workdir):
    """Returns (status, notes) for one corpus file: status is pass, fail or explained."""
    name = row["file"]
    src = os.path.join(corpus, name)
    notes = []
    code, out, err = run([tool, "info", "--json", src])
    if row["encrypted"] == "yes":
        want = "folvane: encrypted PDFs are not supported: " + src
        if code != 1 or err.strip() != want:
            notes.append("encrypted file not refused as expected: %r" % err.strip())
        dst = os.path.join(workdir, name + ".refused.pdf")
        run([tool, "rotate", "--by", "90", src, "-o", dst])
        if os.path.exists(dst):
            notes.append("an output was written for an encrypted file")
        return ("fail" if notes else "pass"), notes
    if code is None:
        return "fail", ["folvane info timed out"]
    if code != 0:
        if row["pages"] == "-":
            return "pass", ["refused as unreadable: " + err.strip()]
        if name in EXPLAINED:
            return "explained", [EXPLAINED[name], err.strip()]
        return "fail", ["folvane info failed: " + err.strip()]

    info = json.loads(out)
    got = info["rotation"]
    expect = got
    if row["agree"] == "yes":
        want = expand_rotations(row["rotations"])
        if got != want:
            if name in EXPLAINED:
                return "explained", [EXPLAINED[name]]
            notes.append("rotations %s, manifest %s" % (got[:12], want[:12]))
    n = len(got)
    base_words = words(src)

    variants = [("all", ["--by", "90"], lambda i: True, 90),
                ("one", ["--by", "180", "--pages", "1"], lambda i: i == 0, 180),
                ("odd", ["--by", "270", "--pages", "odd"], lambda i: i % 2 == 0, 270)]
    for label, args, chosen, amount in variants:
        dst = os.path.join(workdir, "%s.%s.pdf" % (name, label))
        code, _, err = run([tool, "rotate"] + args + [src, "-o", dst])
        if code != 0:
            notes.append("%s: rotate failed: %s" % (label, err.strip()))
            continue
        complaint = qpdf_errors(dst)
        if complaint:
            notes.append("%s: qpdf --check: %s" % (label, complaint))
        want = [(r + amount) % 360 if chosen(i) else r for i, r in enumerate(expect)]
        rots = pdfinfo_rotations(dst, n)
        if rots is not None and rots != want and row["agree"] == "yes":
            notes.append("%s: pdfinfo rotations %s, expected %s" % (label, rots[:12], want[:12]))
        if base_words is not None:
            out_words = words(dst)
            if out_words is not None and out_words != base_words:
                notes.append("%s: words differ (%d vs %d)" % (label, len(out_words), len(base_words)))
        os.remove(dst)
    if notes and name in EXPLAINED:
        return "explained", [EXPLAINED[name]] + notes
    return ("fail" if notes else "pass"), notes


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tool", required=True, help="the folvane executable")
    ap.add_argument("--corpus", required=True, help="the corpus directory")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--only", help="check only this file")
    args = ap.parse_args()
    if not os.path.exists(os.path.join(args.corpus, "MANIFEST.tsv")):
        print("corpus not present; skipped")
        return 0
    rows = [r for r in read_manifest(args.corpus) if not args.only or r["file"] == args.only]
    results = {}
    with tempfile.TemporaryDirectory(prefix="folvane-corpus-") as workdir:
        with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
            futures = {pool.submit(check_file, args.tool, args.corpus, r, workdir): r["file"]
                       for r in rows}
            for fut in concurrent.futures.as_completed(futures):
                results[futures[fut]] = fut.result()
    counts = {"pass": 0, "fail": 0, "explained": 0}
    for name in sorted(results):
        status, notes = results[name]
        counts[status] += 1
        if status != "pass" or notes:
            print("%-10s %s" % (status, name))
            for note in notes:
                print("           " + note)
    print("corpus: %d files, %d passed, %d explained, %d failed" %
          (len(results), counts["pass"], counts["explained"], counts["fail"]))
    print("%d passed, %d failed" % (counts["pass"] + counts["explained"], counts["fail"]))
    return 1 if counts["fail"] else 0


if __name__ == "__main__":
    sys.exit(main())
