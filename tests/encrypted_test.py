#!/usr/bin/env python3
# Encrypted inputs through the folvane command: files qpdf encrypts at test time from a
# generated input, answered as poppler and qpdf answer them and turned keeping their encryption.
"""Encrypts a generated file with qpdf in every form folvane reads (RC4 40 and 128 bits,
AES-128, AES-256 of revisions 5 and 6, with and without object streams, with an empty
or a given user password, with withheld permissions), then checks that `folvane info`
answers as pdfinfo and qpdf do when opened with the same password, that turned outputs
keep the input's bytes and encryption and open in qpdf (--check clean) and poppler with
the new rotations and the same text, and that missing and wrong passwords are refused.
Skips without qpdf; the poppler checks skip without poppler-utils."""

import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None


def run(cmd, stdin=None):
    return subprocess.run(cmd, input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60)


def have(tool):
    return shutil.which(tool) is not None


def source_pdf():
    """Four pages: rotations 0, 90 (inherited), 180 and 270 (indirect); each page
    dictionary holds strings, each content stream the page's own words."""
    objs = {
        1: b"<< /Type /Catalog /Pages 2 0 R >>",
        2: b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 4 /MediaBox [0 0 612 792] >>",
        3: b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R 7 0 R 8 0 R] /Count 4 >>",
        4: b"<< /Type /Pages /Parent 2 0 R /Kids [] /Count 0 /Rotate 90 >>",
        13: b"270",
        14: b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        15: b"<< /Title (An \\(encrypted\\) test) /Producer <48656c6c6f> >>",
    }
    rot = {5: b"", 6: b"/Rotate 90 ", 7: b"/Rotate 180 ", 8: b"/Rotate 13 0 R "}
    for i, num in enumerate((5, 6, 7, 8)):
        objs[num] = (b"<< /Type /Page /Parent 3 0 R /Contents %d 0 R %s"
                     b"/Resources << /Font << /F1 14 0 R >> >> "
                     b"/PieceInfo << /T << /LastModified (D:2024010%d) /Private <7061676520%02x> >> >> >>"
                     % (num + 4, rot[num], i, 0x31 + i))
        text = b"BT /F1 18 Tf 72 500 Td (Words of page %d, upright on the page) Tj ET" % (i + 1)
        objs[num + 4] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)
    out = bytearray(b"%PDF-1.7\n%\xe2\xe3\xcf\xd3\n")
    size = max(objs) + 1
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
    xref = len(out)
    out += b"xref\n0 %d\n0000000000 65535 f \n" % size
    for n in range(1, size):
        out += (b"%010d 00000 n \n" % offsets[n]) if n in offsets else b"0000000000 00000 f \n"
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 15 0 R "
            b"/ID [<00112233445566778899aabbccddeeff><00112233445566778899aabbccddeeff>] >>\n"
            b"startxref\n%d\n%%%%EOF\n" % (size, xref))
    return bytes(out)


# name, qpdf --encrypt key length and options, object streams, user password
CASES = [
    ("rc4-40", ["40"], False, ""),
    ("rc4-128", ["128"], False, ""),
    ("rc4-128-objstm", ["128"], True, ""),
    ("aes-128", ["128", "--use-aes=y"], False, ""),
    ("aes-128-objstm", ["128", "--use-aes=y"], True, ""),
    ("aes-256-r5", ["256", "--force-R5"], False, ""),
    ("aes-256", ["256"], False, ""),
    ("aes-256-objstm", ["256"], True, ""),
    ("user-rc4-40", ["40"], False, "user-pw"),
    ("user-aes-128-objstm", ["128", "--use-aes=y"], True, "user-pw"),
    ("user-aes-256-objstm", ["256"], True, "user-pw"),
]
OWNER = "owner-pw"


def encrypt(src, dst, key, objstm, user, owner=OWNER, extra=()):
    cmd = ["qpdf", "--allow-weak-crypto"]
    cmd += ["--object-streams=generate" if objstm else "--object-streams=disable"]
    cmd += ["--encrypt", user, owner, key[0]] + key[1:] + list(extra) + ["--", src, dst]
    p = run(cmd)
    if p.returncode not in (0, 3):
        raise RuntimeError(p.stderr.decode())


