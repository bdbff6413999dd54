"""Page orientation through folvane.open: each page's answer, many at once, the
automatic turn upright, and the same answers for an encrypted copy."""

from __future__ import annotations

import shutil
import subprocess
import unittest
from typing import List

from support import TempDirTest, folvane, pdf_of_bodies

LINE = "(The quick brown fox jumps over the lazy dog)"
# The text matrix that runs a line a quarter turn counter-clockwise per step.
QUARTERS = ["1 0 0 1", "0 1 -1 0", "-1 0 0 -1", "0 -1 1 0"]


def line(quarter: int) -> str:
    return f"BT /F1 12 Tf {QUARTERS[quarter]} 300 400 Tm {LINE} Tj ET\n"


# (content, extra page keys, the expected turn, confidence and method)
PAGES = [
    (line(0), "", 0, 1.0, "text"),
    (line(1), "", 90, 1.0, "text"),
    (line(2), "", 180, 1.0, "text"),
    (line(1), "/Rotate 90", 0, 1.0, "text"),  # already shown upright
    (line(0) + line(1) + line(1), "", 90, 2 / 3, "text"),  # two lines in three turned
    ("0 0 100 100 re f", "", None, 0.0, "none"),
]


def text_pdf(pages: List[tuple]) -> bytes:
    """Catalog (1), page tree (2), a font (3), then each page and its content."""
    count = len(pages)
    kids = " ".join(f"{4 + 2 * i} 0 R" for i in range(count))
    bodies = [
        "<< /Type /Catalog /Pages 2 0 R >>",
        f"<< /Type /Pages /Kids [{kids}] /Count {count} >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    ]
    for i, (content, extra, *_rest) in enumerate(pages):
        bodies.append(
            f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] {extra}"
            f" /Resources << /Font << /F1 3 0 R >> >> /Contents {5 + 2 * i} 0 R >>"
        )
        bodies.append(f"<< /Length {len(content)} >>\nstream\n{content}\nendstream")
    return pdf_of_bodies(bodies)


class OrientationTest(TempDirTest):
    def setUp(self) -> None:
        super().setUp()
        self.src = self.dir / "turned.pdf"
        self.src.write_bytes(text_pdf(PAGES))

    def check_answers(self, got: List[folvane.Orientation]) -> None:
        self.assertEqual(len(got), len(PAGES))
        for number, (answer, (_c, _e, turn, confidence, method)) in enumerate(
            zip(got, PAGES), start=1
        ):
            with self.subTest(page=number):
                self.assertIsInstance(answer, folvane.Orientation)
                self.assertEqual(answer.turn, turn)
                self.assertAlmostEqual(answer.confidence, confidence)
                self.assertEqual(answer.method, method)
                self.assertEqual(answer.reason, "no text" if turn is None else "")

    def test_each_page_answered(self) -> None:
        with folvane.open(self.src) as doc:
            every = doc.orientations()
            self.check_answers(every)
            self.check_answers([page.orientation for page in doc.pages])
            self.assertEqual(doc.orientations([6, 2, 2]), [every[5], every[1], every[1]])
            self.assertEqual(doc.orientations([]), [])
            # The answers follow the recorded turns.
            doc.turn(90, [2])
            self.assertEqual(doc.pages[1].orientation.turn, 0)
            doc.pages[0].rotation = 270
            self.assertEqual(doc.pages[0].orientation.turn, 90)
            for bad, error in ((7, ValueError), (0, ValueError), ("1", TypeError), (True, TypeError)):
                with self.subTest(bad=bad), self.assertRaises(error):
                    doc.orientations([bad])  # type: ignore[list-item]
        with self.assertRaises(ValueError):
            doc.orientations()

    def test_turn_upright(self) -> None:
        cases = [
            # (min_confidence, the pages turned, the rotations after)
            (0.75, [2, 3], [0, 90, 180, 90, 0, 0]),
            (0.5, [2, 3, 5], [0, 90, 180, 90, 90, 0]),
            (1, [2, 3], [0, 90, 180, 90, 0, 0]),
        ]
        for min_confidence, turned, rotations in cases:
            with self.subTest(min_confidence=min_confidence):
                out = self.dir / "upright.pdf"
                with folvane.open(self.src) as doc:
                    self.assertEqual(doc.turn_upright(min_confidence=min_confidence), turned)
                    self.assertEqual([p.rotation for p in doc.pages], rotations)
                    # Asked again, nothing is left to turn.
                    self.assertEqual(doc.turn_upright(min_confidence=min_confidence), [])
                    doc.save(out)
                with folvane.open(out) as back:
                    self.assertEqual([p.rotation for p in back.pages], rotations)
                    for number in turned:
                        self.assertEqual(back.pages[number - 1].orientation.turn, 0)
        with folvane.open(self.src) as doc:
            self.assertEqual(doc.turn_upright(pages=[3, 1, 3]), [3])
            self.assertEqual([p.rotation for p in doc.pages], [0, 0, 180, 90, 0, 0])
            for bad, error in (("0.5", TypeError), (True, TypeError), (1.5, ValueError),
                               (-0.1, ValueError)):
                with self.subTest(bad=bad), self.assertRaises(error):
                    doc.turn_upright(min_confidence=bad)  # type: ignore[arg-type]

    @unittest.skipUnless(shutil.which("qpdf"), "qpdf absent")
    def test_encrypted_copy_answers_the_same(self) -> None:
        dst = self.dir / "encrypted.pdf"
        subprocess.run(
            ["qpdf", "--object-streams=generate", "--encrypt", "user-pw", "owner-pw", "256",
             "--", str(self.src), str(dst)],
            check=False, capture_output=True,
        )
        self.assertTrue(dst.is_file())
        with folvane.open(dst, password="user-pw") as doc:
            self.check_answers(doc.orientations())


if __name__ == "__main__":
    unittest.main()
