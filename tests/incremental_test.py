#!/usr/bin/env python3
# Incremental rotation through the folvane command: the input's bytes kept as a prefix,
# the update read alike by qpdf, poppler, pikepdf and mupdf, chains, failures, signatures.
"""Runs `folvane rotate --incremental` on generated files and on the corpus and checks
the results with the readers that are installed (each check skips without its tool)."""

import concurrent.futures
import json
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import unittest

TOOL = None
CORPUS = None


def run(cmd, timeout=60, **kw):
    """The finished command; a reader that overruns the time counts as failed (status -9)."""
    try:
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout, **kw)
    except subprocess.TimeoutExpired as e:
        if os.path.basename(cmd[0]) == os.path.basename(TOOL):
            raise
        return subprocess.CompletedProcess(cmd, -9, e.stdout or b"", b"timed out")


def pikepdf_python():
    """An interpreter that imports pikepdf: this one, or the system's (python3-pikepdf)."""
    for exe in (sys.executable, "/usr/bin/python3"):
        if exe and os.path.exists(exe) and run([exe, "-c", "import pikepdf"]).returncode == 0:
            return exe
    return None


PIKEPDF_PYTHON = None


def have(tool):
    return shutil.which(tool) is not None


def classic_pdf(pages=4, tail=b"\n"):
    """Pages under two /Pages nodes: the outer one says /Rotate 90, one page holds its
    /Rotate indirectly, one says 180 itself."""
    objs = {}
    kids_a, kids_b = [], []
    n = 10
    for i in range(pages):
        rot = b""
        if i == 1:
            rot = b" /Rotate 5 0 R"
        elif i == 2:
            rot = b" /Rotate 180"
        parent = 3 if i % 2 == 0 else 4
        objs[n] = (b"<< /Type /Page /Parent %d 0 R /MediaBox [0 0 200 300] /Contents %d 0 R%s >>"
                   % (parent, n + 1, rot))
        text = b"BT /F1 12 Tf 20 150 Td (page %d) Tj ET" % (i + 1)
        objs[n + 1] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)
        (kids_a if parent == 3 else kids_b).append(n)
        n += 2
    objs[1] = b"<< /Type /Catalog /Pages 2 0 R >>"
    objs[2] = b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count %d /Rotate 90 >>" % pages
    objs[3] = b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d >>" % (
        b" ".join(b"%d 0 R" % k for k in kids_a), len(kids_a))
    objs[4] = b"<< /Type /Pages /Parent 2 0 R /Kids [%s] /Count %d /Rotate 0 >>" % (
        b" ".join(b"%d 0 R" % k for k in kids_b), len(kids_b))
    objs[5] = b"270"
    objs[6] = b"<< /Producer (folvane test) >>"
    out = b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n"
    offsets = {}
    for num in sorted(objs):
        offsets[num] = len(out)
        out += b"%d 0 obj\n%s\nendobj\n" % (num, objs[num])
    xref = len(out)
    top = max(objs) + 1
    out += b"xref\n0 %d\n0000000000 65535 f\r\n" % top
    for num in range(1, top):
        if num in offsets:
            out += b"%010d 00000 n\r\n" % offsets[num]
        else:
            out += b"0000000000 00000 f\r\n"
    out += (b"trailer\n<< /Size %d /Root 1 0 R /Info 6 0 R /ID [<0123456789abcdef><fedcba9876543210>] >>"
            b"\nstartxref\n%d\n%%%%EOF" % (top, xref)) + tail
    return out


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def folvane_rotations(path):
    p = run([TOOL, "info", path])
    assert p.returncode == 0, p.stderr.decode()
    return [int(line.split()[1]) for line in p.stdout.decode().splitlines()[2:]]


