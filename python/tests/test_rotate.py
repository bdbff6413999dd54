"""Successful rotations and rotation lookups, with every kind of path."""

from __future__ import annotations

import os
import shutil
import subprocess
from pathlib import Path

from support import TempDirTest, folvane, make_pdf, own_rotates


class _BytesPathLike:
    """An os.PathLike whose __fspath__ gives bytes."""

    def __init__(self, path: Path) -> None:
        self._path = os.fsencode(path)

    def __fspath__(self) -> bytes:
        return self._path


class _Index:
    """An int-like object (think numpy.int32) that is not an int."""

    def __init__(self, value: int) -> None:
        self.value = value

    def __index__(self) -> int:
        return self.value


PATH_KINDS = [
    ("str", str),
    ("bytes", os.fsencode),
    ("pathlib.Path", Path),
    ("bytes PathLike", _BytesPathLike),
]

# Own /Rotate of each page (None: none) and the effective rotation expected.
START = [None, 90, 180, 270, 450]
EFFECTIVE = [0, 90, 180, 270, 90]


class RotationTest(TempDirTest):
    def test_own_and_inherited_rotation(self) -> None:
        cases = [
            ("own values", START, None, EFFECTIVE),
            ("inherited from the /Pages node", [None, None, 0, 90], 270, [270, 270, 0, 90]),
            ("single page", [None], None, [0]),
        ]
        for name, rotates, tree, expected in cases:
            with self.subTest(name):
                path = self.write_pdf("in.pdf", rotates, tree_rotate=tree)
                got = [folvane.rotation(path, page) for page in range(1, len(rotates) + 1)]
                self.assertEqual(got, expected)
                self.assertTrue(all(type(value) is int for value in got))

    def test_page_may_be_int_like(self) -> None:
        path = self.write_pdf("in.pdf", START)
        self.assertEqual(folvane.rotation(path, _Index(2)), 90)


class RotateTest(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.src = self.write_pdf("in.pdf", START)
        self.dst = self.dir / "out.pdf"

    def check(self, degrees: int, chosen: set) -> None:
        """The output has pages ``chosen`` turned by ``degrees``, others as before."""
        pages = range(1, len(START) + 1)
        want = [(EFFECTIVE[p - 1] + degrees) % 360 if p in chosen else EFFECTIVE[p - 1] for p in pages]
        self.assertEqual([folvane.rotation(self.dst, p) for p in pages], want)
        # The page objects themselves, read without the library: turned pages
        # carry the new value, the others keep their own entry untouched.
        own = [want[p - 1] if p in chosen else START[p - 1] for p in pages]
        self.assertEqual(own_rotates(self.dst.read_bytes(), len(START)), own)

    def test_all_pages_each_turn(self) -> None:
        for degrees in (90, 180, 270, -90, -180, -270):
            with self.subTest(degrees=degrees):
                self.assertIsNone(folvane.rotate(self.src, self.dst, degrees))
                self.check(degrees, set(range(1, len(START) + 1)))

    def test_chosen_pages(self) -> None:
        cases = [
            ("list", lambda: [2], {2}, 90),
            ("tuple", lambda: (1, 5), {1, 5}, 180),
            ("range", lambda: range(2, 5), {2, 3, 4}, -90),
            ("generator", lambda: (p for p in [4, 1]), {1, 4}, 270),
            ("set", lambda: {3}, {3}, -270),
            ("int-like numbers", lambda: [_Index(1), _Index(5)], {1, 5}, 90),
            ("every page listed", lambda: [5, 4, 3, 2, 1], {1, 2, 3, 4, 5}, 180),
        ]
        for name, pages, chosen, degrees in cases:
            with self.subTest(name):
                self.assertIsNone(folvane.rotate(self.src, self.dst, degrees, pages=pages()))
                self.check(degrees, chosen)

    def test_pages_keyword_and_positional(self) -> None:
        folvane.rotate(self.src, self.dst, 90, [3])
        self.check(90, {3})
        folvane.rotate(src=self.src, dst=self.dst, degrees=90, pages=None)
        self.check(90, {1, 2, 3, 4, 5})

    def test_rotation_accumulates(self) -> None:
        folvane.rotate(self.src, self.dst, 90)
        folvane.rotate(self.dst, self.dst, 90, [1])
        got = [folvane.rotation(self.dst, p) for p in range(1, 6)]
        self.assertEqual(got, [180, 180, 270, 0, 180])

    def test_output_may_replace_input(self) -> None:
        folvane.rotate(self.src, self.src, 180, [1])
        self.assertEqual(folvane.rotation(self.src, 1), 180)
        self.assertEqual(folvane.rotation(self.src, 2), 90)

    def test_output_is_a_pdf(self) -> None:
        folvane.rotate(self.src, self.dst, 90)
        data = self.dst.read_bytes()
        self.assertTrue(data.startswith(b"%PDF-"))
        self.assertIn(b"%%EOF", data[-32:])
        qpdf = shutil.which("qpdf")
        if qpdf:  # an independent reader, when there is one
            check = subprocess.run([qpdf, "--check", str(self.dst)], capture_output=True, text=True)
            self.assertEqual(check.returncode, 0, check.stdout + check.stderr)


class PathKindsTest(TempDirTest):
    def test_every_path_kind(self) -> None:
        for name, kind in PATH_KINDS:
            with self.subTest(name):
                src = self.write_pdf(f"in-{name}.pdf", [None, 90])
                dst = self.dir / f"out-{name}.pdf"
                folvane.rotate(kind(src), kind(dst), 90)
                self.assertEqual(folvane.rotation(kind(dst), 1), 90)
                self.assertEqual(folvane.rotation(kind(dst), 2), 180)
                folvane.rotate(kind(src), kind(dst), 270, pages=[2])
                self.assertEqual(folvane.rotation(kind(dst), 2), 0)

    def test_mixed_path_kinds(self) -> None:
        src = self.write_pdf("in.pdf", [None])
        folvane.rotate(os.fsencode(src), Path(self.dir, "out.pdf"), 180)
        self.assertEqual(folvane.rotation(str(self.dir / "out.pdf"), 1), 180)

    def test_non_ascii_file_name(self) -> None:
        src = self.write_pdf("entrée – ü.pdf", [None])
        dst = self.dir / "sortie €.pdf"
        folvane.rotate(src, dst, 90)
        self.assertEqual(folvane.rotation(dst, 1), 90)

    def test_undecodable_file_name(self) -> None:
        # A byte name that is not UTF-8; as str it round-trips as surrogates.
        src = os.path.join(os.fsencode(self.dir), b"in-\xff.pdf")
        with open(src, "wb") as out:
            out.write(make_pdf([None]))
        dst = os.path.join(os.fsencode(self.dir), b"out-\xfe.pdf")
        folvane.rotate(src, os.fsdecode(dst), 270)
        self.assertEqual(folvane.rotation(dst, 1), 270)
