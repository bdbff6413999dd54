#!/usr/bin/env python3
# Python threads benchmark: one thread turning every input file one after
# another against one thread per file, through the folvane package.
"""usage: py_threads.py OUT_DIR RUNS FILE...

Prints two tab-separated lines, "one_thread MEDIAN MIN" and "threads MEDIAN
MIN": the median and the least wall time in seconds of RUNS runs each (every
page turned by 90, written to OUT_DIR as new files). The folvane package is imported from the python/ directory next to
this script's parent; FOLVANE_LIBRARY names the shared library to use.
"""

import os
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import folvane  # noqa: E402


def main():
    if len(sys.argv) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    out_dir, runs, files = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    outs = [os.path.join(out_dir, "py-%d.pdf" % i) for i in range(len(files))]

    def one_thread():
        for src, dst in zip(files, outs):
            folvane.rotate(src, dst, 90)

    def threads():
        pool = [threading.Thread(target=folvane.rotate, args=(src, dst, 90))
                for src, dst in zip(files, outs)]
        for t in pool:
            t.start()
        for t in pool:
            t.join()

    def clear():
        # Every run writes new files, as the first one does: the outputs of
        # the run before are removed untimed (on a file system that discards
        # freed blocks at once, freeing 1.3 GB is a large part of a run).
        for dst in outs:
            if os.path.exists(dst):
                os.remove(dst)
        os.sync()

    one_thread()  # warm-up: page cache and first writes
    for name, fn in (("one_thread", one_thread), ("threads", threads)):
        times = []
        for _ in range(runs):
            clear()
            t0 = time.perf_counter()
            fn()
            times.append(time.perf_counter() - t0)
        print("%s\t%.4f\t%.4f" % (name, statistics.median(times), min(times)))
    clear()
    return 0


if __name__ == "__main__":
    sys.exit(main())
