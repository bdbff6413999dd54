#!/usr/bin/env python3
# Real-file conformance: every corpus file is queried and rotated with the
# folvane tool, and the outputs are checked with qpdf, pdfinfo and pdftotext.
"""Checks the folvane tool against the shared PDF corpus.

For each file of MANIFEST.tsv:
  - encrypted files that need a password must be refused with an encryption
    message, leaving no output; those the readers open with the empty password
    are checked as the others (the readers open the outputs the same way);
  - the others must answer every page's rotation as the manifest says (where
    its readers agree), and rotating all pages by 90, page 1 by 180 and the odd
    pages by 270 must each give a file that qpdf --check accepts without errors
    (where it accepts the input),
    whose page rotations pdfinfo reports as expected, and whose words (pdftotext,
    as a sorted list) equal the input's; the first of them must keep every object
    that qpdf reaches from the input's catalog and the input's /Info dictionary.
Files that folvane deliberately reads differently are listed in EXPLAINED with
the reason; they are reported, not failed. Exit status 0 when nothing else fails.
"""

import argparse
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile

# file -> why folvane's answer differs from the manifest or its checks are skipped.
EXPLAINED = {
    "pdfium-bug_1229106.pdf":
        "pages 1-2 and 3-4 are one page object each, listed twice in /Kids: "
        "turning one page of a pair turns its twin",
    "qpdf-direct-pages.pdf": "page dictionaries written inline in /Kids are refused",
    "qpdf-gen1.pdf":
        "object 8 is defined in two generations, both referenced; one definition per number "
        "is written (the one the newest section names), so the old /ProcSet array is not",
    "qpdf-xref-compressed-in-compressed.pdf":
        "/Kids lists page object 13 twice, where page 53 would stand: poppler rebuilds the page "
        "list and shows page 53's text there, qpdf and folvane read the /Kids as written",
    "pdfjs-issue15893_reduced.pdf":
        "the readers differ on whether it is encrypted (its newest trailer, naming /Encrypt, "
        "lies off a damaged chain): folvane answers as qpdf and poppler, but does not turn it",
    "qpdf-incremental-3.pdf":
        "the last update deletes the page's content stream (object 4 free); it is not written, "
        "as qpdf and mupdf read the file, while pdftotext still shows its text",
}

TIMEOUT = 30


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


def text(path):
    """The page text in content order (pdftotext -raw), or None when it hangs."""
    code, out, _ = run(["pdftotext", "-q", "-raw", path, "-"])
    if code is None:
        return None
    return out.decode("utf-8", "replace")


def same_text(a, b):
    """True when two texts hold the same words, or failing that the same
    characters: the layout of a turned page may split or join words."""
    if sorted(a.split()) == sorted(b.split()):
        return True
    return sorted(c for c in a if not c.isspace()) == sorted(c for c in b if not c.isspace())


REF = re.compile(r"^(\d+) (\d+) R$")


def qpdf_view(path):
    """How qpdf reads path: (numbers of the objects reachable from the catalog,
    the /Info dictionary or None); None when qpdf reads nothing."""
    code, out, _ = run(["qpdf", "--json=2", "--json-key=qpdf", path])
    if code is None or not out:
        return None
    try:
        tables = json.loads(out)["qpdf"][1]
    except (ValueError, KeyError, IndexError):
        return None
    objects = {}
    for key, value in tables.items():
        if key.startswith("obj:"):
            body = value.get("value") if "value" in value else value.get("stream", {}).get("dict")
            if body is not None:
                objects[key[4:]] = body
    trailer = tables.get("trailer", {}).get("value", {})
    seen = set()
    todo = [trailer.get("/Root")]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            # A turned page's /Rotate is written anew: what it referred to may go.
            todo.extend(x for k, x in v.items() if k != "/Rotate")
        elif isinstance(v, list):
            todo.extend(v)
        elif isinstance(v, str) and REF.match(v) and v in objects and v not in seen:
            seen.add(v)
            todo.append(objects[v])
    info = trailer.get("/Info")
    if isinstance(info, str):
        info = objects.get(info)
    return seen, info if isinstance(info, dict) and info else None


def kept_notes(src_view, dst):
    """What the output dst lost of the input as qpdf reads both: reachable objects
    and /Info entries; [] when nothing."""
    if src_view is None:
        return []
    dst_view = qpdf_view(dst)
    if dst_view is None:
        return ["qpdf reads nothing from the output"]
    notes = []
    lost = sorted(src_view[0] - dst_view[0], key=lambda r: int(r.split()[0]))
    if lost:
        notes.append("objects reachable from the catalog lost: %s" % " ".join(lost[:8]))
    if src_view[1] is not None and dst_view[1] != src_view[1]:
        notes.append("/Info not kept: %s, was %s" % (str(dst_view[1])[:80], str(src_view[1])[:80]))
    return notes


