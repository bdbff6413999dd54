#!/usr/bin/env python3
"""Tables of the image method's answers on generated scans (osd_bench's TSV):
accuracy by codec and source resolution, what each confidence threshold turns
right and wrong, and time per page beside the render-then-OSD pipeline."""
import csv
import statistics
import sys


def main():
    rows = list(csv.DictReader(open(sys.argv[1]), delimiter="\t"))
    peer = {}
    if len(sys.argv) > 2:
        for r in csv.DictReader(open(sys.argv[2]), delimiter="\t"):
            peer[r["name"]] = r
    text = [r for r in rows if r["truth"] != "-1"]
    blank = [r for r in rows if r["truth"] == "-1"]

    def right(r):
        return r["status"] == "ok" and int(r["turn"]) == int(r["truth"])

    def wrong(r):
        # A page turned away from upright: a wrong answer, or any turn of a page
        # without text.
        if r["status"] != "ok":
            return False
        return int(r["turn"]) != (0 if r["truth"] == "-1" else int(r["truth"]))

    print("| set | pages | right | wrong | unknown |")
    print("|---|---:|---:|---:|---:|")
    groups = {}
    for r in text:
        groups.setdefault(f'{r["codec"]} {r["dpi"]} dpi', []).append(r)
    for r in text:
        groups.setdefault(f'drawn {r["matrix"]}', []).append(r)
    groups["all text pages"] = text
    groups["pages without text"] = blank
    for k in sorted(groups):
        g = groups[k]
        ok = sum(right(r) for r in g)
        bad = sum(wrong(r) for r in g)
        unk = sum(r["status"] != "ok" for r in g)
        print(f"| {k} | {len(g)} | {ok} | {bad} | {unk} |")

    print()
    print("| threshold | text pages turned right | wrong turns (all pages) | left alone |")
    print("|---:|---:|---:|---:|")
    n = len(rows)
    for t in (0.0, 0.3, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95):
        sure = [r for r in rows if r["status"] == "ok" and float(r["confidence"]) >= t]
        ok = sum(right(r) for r in sure if r["truth"] != "-1")
        # A text page needing no turn is right when left alone.
        ok += sum(1 for r in text if r not in sure and int(r["truth"]) == 0)
        bad = sum(wrong(r) for r in sure)
        alone = n - len(sure)
        print(f"| {t:.2f} | {ok}/{len(text)} ({100 * ok / max(len(text), 1):.1f}%) "
              f"| {bad} ({100 * bad / max(n, 1):.2f}%) | {alone} |")

    print()
    print("| confidence | right | wrong |")
    print("|---|---:|---:|")
    edges = [0, 0.3, 0.5, 0.7, 0.8, 0.9, 0.95, 1.01]
    for lo, hi in zip(edges, edges[1:]):
        b = [r for r in rows if r["status"] == "ok" and lo <= float(r["confidence"]) < hi]
        print(f"| {lo:.2f}-{min(hi, 1):.2f} | {sum(right(r) for r in b)} "
              f"| {sum(wrong(r) for r in b)} |")

    ours = [float(r["seconds"]) for r in rows]
    print()
    print("| per page | mean s | median s |")
    print("|---|---:|---:|")
    print(f"| folvane image method | {statistics.mean(ours):.3f} | {statistics.median(ours):.3f} |")
    if peer:
        theirs = [float(p["seconds"]) for p in peer.values()]
        same = [float(r["seconds"]) for r in rows if r["name"] in peer]
        print(f"| same pages, folvane | {statistics.mean(same):.3f} | {statistics.median(same):.3f} |")
        print(f"| pdftoppm -r 300 + tesseract --psm 0 | {statistics.mean(theirs):.3f} "
              f"| {statistics.median(theirs):.3f} |")
        print(f"\nspeed-up per page: {statistics.mean(theirs) / statistics.mean(same):.1f}x")
        agree = sum(1 for r in rows if r["name"] in peer and r["status"] == "ok"
                    and peer[r["name"]]["turn"] == r["turn"])
        print(f"pipeline's turn equals folvane's on {agree} of {len(peer)} pages")
        truth = {r["name"]: r["truth"] for r in rows}
        text_peer = [n for n in peer if truth.get(n, "-1") != "-1"]
        right_peer = sum(1 for n in text_peer if peer[n]["turn"] == truth[n])
        ours_right = sum(1 for r in rows if r["name"] in text_peer and right(r))
        print(f"right on the text pages of these: pipeline {right_peer}, folvane {ours_right}, "
              f"of {len(text_peer)}")


main()