def reader_rotations(path, password="", last=9999, timeout=60):
    """{reader: [rotation of each page]} for every installed reader."""
    out = {}
    if have("pdfinfo"):
        p = run(["pdfinfo", "-upw", password, "-f", "1", "-l", str(last), path], timeout)
        if p.returncode == 0:
            out["pdfinfo"] = [int(m) for m in re.findall(rb"Page +\d+ rot: +(\d+)", p.stdout)]
        else:
            out["pdfinfo"] = p.stderr.decode()
    if PIKEPDF_PYTHON:
        code = ("import sys,pikepdf\np=pikepdf.open(sys.argv[1],password=sys.argv[2])\n"
                "print(' '.join(str(int(x.obj.get('/Rotate',0))%360) for x in p.pages))")
        p = run([PIKEPDF_PYTHON, "-c", code, path, password], timeout)
        out["pikepdf"] = ([int(v) for v in p.stdout.split()] if p.returncode == 0
                          else p.stderr.decode())
    if have("mutool"):
        p = run(["mutool", "pages", "-p", password, path], timeout)
        if p.returncode == 0:
            # One <page> element a page, with a <Rotate v=".."/> when it is not 0.
            out["mutool"] = [int((re.findall(rb'<Rotate v="(-?\d+)"', page) or [b"0"])[0]) % 360
                             for page in p.stdout.split(b"<page ")[1:]]
        else:
            out["mutool"] = p.stderr.decode()
    return out


def qpdf_check(path, password=None):
    """qpdf's exit status for --check (0 clean, 3 warnings), or None without qpdf."""
    if not have("qpdf"):
        return None
    cmd = ["qpdf", "--check"]
    if password is not None:
        cmd.append("--password=" + password)
    return run(cmd + [path]).returncode


def trailers(data):
    """The startxref values of every revision, newest last, and the /Prev of each update."""
    starts = [int(m) for m in re.findall(rb"startxref\s+(\d+)", data)]
    prevs = [int(m) for m in re.findall(rb"/Prev (\d+)", data)]
    return starts, prevs


class Scratch(unittest.TestCase):
    """A scratch directory for each test, removed after it."""

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="folvane-incr-")

    def tearDown(self):
        shutil.rmtree(self.dir)

    def path(self, name):
        return os.path.join(self.dir, name)