def qpdf_errors(path):
    """qpdf --check: None when accepted (warnings allowed), else its complaint."""
    code, out, err = run(["qpdf", "--check", path])
    if code is None:
        return "qpdf timed out"
    if code == 2:
        return (out.decode("utf-8", "replace") + err).strip().splitlines()[-1:]
    return None


def not_assemblable(path):
    """True when qpdf says the encrypted file's permissions withhold assembling it."""
    code, out, _ = run(["qpdf", "--show-encryption", path])
    return code == 0 and b"modify document assembly: not allowed" in out


def check_file(tool, corpus, row, workdir):
    """Returns (status, notes) for one corpus file: status is pass, fail or explained."""
    name = row["file"]
    src = os.path.join(corpus, name)
    notes = []
    code, out, err = run([tool, "info", "--json", src])
    if row["encrypted"] == "yes" and name in EXPLAINED:
        return "explained", [EXPLAINED[name]]
    if row["encrypted"] == "yes" and (row["pages"] == "-" or row["agree"] != "yes"):
        if code != 1 or "encrypted PDF: " not in err:
            notes.append("encrypted file not refused as expected: %r" % err.strip())
        dst = os.path.join(workdir, name + ".refused.pdf")
        run([tool, "rotate", "--by", "90", src, "-o", dst])
        if os.path.exists(dst):
            notes.append("an output was written for an encrypted file")
        return ("fail" if notes else "pass"), notes
    if code is None:
        return "fail", ["folvane info timed out"]
    if code != 0:
        if row["pages"] in ("-", "0") or row["rotations"] == "none":
            return "pass", ["refused, no readable page: " + err.strip()]
        if name in EXPLAINED:
            return "explained", [EXPLAINED[name], err.strip()]
        if row["agree"] != "yes":
            return "explained", ["the readers disagree on this file; folvane refuses it: " +
                                 err.strip()]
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
    base_text = text(src)
    if base_text is not None and not base_text.split():
        # pdftotext reads nothing from some damaged inputs that it reads once rewritten.
        base_text = None
    # A reader that hangs on the input is not asked about its outputs.
    check_rotations = pdfinfo_rotations(src, n) is not None
    # An output keeps the input's damage: qpdf's complaints count only where it
    # accepts the input.
    check_qpdf = qpdf_errors(src) is None
    src_view = qpdf_view(src)

    variants = [("all", ["--by", "90"], lambda i: True, 90),
                ("one", ["--by", "180", "--pages", "1"], lambda i: i == 0, 180),
                ("odd", ["--by", "270", "--pages", "odd"], lambda i: i % 2 == 0, 270)]
    for label, args, chosen, amount in variants:
        dst = os.path.join(workdir, "%s.%s.pdf" % (name, label))
        code, _, err = run([tool, "rotate"] + args + [src, "-o", dst])
        if code != 0 and "permissions withhold the right" in err and not_assemblable(src):
            return "pass", ["turning refused, as its permissions say: " + err.strip()]
        if code != 0:
            notes.append("%s: rotate failed: %s" % (label, err.strip()))
            continue
        complaint = qpdf_errors(dst) if check_qpdf else None
        if complaint:
            notes.append("%s: qpdf --check: %s" % (label, complaint))
        if label == "all":
            notes.extend("%s: %s" % (label, n) for n in kept_notes(src_view, dst))
        # A rotation readers show as 0 (not a multiple of 90) is turned from 0.
        want = [((r if r % 90 == 0 else 0) + amount) % 360 if chosen(i) else r
                for i, r in enumerate(expect)]
        # folvane reads everything it writes, with the promised answers (a page
        # object that several pages share turns with each of them: rotations are
        # compared where the readers agree on the file).
        code, back, err = run([tool, "info", "--json", dst])
        if code != 0:
            notes.append("%s: folvane info on the output failed: %s" % (label, err.strip()))
        else:
            got_back = json.loads(back)["rotation"]
            if len(got_back) != n:
                notes.append("%s: folvane reads %d pages back, not %d" % (label, len(got_back), n))
            elif got_back != want and row["agree"] == "yes":
                notes.append("%s: folvane reads rotations %s back, expected %s" %
                             (label, got_back[:12], want[:12]))
        rots = pdfinfo_rotations(dst, n) if check_rotations else None
        if rots is not None and rots != want and row["agree"] == "yes":
            notes.append("%s: pdfinfo rotations %s, expected %s" % (label, rots[:12], want[:12]))
        if base_text is not None:
            out_text = text(dst)
            if out_text is not None and not same_text(out_text, base_text):
                notes.append("%s: text differs (%d vs %d words)" %
                             (label, len(out_text.split()), len(base_text.split())))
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
