"""Failures: what the library reports, and what is refused before it is asked."""

from __future__ import annotations

import errno
import os
import pickle
from pathlib import Path

from support import TempDirTest, folvane

EM_DASH = "\u2014"


class ExceptionClassesTest(TempDirTest):
    def test_hierarchy(self) -> None:
        self.assertTrue(issubclass(folvane.FolvaneError, OSError))
        self.assertFalse(issubclass(folvane.FolvaneError, ValueError))
        self.assertTrue(issubclass(folvane.LibraryNotFoundError, ImportError))


class LibraryFailuresTest(TempDirTest):
    """Failures found by the library: FolvaneError with its message, verbatim."""

    def setUp(self) -> None:
        super().setUp()
        self.good = self.write_pdf("good.pdf", [None, 90, None, 180])
        self.missing = self.dir / "missing.pdf"
        self.empty = self.dir / "empty.pdf"
        self.empty.write_bytes(b"")
        self.text = self.dir / "text.pdf"
        self.text.write_bytes(b"%PDF-1.4\nthis has no objects at all\n%%EOF\n")
        self.encrypted = self.write_pdf("locked.pdf", [None], encrypt=True)
        self.out = self.dir / "out.pdf"

    def assertFails(self, message: str, func, *args, **kwargs) -> None:
        with self.assertRaises(folvane.FolvaneError) as caught:
            func(*args, **kwargs)
        self.assertEqual(str(caught.exception), message)
        self.assertEqual(caught.exception.args, (message,))

    def test_unreadable_inputs(self) -> None:
        cases = [
            (self.missing, "cannot open {}"),
            (self.empty, "empty input file: {}"),
            (self.text, "no PDF objects found " + EM_DASH + " not a PDF: {}"),
            (self.encrypted, "encrypted PDF: password needed"),
        ]
        calls = [
            ("rotate all", lambda src: folvane.rotate(src, self.out, 90)),
            ("rotate pages", lambda src: folvane.rotate(src, self.out, 90, [1])),
            ("rotation", lambda src: folvane.rotation(src, 1)),
        ]
        for path, template in cases:
            for call_name, call in calls:
                with self.subTest(path=path.name, call=call_name):
                    self.assertFails(template.format(path), call, path)
                    self.assertFalse(self.out.exists())

    def test_file_failures_carry_errno_filename_and_kind(self) -> None:
        K = folvane.ErrorKind
        dst = self.dir / "no-such-dir" / "out.pdf"
        cases = [
            ("missing input", lambda: folvane.rotation(self.missing, 1), errno.ENOENT, self.missing, K.OPEN),
            ("directory input", lambda: folvane.rotate(self.dir, self.out, 90), errno.EISDIR, self.dir, K.OPEN),
            ("unwritable output", lambda: folvane.rotate(self.good, dst, 90), errno.ENOENT, dst, K.WRITE),
            ("not a PDF", lambda: folvane.rotation(self.text, 1), None, self.text, K.NOT_PDF),
            ("encrypted", lambda: folvane.rotation(self.encrypted, 1), None, self.encrypted, K.PASSWORD),
            ("page out of range", lambda: folvane.rotation(self.good, 9), None, None, K.ARGUMENT),
        ]
        for name, call, code, filename, kind in cases:
            with self.subTest(name):
                with self.assertRaises(OSError) as caught:
                    call()
                exc = caught.exception
                self.assertIsInstance(exc, folvane.FolvaneError)
                self.assertEqual(exc.errno, code)
                self.assertEqual(exc.filename, None if filename is None else os.fspath(filename))
                self.assertIs(exc.kind, kind)
                # str() stays the library's message, without "[Errno N]".
                self.assertFalse(str(exc).startswith("[Errno"))
        # The attributes survive a pickle round trip.
        try:
            folvane.rotation(self.missing, 1)
        except folvane.FolvaneError as exc:
            copy = pickle.loads(pickle.dumps(exc))
            self.assertEqual((str(copy), copy.errno, copy.filename, copy.kind),
                             (str(exc), exc.errno, exc.filename, exc.kind))

    def test_message_shows_the_path_as_given(self) -> None:
        relative = os.path.join("no-such-dir", "x.pdf")
        self.assertFails(f"cannot open {relative}", folvane.rotation, relative, 1)
        self.assertFails(f"cannot open {relative}", folvane.rotation, relative.encode(), 1)
        self.assertFails(f"cannot open {relative}", folvane.rotation, Path(relative), 1)

    def test_undecodable_bytes_in_message_are_replaced(self) -> None:
        path = os.fsencode(self.dir) + b"/\xff\xfe.pdf"
        expected = "cannot open " + os.fsdecode(self.dir) + "/\ufffd\ufffd.pdf"
        self.assertFails(expected, folvane.rotation, path, 1)

    def test_long_message_cut_inside_a_character(self) -> None:
        # The library keeps at most 1023 bytes of message; a cut through a
        # multi-byte character must still decode.
        for pad in range(3):
            with self.subTest(pad=pad):
                path = "/nonexistent/" + "x" * pad + "\u20ac" * 400
                raw = ("cannot open " + path).encode("utf-8")[:1023]
                self.assertFails(raw.decode("utf-8", "replace"), folvane.rotation, path, 1)

    def test_page_out_of_range(self) -> None:
        cases = [
            ("rotation past the end", lambda: folvane.rotation(self.good, 5), 5),
            ("rotation far past the end", lambda: folvane.rotation(self.good, 2**31 - 1), 2**31 - 1),
            ("rotate past the end", lambda: folvane.rotate(self.good, self.out, 90, [5]), 5),
            ("rotate page 0", lambda: folvane.rotate(self.good, self.out, 90, [0]), 0),
            ("rotate negative page", lambda: folvane.rotate(self.good, self.out, 90, [-3]), -3),
            ("rotate one bad among good", lambda: folvane.rotate(self.good, self.out, 90, [1, 2, 7, 3]), 7),
        ]
        for name, call, page in cases:
            with self.subTest(name):
                self.assertFails(f"page {page} out of range (document has 4 pages)", call)
                self.assertFalse(self.out.exists(), "nothing may be written")

    def test_unwritable_output(self) -> None:
        dst = self.dir / "no-such-dir" / "out.pdf"
        self.assertFails(f"cannot write {dst}", folvane.rotate, self.good, dst, 90)
        self.assertFails(f"cannot write {dst}", folvane.rotate, self.good, dst, 90, [2])

    def test_failure_then_success_then_failure(self) -> None:
        # The shared error text must never leak into a later call.
        self.assertFails(f"cannot open {self.missing}", folvane.rotation, self.missing, 1)
        self.assertEqual(folvane.rotation(self.good, 2), 90)
        folvane.rotate(self.good, self.out, 90)
        self.assertFails(
            "page 9 out of range (document has 4 pages)", folvane.rotation, self.good, 9
        )
        self.assertFails(f"cannot open {self.missing}", folvane.rotate, self.missing, self.out, 90)


