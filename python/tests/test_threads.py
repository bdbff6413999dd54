"""Many threads calling at once: every result and every message is its own,
and the calls run side by side."""

from __future__ import annotations

import os
import threading
from pathlib import Path
from typing import Callable, List, Tuple

from support import TempDirTest, folvane

THREADS = 8
CALLS = 20
START = [None, 90, 180, 270]


class ThreadsTest(TempDirTest):
    def test_concurrent_calls_mixing_failures_and_successes(self) -> None:
        good = self.write_pdf("good.pdf", START)
        barrier = threading.Barrier(THREADS)
        problems: List[str] = []

        def expect_failure(call, message: str) -> None:
            try:
                call()
            except folvane.FolvaneError as exc:
                if str(exc) != message:
                    problems.append(f"expected {message!r}, got {str(exc)!r}")
            else:
                problems.append(f"expected failure {message!r}, call succeeded")

        def work(t: int) -> None:
            barrier.wait()
            out = self.dir / f"out-{t}.pdf"
            for c in range(CALLS):
                try:
                    kind = (t + c) % 4
                    page = c % len(START) + 1
                    if kind == 0:
                        missing = self.dir / f"missing-{t}-{c}.pdf"
                        expect_failure(lambda: folvane.rotation(missing, 1), f"cannot open {missing}")
                    elif kind == 1:
                        got = folvane.rotation(good, page)
                        if got != (START[page - 1] or 0):
                            problems.append(f"page {page}: rotation {got}")
                    elif kind == 2:
                        bad = len(START) + 1 + t * CALLS + c
                        expect_failure(
                            lambda: folvane.rotate(good, out, 90, [1, bad]),
                            f"page {bad} out of range (document has {len(START)} pages)",
                        )
                    else:
                        degrees = (90, 180, 270)[c % 3]
                        folvane.rotate(good, out, degrees, [page])
                        got = folvane.rotation(out, page)
                        want = ((START[page - 1] or 0) + degrees) % 360
                        if got != want:
                            problems.append(f"rotated page {page} by {degrees}: {got}")
                except Exception as exc:  # collected, reported below
                    problems.append(f"thread {t} call {c}: {exc!r}")

        threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(problems, [])

    def run_beside_a_blocked_call(
        self, pipe: Path, blocked_call: Callable[[], object], other_calls: Callable[[], object]
    ) -> Tuple[object, List[object]]:
        """Runs blocked_call, which waits in the library for a writer to open the
        named pipe, and other_calls on another thread meanwhile; fails unless the
        other calls finish while the first is blocked. Returns what each gave."""
        os.mkfifo(pipe)
        blocked_result: List[object] = []

        def blocked() -> None:
            try:
                blocked_result.append(blocked_call())
            except folvane.FolvaneError as exc:
                blocked_result.append(exc)

        waiter = threading.Thread(target=blocked)
        waiter.start()
        side: List[object] = []
        other = threading.Thread(target=lambda: side.append(other_calls()))
        other.start()
        other.join(timeout=20)
        finished_while_blocked = not other.is_alive()
        # Let the blocked call go: a writer opens the pipe and closes it at once.
        with open(pipe, "wb"):
            pass
        waiter.join(timeout=20)
        other.join(timeout=20)
        self.assertTrue(finished_while_blocked, "calls waited for a call on another thread")
        self.assertFalse(waiter.is_alive())
        self.assertEqual(len(blocked_result), 1)
        return blocked_result[0], side

    def test_a_call_blocked_in_the_library_holds_up_no_other(self) -> None:
        # Opening a named pipe for reading waits inside the library until a
        # writer comes; meanwhile another thread's calls must go ahead, which
        # they cannot while a lock or the interpreter lock is held.
        good = self.write_pdf("side.pdf", START)
        pipe = self.dir / "pipe.pdf"

        def other_calls() -> object:
            out = self.dir / "side-out.pdf"
            folvane.rotate(good, out, 90)
            return [folvane.rotation(out, p) for p in range(1, len(START) + 1)]

        _, side = self.run_beside_a_blocked_call(
            pipe, lambda: folvane.rotation(pipe, 1), other_calls
        )
        self.assertEqual(side, [[90, 180, 270, 0]])

    def test_an_open_blocked_in_the_library_holds_up_no_document(self) -> None:
        # folvane.open on a named pipe waits inside the library for a writer;
        # meanwhile another thread's document calls go ahead.
        good = self.write_pdf("doc-side.pdf", START)
        pipe = self.dir / "doc-pipe.pdf"

        def other_calls() -> object:
            with folvane.open(good) as doc:
                doc.turn(90)
                doc.save(self.dir / "doc-side-out.pdf", incremental=True)
                return [page.rotation for page in doc.pages]

        result, side = self.run_beside_a_blocked_call(
            pipe, lambda: folvane.open(pipe), other_calls
        )
        self.assertEqual(side, [[90, 180, 270, 0]])
        self.assertIsInstance(result, folvane.FolvaneError)