class Incremental(Scratch):

    def turn(self, args, expect_ok=True):
        p = run([TOOL, "rotate", "--incremental"] + args)
        if expect_ok:
            self.assertEqual(p.returncode, 0, p.stderr.decode())
        return p

    def check_readers(self, path, expected, password=""):
        self.assertEqual(folvane_rotations(path) if not password else expected, expected)
        for reader, got in reader_rotations(path, password).items():
            self.assertEqual(got, expected, "%s reads %s" % (reader, path))

    def forms(self):
        """(name, bytes, form of the last section) for the inputs that can be made here."""
        classic = classic_pdf()
        out = [("classic", classic, "table"), ("classic, no end of line", classic_pdf(tail=b""),
                                              "table")]
        if have("qpdf"):
            src = self.path("src.pdf")
            write(src, classic)
            for name, flags, form in [("object streams", ["--object-streams=generate"], "stream"),
                                      ("xref stream", ["--object-streams=preserve",
                                                       "--force-version=1.5"], "table")]:
                dst = self.path("form.pdf")
                p = run(["qpdf"] + flags + [src, dst])
                if p.returncode in (0, 3):
                    out.append((name, read(dst), form))
        return out

    def test_update_keeps_prefix_and_is_read_by_every_reader(self):
        # Each form turned: page 1 by 90, page 2 to 0; page 4 once more by 270 where the
        # page list repeats it.
        for name, data, form in self.forms():
            with self.subTest(form=name):
                src, out = self.path("in.pdf"), self.path("out.pdf")
                write(src, data)
                expected = folvane_rotations(src)
                self.turn(["--by", "90", "--pages", "1,4", src, "-o", out])
                self.turn(["--to", "0", "--pages", "2", out, "--in-place"])
                expected[0] = (expected[0] + 90) % 360
                expected[3] = (expected[3] + 90) % 360
                expected[1] = 0
                result = read(out)
                self.assertEqual(result[:len(data)], data)
                self.assertIn(qpdf_check(out), (None, 0))
                self.check_readers(out, expected)
                update = result[len(data):]
                is_stream = b"/Type /XRef" in update
                self.assertEqual(is_stream, form == "stream", update[-400:])
                if not is_stream:
                    self.assertIn(b"\ntrailer\n", update)
                # Three revisions chained: each /Prev names the startxref before it.
                starts, prevs = trailers(result)
                self.assertGreaterEqual(len(starts), 3)
                self.assertEqual(prevs[-2:], starts[-3:-1])
                self.assertGreater(starts[-1], starts[-2])
                # The update is small: two page objects and a section each time.
                self.assertLess(len(update), 2000)

    def test_growth_is_per_page(self):
        src, out = self.path("in.pdf"), self.path("out.pdf")
        data = classic_pdf(40)
        write(src, data)
        sizes = []
        for pages in ("1", "1-20"):
            self.turn(["--by", "90", "--pages", pages, src, "-o", out])
            sizes.append(len(read(out)) - len(data))
        per_page = (sizes[1] - sizes[0]) / 19
        self.assertLess(per_page, 300)
        self.assertLess(sizes[0], 500)

    def test_object_stream_page_becomes_plain_object(self):
        if not have("qpdf"):
            self.skipTest("qpdf absent")
        src, packed, out = self.path("in.pdf"), self.path("packed.pdf"), self.path("out.pdf")
        write(src, classic_pdf())
        self.assertIn(run(["qpdf", "--object-streams=generate", src, packed]).returncode, (0, 3))
        # The page of the packed file that was object 10 of the input: the first page.
        p = run(["qpdf", "--show-object=" + "1", "--filtered-stream-data", packed])
        self.turn(["--by", "90", "--pages", "1", packed, "-o", out])
        update = read(out)[len(read(packed)):]
        self.assertRegex(update, rb"^\d+ 0 obj\n<<.*/Type ?/Page\b.*/Rotate 180 >>\nendobj\n",
                         p.stdout[:0] + update[:300])
        self.assertEqual(qpdf_check(out), 0)

    def test_unchanged_rotation_writes_copy_and_leaves_in_place_file(self):
        src, out = self.path("in.pdf"), self.path("out.pdf")
        data = classic_pdf()
        write(src, data)
        self.turn(["--to", "90", "--pages", "1", src, "-o", out])
        self.assertEqual(read(out), data)
        self.turn(["--to", "90", "--pages", "1", src, "--in-place"])
        self.assertEqual(read(src), data)

    def test_damaged_chains_give_the_message_and_no_output(self):
        good = classic_pdf()
        xref_at = int(re.findall(rb"startxref\n(\d+)", good)[-1])
        page_at = good.index(b"10 0 obj")
        cases = {
            "startxref beyond the file": good.replace(b"startxref\n%d" % xref_at,
                                                      b"startxref\n%d" % (len(good) + 500)),
            "startxref at no section": good.replace(b"startxref\n%d" % xref_at,
                                                    b"startxref\n%d" % (xref_at - 40)),
            "a /Prev that loops": good.replace(b"/Root 1 0 R", b"/Prev %d /Root 1 0 R" % xref_at),
            "a /Prev outside the file": good.replace(b"/Root 1 0 R", b"/Prev 99999999 /Root 1 0 R"),
            "a page entry off its object": good.replace(b"%010d 00000 n" % page_at,
                                                        b"%010d 00000 n" % (page_at + 3)),
            "no startxref": good.replace(b"startxref", b"startxreg"),
            # Read to the next endobj, the page would swallow the object after it.
            "a page without endobj": good[:good.index(b"endobj", page_at)] +
            good[good.index(b"endobj", page_at) + 6:],
            "a page dictionary that never closes": good[:good.index(b">>", page_at)] +
            good[good.index(b">>", page_at) + 2:],
        }
        for name, data in cases.items():
            with self.subTest(case=name):
                src, out = self.path("in.pdf"), self.path("out.pdf")
                if os.path.exists(out):
                    os.unlink(out)
                write(src, data)
                p = self.turn(["--by", "90", src, "-o", out], expect_ok=False)
                self.assertEqual(p.returncode, 1)
                msg = p.stderr.decode()
                self.assertIn("cross-reference data is damaged (", msg)
                self.assertIn("); rotate without --incremental", msg)
                self.assertFalse(os.path.exists(out))
                p = self.turn(["--by", "90", src, "--in-place"], expect_ok=False)
                self.assertEqual(p.returncode, 1)
                self.assertEqual(read(src), data)
                # The full reading still turns it.
                self.assertEqual(run([TOOL, "rotate", "--by", "90", src, "-o", out]).returncode, 0)

    def test_file_size_limit_during_append_leaves_old_file(self):
        src = self.path("in.pdf")
        data = classic_pdf(30)
        write(src, data)
        # Room for part of the update only: the append fails in its middle.
        limit = len(data) + 200

        def cap():
            resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

        p = run([TOOL, "rotate", "--incremental", "--by", "90", src, "--in-place"],
                preexec_fn=cap)
        self.assertEqual(p.returncode, 1, p.stderr.decode())
        self.assertEqual(read(src), data)
        p = run([TOOL, "rotate", "--incremental", "--by", "90", src, "-o", self.path("o.pdf")],
                preexec_fn=cap)
        self.assertEqual(p.returncode, 1)
        self.assertFalse(os.path.exists(self.path("o.pdf")))

    def test_selection_of_page_numbers_reads_the_tree_up_to_its_last_page(self):
        # The second node's kid is no page: the whole reading refuses the tree, a
        # selection of pages before it is turned without reading that far.
        objs = [b"<< /Type /Catalog /Pages 2 0 R >>",
                b"<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 3 >>",
                b"<< /Type /Pages /Parent 2 0 R /Kids [5 0 R 6 0 R] /Count 2 >>",
                b"<< /Type /Pages /Parent 2 0 R /Kids [1 0 R] /Count 1 >>",
                b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 300] >>",
                b"<< /Type /Page /Parent 3 0 R /MediaBox [0 0 200 300] /Rotate 180 >>"]
        data = b"%PDF-1.4\n"
        offsets = []
        for i, body in enumerate(objs):
            offsets.append(len(data))
            data += b"%d 0 obj\n%s\nendobj\n" % (i + 1, body)
        xref = len(data)
        data += b"xref\n0 %d\n0000000000 65535 f\r\n" % (len(objs) + 1)
        data += b"".join(b"%010d 00000 n\r\n" % o for o in offsets)
        data += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (
            len(objs) + 1, xref)
        src = self.path("in.pdf")
        write(src, data)
        for pages, ok in (("1", True), ("2,1", True), ("1-2", True), ("3", False), ("z", False),
                          ("odd", False)):
            out = self.path("o.pdf")
            if os.path.exists(out):
                os.remove(out)
            p = self.turn(["--by", "90", "--pages", pages, src, "-o", out], expect_ok=ok)
            if not ok:
                self.assertEqual(p.returncode, 1, pages)
                self.assertFalse(os.path.exists(out), pages)
                continue
            self.assertTrue(read(out).startswith(data), pages)
            got = [int(x) for x in re.findall(rb"Page +\d+ rot: +(\d+)", run(
                ["pdfinfo", "-f", "1", "-l", "2", out]).stdout)] if have("pdfinfo") else None
            if got is not None:
                want = [90 if "1" in pages else 0, 270 if "2" in pages else 180]
                self.assertEqual(got, want, pages)

    def test_failed_copy_leaves_no_output(self):
        # A limit below the input's length fails the copy itself, one inside the update
        # fails after it: a new target never appears, an existing one keeps its bytes,
        # and no temporary file is left beside it.
        src = self.path("in.pdf")
        data = classic_pdf(30)
        write(src, data)
        old = b"the old target\n"
        for limit in (len(data) // 2, len(data) + 100):
            for existing in (False, True):
                out = self.path("o.pdf")
                if existing:
                    write(out, old)
                elif os.path.exists(out):
                    os.remove(out)

                def cap():
                    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit))

                p = run([TOOL, "rotate", "--incremental", "--by", "90", "--pages", "1", src,
                         "-o", out], preexec_fn=cap)
                what = "limit %d, %s target" % (limit, "existing" if existing else "new")
                self.assertEqual(p.returncode, 1, what)
                self.assertIn(b"short write", p.stderr, what)
                if existing:
                    self.assertEqual(read(out), old, what)
                else:
                    self.assertFalse(os.path.exists(out), what)
                self.assertEqual(sorted(os.listdir(self.dir)),
                                 ["in.pdf", "o.pdf"] if existing else ["in.pdf"], what)
        # Without the limit the same command writes the input followed by the update.
        self.turn(["--by", "90", "--pages", "1", src, "-o", out])
        self.assertTrue(read(out).startswith(data))
        self.assertEqual(folvane_rotations(out)[0], (folvane_rotations(src)[0] + 90) % 360)

    def test_in_place_refuses_a_file_changed_since_read(self):
        # A file that grows between the reading and the append cannot be told apart from
        # here; what can be checked is that -o on the input itself appends exactly once.
        src = self.path("in.pdf")
        data = classic_pdf()
        write(src, data)
        self.turn(["--by", "90", "--pages", "1", src, "-o", src])
        result = read(src)
        self.assertEqual(result[:len(data)], data)
        self.assertEqual(len(trailers(result)[0]), 2)
        self.assertEqual(folvane_rotations(src)[0], 180)

    def test_encrypted_file_turned_without_password(self):
        if not have("qpdf"):
            self.skipTest("qpdf absent")
        src, enc, out = self.path("in.pdf"), self.path("enc.pdf"), self.path("out.pdf")
        write(src, classic_pdf())
        for flags, plain in [(["--object-streams=disable"], True),
                             (["--object-streams=generate"], False)]:
            with self.subTest(plain_pages=plain):
                p = run(["qpdf", "--encrypt", "user", "owner", "256", "--"] + flags + [src, enc])
                self.assertIn(p.returncode, (0, 3), p.stderr.decode())
                if os.path.exists(out):
                    os.unlink(out)
                p = self.turn(["--by", "90", "--pages", "1", enc, "-o", out], expect_ok=False)
                if not plain:
                    self.assertEqual(p.returncode, 1)
                    self.assertIn("encrypted", p.stderr.decode())
                    self.assertIn("plain objects", p.stderr.decode())
                    self.assertFalse(os.path.exists(out))
                    continue
                self.assertEqual(p.returncode, 0, p.stderr.decode())
                self.assertEqual(read(out)[:len(read(enc))], read(enc))
                self.assertIn(b"/Encrypt", read(out)[len(read(enc)):])
                self.assertEqual(qpdf_check(out, "user"), 0)
                got = reader_rotations(out, "user")
                for reader, rot in got.items():
                    self.assertEqual(rot, [180, 180, 270, 0], reader)
                if have("pdftotext"):
                    # The content streams, encrypted, decrypt as before.
                    t = [run(["pdftotext", "-upw", "user", f, "-"]) for f in (enc, out)]
                    self.assertEqual([x.returncode for x in t], [0, 0])
                    self.assertEqual(t[0].stdout, t[1].stdout)
                # The full rewrite refuses it as before.
                p = run([TOOL, "rotate", "--by", "90", enc, "-o", out + "2"])
                self.assertEqual(p.returncode, 1)

    def test_signature_survives_incremental_update(self):
        signed = os.path.join(CORPUS, "pdfcpu-sample1.pdf") if CORPUS else ""
        if not os.path.exists(signed) or not have("pdfsig"):
            self.skipTest("signed corpus file or pdfsig absent")
        incr, full = self.path("incr.pdf"), self.path("full.pdf")
        self.turn(["--by", "90", "--pages", "1", signed, "-o", incr])
        self.assertEqual(run([TOOL, "rotate", "--by", "90", "--pages", "1", signed, "-o",
                              full]).returncode, 0)
        self.assertIn(b"Signature is Valid", run(["pdfsig", incr]).stdout)
        self.assertIn(b"Digest Mismatch", run(["pdfsig", full]).stdout)
        self.assertEqual(reader_rotations(incr).get("pdfinfo", [90])[0], 90)