def poppler_password(password):
    """poppler's options for the password: the owner's is given as such."""
    return ["-opw" if password == OWNER else "-upw", password]


def pdfinfo_rotations(path, password):
    p = run(["pdfinfo"] + poppler_password(password) + ["-f", "1", "-l", "99", path])
    if p.returncode != 0:
        return None
    return [int(m) for m in re.findall(rb"^Page +\d+ rot: +(\d+)", p.stdout, re.M)]


def pikepdf_python():
    """An interpreter that has pikepdf (this one, or the system's), or None."""
    for exe in (sys.executable, "/usr/bin/python3"):
        if os.path.exists(exe) and run([exe, "-c", "import pikepdf"]).returncode == 0:
            return exe
    return None


PIKEPDF_OPEN = """import pikepdf, sys
with pikepdf.open(sys.argv[1], password=sys.argv[2]) as p:
    print(len(p.pages), int(p.is_encrypted))
"""


def text(path, password):
    p = run(["pdftotext"] + poppler_password(password) + [path, "-"])
    return p.stdout if p.returncode == 0 else None


def encryption(path, password):
    """qpdf's account of the encryption: revision, permissions, methods."""
    p = run(["qpdf", "--show-encryption", "--password=" + password, path])
    return p.stdout.decode() if p.returncode == 0 else None


PIKEPDF = pikepdf_python()


