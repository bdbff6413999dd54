"""folvane.open(path, password=...): encrypted files qpdf makes, answered, turned and
saved keeping their encryption, and refused for a missing or wrong password."""

from __future__ import annotations

import shutil
import subprocess
import unittest
from pathlib import Path

from support import TempDirTest, folvane

HAVE_QPDF = shutil.which("qpdf") is not None


@unittest.skipUnless(HAVE_QPDF, "qpdf absent")
class EncryptedTest(TempDirTest):
    def encrypted(self, name: str, user: str, objstm: bool, *key: str) -> Path:
        src = self.write_pdf("plain.pdf", [None, 90, 180])
        dst = self.dir / name
        subprocess.run(
            ["qpdf", "--object-streams=" + ("generate" if objstm else "disable"),
             "--encrypt", user, "owner-pw", *key, "--", str(src), str(dst)],
            check=False, capture_output=True,
        )
        self.assertTrue(dst.is_file())
        return dst

    def qpdf_ok(self, path: Path, password: str) -> None:
        p = subprocess.run(["qpdf", "--check", "--password=" + password, str(path)],
                           capture_output=True)
        self.assertEqual(p.returncode, 0, p.stdout + p.stderr)

    def test_passwords(self) -> None:
        K = folvane.ErrorKind
        path = self.encrypted("user.pdf", "user-pw", True, "256")
        for password in ("user-pw", b"owner-pw"):
            with self.subTest(password=password):
                with folvane.open(path, password=password) as doc:
                    self.assertEqual([p.rotation for p in doc.pages], [0, 90, 180])
                    doc.turn(90, [1])
                    for incremental in (False, True):
                        out = self.dir / f"out-{incremental}.pdf"
                        doc.save(out, incremental=incremental)
                        self.assertEqual(out.read_bytes()[: path.stat().st_size],
                                         path.read_bytes())
                        self.qpdf_ok(out, "user-pw")
                        with folvane.open(out, password="user-pw") as back:
                            self.assertEqual([p.rotation for p in back.pages], [90, 90, 180])
        for password, message in ((None, "encrypted PDF: password needed"),
                                  ("nope", "encrypted PDF: wrong password")):
            with self.subTest(password=password):
                with self.assertRaises(folvane.FolvaneError) as caught:
                    folvane.open(path, password=password)
                self.assertEqual(str(caught.exception), message)
                self.assertEqual(caught.exception.kind, K.PASSWORD)
        for bad, error in ((7, TypeError), ("a\0b", ValueError)):
            with self.assertRaises(error):
                folvane.open(path, password=bad)  # type: ignore[arg-type]

    def test_empty_user_password_needs_none(self) -> None:
        path = self.encrypted("empty.pdf", "", True, "128", "--use-aes=y")
        self.assertEqual(folvane.rotation(path, 2), 90)
        out = self.dir / "out.pdf"
        folvane.rotate(path, out, 90)
        self.qpdf_ok(out, "")
        self.assertEqual([folvane.rotation(out, p) for p in (1, 2, 3)], [90, 180, 270])

    def test_permissions(self) -> None:
        path = self.encrypted("locked.pdf", "", False, "256", "--modify=none", "--assemble=n")
        with folvane.open(path) as doc:
            doc.turn(90)
            with self.assertRaises(folvane.FolvaneError) as caught:
                doc.save(self.dir / "out.pdf")
            self.assertEqual(caught.exception.kind, folvane.ErrorKind.ENCRYPTED)
            self.assertIn("assemble the document", str(caught.exception))
        with folvane.open(path, password="owner-pw") as doc:
            doc.turn(90)
            doc.save(self.dir / "out.pdf")
        self.qpdf_ok(self.dir / "out.pdf", "owner-pw")


if __name__ == "__main__":
    unittest.main()