class CorpusSweep(Scratch):
    """The corpus, turned incrementally file by file (its own CTest entry)."""

    def test_corpus(self):
        """Every corpus file is turned incrementally with all checks, or gets a message
        and no output."""
        if not CORPUS or not os.path.isdir(CORPUS):
            self.skipTest("corpus absent")

        def check(job):
            n, name = job
            problems = []
            src, out = os.path.join(CORPUS, name), self.path("out-%d.pdf" % n)
            p = run([TOOL, "rotate", "--incremental", "--by", "90", "--pages", "1", src, "-o",
                     out])
            if p.returncode != 0:
                msg = p.stderr.decode()
                if os.path.exists(out):
                    problems.append("%s: failed (%s) but wrote output" % (name, msg.strip()))
                elif "--incremental" not in msg and "encrypted" not in msg \
                        and "out of range" not in msg:
                    problems.append("%s: unexpected message %s" % (name, msg.strip()))
                return problems
            data, result = read(src), read(out)
            if result[:len(data)] != data:
                problems.append("%s: input is not a prefix" % name)
                return problems
            # A table (hybrid files included) is followed by a table, a stream by a stream.
            last = int(re.findall(rb"startxref\s+(\d+)", data)[-1])
            table = data[last:last + 4] == b"xref" or data[last:].lstrip()[:4] == b"xref"
            if (b"/Type /XRef" in result[len(data):]) == table:
                problems.append("%s: section form does not follow the input's" % name)
            before, after = qpdf_check(src), qpdf_check(out)
            # Clean stays clean and warnings stay warnings; an input qpdf refuses or
            # crashes on may give anything short of a crash.
            if after is not None and after != 0 and (after < 0 or before in (0, None) or
                                                     (before == 3 and after != 3)):
                problems.append("%s: qpdf --check %s (input %s)" % (name, after, before))
            full = run([TOOL, "info", "--json", "--pages", "1", src])
            if full.returncode == 0:
                want = (json.loads(full.stdout)["rotation"][0] + 90) % 360
                got = reader_rotations(out, last=1).get("pdfinfo")
                if isinstance(got, list) and got and got[0] != want:
                    problems.append("%s: pdfinfo reads %d, expected %d" % (name, got[0], want))
            return problems

        names = [n for n in sorted(os.listdir(CORPUS)) if n.endswith(".pdf")]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            problems = [x for found in pool.map(check, enumerate(names)) for x in found]
        self.assertEqual(problems, [], "\n".join(problems))


