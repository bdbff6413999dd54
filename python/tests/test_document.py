"""folvane.open: one reading answers every page, turns are recorded and saved."""

from __future__ import annotations

import errno
import os
import threading
from decimal import Decimal
from typing import List

from support import TempDirTest, folvane, pdf_of_bodies

# Six pages: the first two inherit /Rotate 90 and a MediaBox, the second has a
# CropBox; the third its own /Rotate 180 and a fractional box; the fourth no
# MediaBox at all; the fifth /Rotate 45; the sixth a CropBox cut to its MediaBox.
SIX_PAGES = [
    "<< /Type /Catalog /Pages 2 0 R >>",
    "<< /Type /Pages /Kids [3 0 R 6 0 R 7 0 R 8 0 R 9 0 R] /Count 6 >>",
    "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 5 0 R] /Count 2 /Rotate 90"
    " /MediaBox [0 0 612 792] >>",
    "<< /Type /Page /Parent 3 0 R >>",
    "<< /Type /Page /Parent 3 0 R /CropBox [10 10 310 410] >>",
    "<< /Type /Page /Parent 2 0 R /Rotate 180 /MediaBox [0 0 595.276 841.89] >>",
    "<< /Type /Page /Parent 2 0 R >>",
    "<< /Type /Page /Parent 2 0 R /Rotate 45 /MediaBox [0 0 100 200] >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /CropBox [-50 0 200 400] >>",
]


def D(text: str) -> Decimal:
    return Decimal(text)