class ArgumentErrorsTest(TempDirTest):
    """Arguments refused before the library is called: ValueError (and
    TypeError for wrong types), never FolvaneError, and no file touched."""

    def setUp(self) -> None:
        super().setUp()
        self.src = self.write_pdf("in.pdf", [None, None])
        self.out = self.dir / "out.pdf"

    def assertRefused(self, exc_type, message, func, *args, **kwargs) -> None:
        with self.assertRaises(exc_type) as caught:
            func(*args, **kwargs)
        self.assertIsInstance(caught.exception, ValueError)
        self.assertNotIsInstance(caught.exception, folvane.FolvaneError)
        if message is not None:
            self.assertEqual(str(caught.exception), message)
        self.assertFalse(self.out.exists())

    def test_degrees(self) -> None:
        for degrees in (0, 45, -45, 100, 360, -360, 450, -450, 2**40, -(2**40)):
            with self.subTest(degrees=degrees):
                message = f"degrees must be 90, 180 or 270, or -90, -180 or -270 (got {degrees})"
                self.assertRefused(ValueError, message, folvane.rotate, self.src, self.out, degrees)
                self.assertRefused(
                    ValueError, message, folvane.rotate, self.src, self.out, degrees, [1]
                )

    def test_degrees_type(self) -> None:
        for degrees in (90.0, "90", None, True, [90]):
            with self.subTest(degrees=degrees):
                self.assertRefused(TypeError, None, folvane.rotate, self.src, self.out, degrees)

    def test_pages(self) -> None:
        cases = [
            ("empty list", [], ValueError, "pages must name at least one page"),
            ("empty generator", (p for p in []), ValueError, "pages must name at least one page"),
            ("bool page", [1, True], TypeError, None),
            ("float page", [1.0], TypeError, None),
            ("str page", ["1"], TypeError, None),
            ("None page", [None], TypeError, None),
            ("str pages", "12", TypeError, None),
            ("bytes pages", b"\x01", TypeError, None),
            ("bare int", 1, TypeError, None),
            ("above C int", [1, 2**31], ValueError, None),
            ("below C int", [-(2**31) - 1], ValueError, None),
        ]
        for name, pages, exc_type, message in cases:
            with self.subTest(name):
                self.assertRefused(
                    exc_type, message, folvane.rotate, self.src, self.out, 90, pages=pages
                )

    def test_paths(self) -> None:
        cases = [
            ("None src", None, self.out, TypeError,
             "src must be str, bytes or os.PathLike, not NoneType"),
            ("None dst", self.src, None, TypeError,
             "dst must be str, bytes or os.PathLike, not NoneType"),
            ("int src", 3, self.out, TypeError, None),
            ("bytearray dst", self.src, bytearray(b"out.pdf"), TypeError, None),
            ("NUL in src", str(self.src) + "\0x", self.out, ValueError, None),
            ("NUL in dst", self.src, os.fsencode(self.out) + b"\0", ValueError, None),
        ]
        for name, src, dst, exc_type, message in cases:
            with self.subTest(name):
                self.assertRefused(exc_type, message, folvane.rotate, src, dst, 90)
                self.assertRefused(exc_type, message, folvane.rotate, src, dst, 90, [1])
        self.assertRefused(
            TypeError, "src must be str, bytes or os.PathLike, not NoneType", folvane.rotation, None, 1
        )
        self.assertRefused(ValueError, None, folvane.rotation, str(self.src) + "\0", 1)

    def test_checks_come_in_the_library_order(self) -> None:
        # Paths first, then the page list, then degrees.
        self.assertRefused(
            TypeError,
            "src must be str, bytes or os.PathLike, not NoneType",
            folvane.rotate, None, None, 45, [],
        )
        self.assertRefused(
            ValueError, "pages must name at least one page", folvane.rotate, self.src, self.out, 45, []
        )

    def test_rotation_page(self) -> None:
        cases = [
            (0, ValueError, "page must be >= 1 (got 0)"),
            (-3, ValueError, "page must be >= 1 (got -3)"),
            (-(2**40), ValueError, f"page must be >= 1 (got {-(2**40)})"),
            (2**31, ValueError, None),
            (True, TypeError, None),
            (1.0, TypeError, None),
            ("1", TypeError, None),
            (None, TypeError, None),
        ]
        for page, exc_type, message in cases:
            with self.subTest(page=page):
                self.assertRefused(exc_type, message, folvane.rotation, self.src, page)