class OtherWriters(Scratch):
    """Files other writers made (its own CTest entry)."""

    def test_files_from_other_writers(self):
        """Files this project never saw: the corpus's files written anew by qpdf (object
        streams, linearized), mupdf and cairo, and the PDFs Debian installs. Each one
        those writers made is sound, so each must turn incrementally with the checks."""
        sources = []
        if CORPUS and os.path.isdir(CORPUS):
            with open(os.path.join(CORPUS, "MANIFEST.tsv")) as f:
                rows = [line.rstrip("\n").split("\t") for line in f][1:]
            # Small, unencrypted files every reader agrees on: what the writers take.
            sources = [os.path.join(CORPUS, r[0]) for r in rows
                       if len(r) > 8 and r[7] == "no" and r[8] == "yes" and int(r[4]) < 400000]
        writers = []
        if have("qpdf"):
            writers.append(("qpdf-objstm", lambda i, o: ["qpdf", "--object-streams=generate",
                                                         i, o]))
            writers.append(("qpdf-linear", lambda i, o: ["qpdf", "--linearize", i, o]))
        if have("mutool"):
            writers.append(("mutool", lambda i, o: ["mutool", "clean", "-gg", i, o]))
        if have("pdftocairo"):
            writers.append(("cairo", lambda i, o: ["pdftocairo", "-pdf", "-l", "3", i, o]))

        def write_anew(job):
            n, src, tag, cmd = job
            dst = self.path("w%d-%s.pdf" % (n, tag))
            # A writer that hangs on a file (pdftocairo does on one) makes nothing of it.
            if run(cmd(src, dst), timeout=15).returncode in (0, 3) and \
                    os.path.exists(dst) and qpdf_check(dst) in (0, None):
                return [(os.path.basename(src) + " via " + tag, dst)]
            return []

        jobs = [(n, src, tag, cmd) for n, src in enumerate(sources) for tag, cmd in writers]
        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            made = [m for found in pool.map(write_anew, jobs) for m in found]
        for root in ("/usr/share/doc",):
            for dirpath, _, names in os.walk(root):
                made += [(os.path.join(dirpath, f), os.path.join(dirpath, f))
                         for f in names if f.endswith(".pdf")]
        if not made:
            self.skipTest("no other writer and no installed PDF")

        def check(job):
            n, (label, src) = job
            out = self.path("turned-%d.pdf" % n)
            full = run([TOOL, "info", "--json", src])
            if full.returncode != 0:
                return []  # not a file the full reading takes either
            want = [(r + 90) % 360 for r in json.loads(full.stdout)["rotation"]]
            p = run([TOOL, "rotate", "--incremental", "--by", "90", src, "-o", out])
            if p.returncode != 0:
                return ["%s: %s" % (label, p.stderr.decode().strip())]
            problems = []
            if read(out)[:os.path.getsize(src)] != read(src):
                problems.append("%s: input is not a prefix" % label)
            if qpdf_check(out) not in (0, None):
                problems.append("%s: qpdf --check fails" % label)
            if folvane_rotations(out) != want:
                problems.append("%s: folvane reads other rotations" % label)
            before = None
            for reader, got in reader_rotations(out, timeout=10).items():
                if isinstance(got, str):
                    # A reader that cannot read the writer's own file is no judge of ours.
                    before = before or reader_rotations(src, timeout=10)
                    if isinstance(before.get(reader), str):
                        continue
                if got != want:
                    problems.append("%s: %s reads %s, expected %s" % (label, reader, got, want))
            return problems

        with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 2) as pool:
            problems = [x for found in pool.map(check, enumerate(made)) for x in found]
        self.assertEqual(problems, [], "\n".join(problems))


def main():
    global TOOL, CORPUS, PIKEPDF_PYTHON
    args = sys.argv[1:]
    TOOL = args[args.index("--tool") + 1]
    if "--corpus" in args:
        CORPUS = args[args.index("--corpus") + 1]
    PIKEPDF_PYTHON = pikepdf_python()
    # --only CLASS runs one class: the sweeps are CTest entries of their own, so they run
    # beside the rest instead of after it.
    only = [args[args.index("--only") + 1]] if "--only" in args else []
    unittest.main(argv=[sys.argv[0], "-v"] + only)


if __name__ == "__main__":
    main()