class DocumentTest(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.src = self.dir / "six.pdf"
        self.src.write_bytes(pdf_of_bodies(SIX_PAGES))
        self.out = self.dir / "out.pdf"

    def test_every_page_answered_from_one_reading(self) -> None:
        want = [
            (90, (D("792"), D("612"))),
            (90, (D("400"), D("300"))),
            (180, (D("595.276"), D("841.89"))),
            (0, None),
            (45, (D("100"), D("200"))),
            (0, (D("200"), D("300"))),
        ]
        with folvane.open(self.src) as doc:
            self.assertEqual(len(doc), 6)
            self.assertEqual(len(doc.pages), 6)
            got = [(page.rotation, page.size) for page in doc.pages]
            self.assertEqual(got, want)
            self.assertEqual([p.number for p in doc.pages], [1, 2, 3, 4, 5, 6])
            self.assertEqual(doc.pages[-1].number, 6)
            self.assertEqual([p.number for p in doc.pages[1:4]], [2, 3, 4])
            for page in doc.pages:
                self.assertEqual(page.rotation, folvane.rotation(self.src, page.number))
            self.assertIsInstance(doc.pages[2].size[0], Decimal)
            with self.assertRaises(IndexError):
                doc.pages[6]
            with self.assertRaises(IndexError):
                doc.pages[-7]
        self.assertTrue(doc.closed)

    def test_turns_and_set_rotations(self) -> None:
        steps = [
            (lambda d: d.turn(90, pages=[2, 3]), [90, 180, 270, 0, 45, 0]),
            (lambda d: d.turn(90, pages=[1, 1]), [180, 180, 270, 0, 45, 0]),  # named twice
            (lambda d: d.turn(-90), [90, 90, 180, 270, 270, 270]),  # 45 counts as 0
            (lambda d: setattr(d.pages[2], "rotation", 0), [90, 90, 0, 270, 270, 270]),
            (lambda d: d.pages[0].turn(180), [270, 90, 0, 270, 270, 270]),
            (lambda d: d.turn(90, pages=[]), [270, 90, 0, 270, 270, 270]),  # nothing
        ]
        with folvane.open(self.src) as doc:
            for i, (step, rotations) in enumerate(steps):
                step(doc)
                self.assertEqual([p.rotation for p in doc.pages], rotations, f"step {i}")
            # The size follows: page 1 at 270 shows its MediaBox sideways.
            self.assertEqual(doc.pages[0].size, (D("792"), D("612")))
            self.assertEqual(doc.pages[2].size, (D("595.276"), D("841.89")))

    def test_bad_arguments_record_nothing(self) -> None:
        cases = [
            (lambda d: d.turn(45), ValueError,
             "degrees must be 90, 180 or 270, or -90, -180 or -270 (got 45)"),
            (lambda d: d.turn(360), ValueError,
             "degrees must be 90, 180 or 270, or -90, -180 or -270 (got 360)"),
            (lambda d: d.turn(90, pages=[1, 7]), ValueError, "page 7 out of range (document has 6 pages)"),
            (lambda d: d.turn(90, pages=[0]), ValueError, "page 0 out of range (document has 6 pages)"),
            (lambda d: d.turn(90, pages=1), TypeError, None),
            (lambda d: d.turn(90, pages=["1"]), TypeError, None),
            (lambda d: d.turn(90.0), TypeError, None),
            (lambda d: setattr(d.pages[0], "rotation", 45), ValueError,
             "rotation must be 0, 90, 180 or 270 (got 45)"),
            (lambda d: setattr(d.pages[0], "rotation", -90), ValueError,
             "rotation must be 0, 90, 180 or 270 (got -90)"),
            (lambda d: setattr(d.pages[0], "rotation", None), TypeError, None),
            (lambda d: d.pages["0"], TypeError, None),
            (lambda d: d.save(None), TypeError, "path must be str, bytes or os.PathLike, not NoneType"),
            (lambda d: d.save(self.out, incremental=1), TypeError, None),
        ]
        with folvane.open(self.src) as doc:
            for i, (call, exc_type, message) in enumerate(cases):
                with self.subTest(i=i):
                    with self.assertRaises(exc_type) as caught:
                        call(doc)
                    self.assertNotIsInstance(caught.exception, folvane.FolvaneError)
                    if message is not None:
                        self.assertEqual(str(caught.exception), message)
            self.assertEqual([p.rotation for p in doc.pages], [90, 90, 180, 0, 45, 0])
        self.assertFalse(self.out.exists())

    def test_save_full_and_incremental(self) -> None:
        before = self.src.read_bytes()
        with folvane.open(self.src) as doc:
            doc.turn(90, pages=[1, 4])
            doc.pages[3].rotation = 270
            doc.turn(180)
            want = [0, 270, 0, 90, 180, 180]
            for incremental in (False, True):
                out = self.dir / f"out-{incremental}.pdf"
                doc.save(out, incremental=incremental)
                self.assertEqual([folvane.rotation(out, n) for n in range(1, 7)], want)
                written = out.read_bytes()
                if incremental:
                    self.assertTrue(written.startswith(before))
                    self.assertGreater(len(written), len(before))
            self.assertEqual(self.src.read_bytes(), before)
            # Over its own input, and with a str or bytes path.
            doc.save(os.fsencode(self.src), incremental=True)
            self.assertEqual([folvane.rotation(self.src, n) for n in range(1, 7)], want)

    def test_incremental_save_refuses_a_changed_input(self) -> None:
        with folvane.open(self.src) as doc:
            doc.turn(90)
            self.out.write_bytes(b"what was there")
            with open(self.src, "ab") as handle:
                handle.write(b"% appended\n")
            with self.assertRaises(folvane.FolvaneError) as caught:
                doc.save(self.out, incremental=True)
            exc = caught.exception
            self.assertIs(exc.kind, folvane.ErrorKind.CHANGED)
            self.assertEqual(str(exc), f"input file changed since it was opened: {self.src}")
            self.assertIsNone(exc.errno)
            self.assertEqual(exc.filename, os.fspath(self.src))
            self.assertEqual(self.out.read_bytes(), b"what was there")
            doc.save(self.out)  # the full form writes what was opened
            self.assertEqual(folvane.rotation(self.out, 1), 180)

    def test_open_failures(self) -> None:
        missing = self.dir / "missing.pdf"
        text = self.dir / "text.pdf"
        text.write_bytes(b"no objects here\n")
        cases = [
            (missing, errno.ENOENT, folvane.ErrorKind.OPEN, f"cannot open {missing}"),
            (self.dir, errno.EISDIR, folvane.ErrorKind.OPEN, f"cannot open {self.dir}"),
            (text, None, folvane.ErrorKind.NOT_PDF, None),
        ]
        for path, code, kind, message in cases:
            with self.subTest(path=path.name):
                with self.assertRaises(OSError) as caught:
                    folvane.open(path)
                exc = caught.exception
                self.assertIsInstance(exc, folvane.FolvaneError)
                self.assertEqual(exc.errno, code)
                self.assertIs(exc.kind, kind)
                self.assertEqual(exc.filename, os.fspath(path))
                if message is not None:
                    self.assertEqual(str(exc), message)
        for path, exc_type in ((None, TypeError), (3, TypeError), ("a\0b", ValueError)):
            with self.assertRaises(exc_type):
                folvane.open(path)

    def test_save_failure_names_the_output(self) -> None:
        dst = self.dir / "no-such-dir" / "out.pdf"
        with folvane.open(self.src) as doc:
            doc.turn(90)
            for incremental in (False, True):
                with self.assertRaises(folvane.FolvaneError) as caught:
                    doc.save(dst, incremental=incremental)
                self.assertEqual(caught.exception.errno, errno.ENOENT)
                self.assertEqual(caught.exception.filename, os.fspath(dst))
                self.assertIs(caught.exception.kind, folvane.ErrorKind.WRITE)

    def test_closed_document(self) -> None:
        doc = folvane.open(self.src)
        page = doc.pages[0]
        doc.close()
        doc.close()  # twice is allowed
        for call in (lambda: page.rotation, lambda: page.size, lambda: doc.turn(90),
                     lambda: doc.save(self.out)):
            with self.assertRaises(ValueError):
                call()
        self.assertIn("closed", repr(doc))

    def test_one_document_shared_by_threads(self) -> None:
        # Calls on one document are taken one at a time; every answer stays right.
        problems: List[str] = []
        with folvane.open(self.src) as doc:
            barrier = threading.Barrier(4)

            def work() -> None:
                barrier.wait()
                for _ in range(100):
                    try:
                        doc.turn(180, pages=[3])
                        if doc.pages[3].size is not None:
                            problems.append("page 4 has a size")
                        if doc.pages[0].rotation != 90:
                            problems.append("page 1 changed")
                    except Exception as exc:  # collected, reported below
                        problems.append(repr(exc))

            threads = [threading.Thread(target=work) for _ in range(4)]
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            self.assertEqual(doc.pages[2].rotation, 180)  # 400 half turns
        self.assertEqual(problems, [])
