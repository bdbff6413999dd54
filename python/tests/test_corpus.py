"""The corpus of real-world PDF files against its manifest."""

from __future__ import annotations

import csv
import unittest
from typing import Dict, List

from support import TempDirTest, corpus_dir, expand_runs, folvane

CORPUS = corpus_dir()


# Files the library refuses on purpose although the readers agree on them:
# file -> the start of the library's message.
REFUSED = {
    # /Kids holding page dictionaries instead of references.
    "qpdf-direct-pages.pdf": "page tree uses inline page dictionaries in /Kids "
    "\u2014 pages must be indirect objects",
}


def manifest() -> List[Dict[str, str]]:
    assert CORPUS is not None
    with open(CORPUS / "MANIFEST.tsv", newline="", encoding="utf-8") as table:
        return list(csv.DictReader(table, delimiter="\t", quoting=csv.QUOTE_NONE))


@unittest.skipIf(CORPUS is None, "PDF corpus not found (set FOLVANE_CORPUS)")
class CorpusTest(TempDirTest):
    def agreed_rows(self) -> List[Dict[str, str]]:
        rows = [
            row
            for row in manifest()
            if row["encrypted"] == "no" and row["agree"] == "yes" and row["pages"] not in ("-", "0")
        ]
        self.assertTrue(rows, "no usable rows in the manifest")
        return [row for row in rows if row["file"] not in REFUSED]

    def test_deliberate_refusals(self) -> None:
        out = self.dir / "out.pdf"
        for name, message in REFUSED.items():
            path = CORPUS / name
            if not path.is_file():
                continue
            with self.subTest(name):
                for call in (lambda: folvane.rotation(path, 1), lambda: folvane.rotate(path, out, 90)):
                    with self.assertRaises(folvane.FolvaneError) as caught:
                        call()
                    self.assertTrue(str(caught.exception).startswith(message), str(caught.exception))
                self.assertFalse(out.exists())

    def test_rotation_matches_manifest(self) -> None:
        for row in self.agreed_rows():
            path = CORPUS / row["file"]
            expected = expand_runs(row["rotations"])
            self.assertEqual(len(expected), int(row["pages"]), row["file"])
            with self.subTest(row["file"]):
                got = [folvane.rotation(path, page) for page in range(1, len(expected) + 1)]
                self.assertEqual(got, expected)
                with self.assertRaises(folvane.FolvaneError):
                    folvane.rotation(path, len(expected) + 1)

    def test_rotate_all_turns_every_page(self) -> None:
        out = self.dir / "out.pdf"
        for row in self.agreed_rows():
            path = CORPUS / row["file"]
            expected = expand_runs(row["rotations"])
            with self.subTest(row["file"]):
                folvane.rotate(path, out, 90)
                got = [folvane.rotation(out, page) for page in range(1, len(expected) + 1)]
                self.assertEqual(got, [(r + 90) % 360 for r in expected])

    def test_documents_without_pages_are_refused(self) -> None:
        rows = [
            row
            for row in manifest()
            if row["encrypted"] == "no" and row["agree"] == "yes" and row["pages"] == "0"
        ]
        out = self.dir / "out.pdf"
        for row in rows:
            path = CORPUS / row["file"]
            with self.subTest(row["file"]):
                with self.assertRaises(folvane.FolvaneError):
                    folvane.rotation(path, 1)
                with self.assertRaises(folvane.FolvaneError):
                    folvane.rotate(path, out, 90)
                self.assertFalse(out.exists())

    def test_encrypted_files(self) -> None:
        # Opened with the empty user password: answered as the readers answer
        # them, and turned keeping their bytes; the others refused for their
        # password (or their handler) with nothing written. Where the readers
        # themselves differ on whether a file is encrypted (a damaged startxref
        # hiding the trailer with /Encrypt, say), only a clean answer either way
        # is required.
        rows = [row for row in manifest() if row["encrypted"] == "yes"]
        self.assertTrue(rows, "no encrypted files in the manifest")
        disputed = [row for row in rows if "differ on encryption" in row["notes"]]
        rows = [row for row in rows if row not in disputed]
        out = self.dir / "out.pdf"
        for row in disputed:
            with self.subTest(row["file"]):
                try:
                    folvane.rotation(CORPUS / row["file"], 1)
                    folvane.rotate(CORPUS / row["file"], out, 90)
                except folvane.FolvaneError:
                    pass
        K = folvane.ErrorKind
        for row in rows:
            path = CORPUS / row["file"]
            if out.exists():
                out.unlink()
            with self.subTest(row["file"]):
                if row["agree"] != "yes" or row["pages"] == "-":
                    with self.assertRaises(folvane.FolvaneError) as caught:
                        folvane.rotation(path, 1)
                    self.assertIn(caught.exception.kind, (K.PASSWORD, K.ENCRYPTED))
                    self.assertTrue(str(caught.exception).startswith("encrypted PDF: "))
                    with self.assertRaises(folvane.FolvaneError):
                        folvane.rotate(path, out, 90)
                    self.assertFalse(out.exists())
                    continue
                expected = expand_runs(row["rotations"])
                got = [folvane.rotation(path, p) for p in range(1, len(expected) + 1)]
                self.assertEqual(got, expected)
                try:
                    folvane.rotate(path, out, 90)
                except folvane.FolvaneError as e:
                    # Its permissions withhold assembling it, and no owner password was given.
                    self.assertEqual(e.kind, K.ENCRYPTED)
                    self.assertIn("permissions withhold the right to", str(e))
                    self.assertFalse(out.exists())
                    continue
                self.assertEqual(out.read_bytes()[: path.stat().st_size], path.read_bytes())
                self.assertEqual(folvane.rotation(out, 1), (expected[0] + 90) % 360)