class Encrypted(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not have("qpdf"):
            raise unittest.SkipTest("qpdf absent")
        cls.dir = tempfile.mkdtemp(prefix="folvane-encrypted-")
        cls.src = os.path.join(cls.dir, "plain.pdf")
        with open(cls.src, "wb") as f:
            f.write(source_pdf())
        cls.pwfile = {}
        for pw in ("", "user-pw", OWNER, "not-it-9"):
            path = os.path.join(cls.dir, "pw-%d" % len(cls.pwfile))
            with open(path, "w") as f:
                f.write(pw + "\n")
            cls.pwfile[pw] = path
        cls.files = {}
        for name, key, objstm, user in CASES:
            path = os.path.join(cls.dir, name + ".pdf")
            encrypt(cls.src, path, key, objstm, user)
            cls.files[name] = path

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir, ignore_errors=True)

    def folvane(self, args, password=None):
        """The command run with the password from a file (none when None); no password
        may show in what it prints."""
        cmd = [TOOL] + args[:1]
        if password is not None:
            cmd += ["--password-file", self.pwfile[password]]
        p = run(cmd + args[1:])
        for pw in ("user-pw", OWNER, "not-it-9"):
            self.assertNotIn(pw.encode(), p.stdout + p.stderr)
        return p

    def info(self, path, password=None):
        import json
        p = self.folvane(["info", "--json", path], password)
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        return json.loads(p.stdout)["rotation"]

    def check_output(self, enc, out, password, want):
        """out is enc turned: enc's bytes then an update, opened by qpdf and poppler with
        the same password, the rotations want, the text and encryption of enc."""
        with open(enc, "rb") as f:
            before = f.read()
        with open(out, "rb") as f:
            after = f.read()
        self.assertEqual(after[:len(before)], before)
        self.assertIn(b"/Encrypt", after[len(before):])
        p = run(["qpdf", "--check", "--password=" + password, out])
        self.assertEqual(p.returncode, 0, p.stdout.decode() + p.stderr.decode())
        self.assertNotIn(b"WARNING", p.stderr)
        self.assertEqual(encryption(out, password), encryption(enc, password))
        self.assertEqual(self.info(out, password or None), want)
        if have("pdfinfo"):
            self.assertEqual(pdfinfo_rotations(out, password), want)
        if have("pdftotext"):
            self.assertEqual(text(out, password), text(enc, password))
        if PIKEPDF:
            p = run([PIKEPDF, "-c", PIKEPDF_OPEN, out, password])
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.assertEqual(p.stdout.split(), [b"4", b"1"])
        # The strings of the pages, those encrypted anew among them, read as they did.
        p = run(["qpdf", "--password=" + password, "--decrypt", "--qdf",
                 "--object-streams=disable", out, "-"])
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        for n in range(1, 5):
            self.assertIn(b"(page %d)" % n, p.stdout)
            self.assertIn(b"(D:2024010%d)" % (n - 1), p.stdout)

    def test_answers_and_outputs(self):
        want = [0, 90, 180, 270]
        turned = [90, 90, 270, 270]  # pages 1 and 3 turned by 90

        def one(name, user, password, incremental):
            enc = self.files[name]
            out = os.path.join(self.dir, "%s-%s-%d.pdf" % (name, len(password), incremental))
            got = self.info(enc, password if password or user else None)
            self.assertEqual(got, want)
            p = run(["qpdf", "--show-npages", "--password=" + password, enc])
            self.assertEqual(int(p.stdout), 4)
            if have("pdfinfo"):
                self.assertEqual(pdfinfo_rotations(enc, password), want)
            args = ["rotate", "--by", "90", "--pages", "1,3", enc, "-o", out]
            if incremental:
                args.insert(1, "--incremental")
            p = self.folvane(args, password if password or user else None)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            self.check_output(enc, out, password, turned)

        jobs = []
        for name, _, _, user in CASES:
            for password in ([user] if user else ["", OWNER][:1]) + [OWNER]:
                for incremental in (False, True):
                    jobs.append((name, user, password, incremental))
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            futures = {pool.submit(one, *j): j for j in jobs}
            for fut, job in futures.items():
                with self.subTest(job=job):
                    fut.result()

    def test_orientation(self):
        """The orientation of every encrypted file is read from its decrypted content,
        as from the plain file: each page's text upright before its rotation."""
        import json

        def orientation(path, password):
            p = self.folvane(["info", "--orientation", "--json", path], password)
            self.assertEqual(p.returncode, 0, p.stderr.decode())
            return [(o["turn"], o["method"]) for o in json.loads(p.stdout)["orientation"]]

        want = [(0, "text"), (270, "text"), (180, "text"), (90, "text")]
        self.assertEqual(orientation(self.src, None), want)
        for name, _, _, user in CASES:
            with self.subTest(name=name):
                self.assertEqual(orientation(self.files[name], user or None), want)

    def test_signature_stays_valid(self):
        """An encrypted file signed by pdfsig and then turned keeps a valid signature:
        the update leaves every signed byte as it was."""
        if not (have("pdfsig") and have("certutil")):
            self.skipTest("pdfsig or certutil absent")
        nss = os.path.join(self.dir, "nss")
        os.makedirs(nss, exist_ok=True)
        noise = os.path.join(self.dir, "noise")
        with open(noise, "wb") as f:
            f.write(os.urandom(64))
        db = "sql:" + nss
        self.assertEqual(run(["certutil", "-N", "-d", db, "--empty-password"]).returncode, 0)
        p = run(["certutil", "-S", "-x", "-n", "signer", "-s", "CN=folvane test", "-t", "CT,C,C",
                 "-k", "rsa", "-g", "2048", "-Z", "SHA256", "-v", "12", "-d", db, "-z", noise,
                 "-m", "1"])
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        for name in ("aes-256", "rc4-128-objstm"):
            with self.subTest(name=name):
                signed = os.path.join(self.dir, name + "-signed.pdf")
                out = os.path.join(self.dir, name + "-signed-out.pdf")
                p = run(["pdfsig", "-add-signature", "-nssdir", db, "-nick", "signer",
                         self.files[name], signed])
                if not os.path.exists(signed):
                    self.skipTest("this pdfsig cannot sign: " + p.stderr.decode()[:200])
                p = self.folvane(["rotate", "--by", "90", "--pages", "1", signed, "-o", out])
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                p = run(["pdfsig", out])
                self.assertIn(b"Signature is Valid", p.stdout)
                self.assertEqual(self.info(out), [90, 90, 180, 270])

    def test_missing_and_wrong_passwords(self):
        for name, _, _, user in CASES:
            enc = self.files[name]
            out = os.path.join(self.dir, name + "-refused.pdf")
            cases = [("not-it-9", "encrypted PDF: wrong password")]
            if user:
                cases.append((None, "encrypted PDF: password needed"))
            for password, message in cases:
                for args in (["info", enc], ["rotate", "--by", "90", enc, "-o", out],
                             ["rotate", "--incremental", "--by", "90", "--pages", "1", enc,
                              "-o", out]):
                    with self.subTest(name=name, password=password, args=args[:2]):
                        p = self.folvane(args, password)
                        if password is None and "--incremental" in args and "objstm" not in name:
                            # Plain page objects are turned without the password, their
                            # encrypted strings left as they are.
                            self.assertEqual(p.returncode, 0, p.stderr.decode())
                            self.check_output(enc, out, user, [90, 90, 180, 270])
                            os.unlink(out)
                            continue
                        self.assertEqual(p.returncode, 1)
                        self.assertIn(message, p.stderr.decode())
                        self.assertFalse(os.path.exists(out))

    def test_password_from_standard_input(self):
        enc = self.files["user-aes-256-objstm"]
        p = run([TOOL, "info", "--password-file", "-", enc], stdin=b"user-pw\n")
        self.assertEqual(p.returncode, 0, p.stderr.decode())
        p = run([TOOL, "info", "--password-file", "-", "-"], stdin=b"user-pw\n")
        self.assertEqual(p.returncode, 2)
        # No terminal to ask on: a clear failure.
        p = subprocess.run([TOOL, "info", "--password=-", enc], stdin=subprocess.DEVNULL,
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           start_new_session=True)
        self.assertEqual(p.returncode, 1)
        self.assertIn(b"needs a terminal", p.stderr)

    def test_permissions(self):
        # name, key, qpdf restrictions, the right the message names (None: turned)
        rows = [
            ("r2-no-modify", ["40"], ["--modify=n"], "modify the document"),
            ("r3-no-assembly", ["128"], ["--modify=none", "--assemble=n"],
             "assemble the document"),
            ("r6-no-assembly", ["256"], ["--modify=none", "--assemble=n"],
             "assemble the document"),
            ("r6-assembly-only", ["256"], ["--modify=assembly"], None),
            ("r4-print-only", ["128", "--use-aes=y"], ["--modify=none", "--extract=n"],
             "assemble the document"),
        ]
        for name, key, extra, right in rows:
            with self.subTest(name):
                enc = os.path.join(self.dir, name + ".pdf")
                out = os.path.join(self.dir, name + "-out.pdf")
                encrypt(self.src, enc, key, key[0] != "40", "", extra=extra)
                self.assertEqual(self.info(enc), [0, 90, 180, 270])  # info needs no right
                for incremental in (False, True):
                    args = ["rotate", "--by", "90", enc, "-o", out]
                    if incremental:
                        args.insert(1, "--incremental")
                    p = self.folvane(args)
                    if right is None:
                        self.assertEqual(p.returncode, 0, p.stderr.decode())
                        self.check_output(enc, out, "", [90, 180, 270, 0])
                        os.unlink(out)
                        continue
                    self.assertEqual(p.returncode, 1)
                    self.assertIn("withhold the right to " + right, p.stderr.decode())
                    # The refusal names the input it is about, not the output.
                    self.assertTrue(p.stderr.decode().startswith("folvane: " + enc + ": "),
                                    p.stderr.decode())
                    self.assertFalse(os.path.exists(out))
                    # The owner password grants every right.
                    p = self.folvane(args, OWNER)
                    self.assertEqual(p.returncode, 0, p.stderr.decode())
                    self.check_output(enc, out, OWNER, [90, 180, 270, 0])
                    os.unlink(out)


if __name__ == "__main__":
    args = sys.argv[1:]
    if len(args) >= 2 and args[0] == "--tool":
        TOOL = args[1]
        args = args[2:]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=1)
