"""The package itself: version, finding the shared library."""

from __future__ import annotations

import ctypes.util
import os
import re
import shutil
import unittest
from pathlib import Path
from typing import Optional
from unittest import mock

from support import SOURCE_ROOT, TempDirTest, folvane

from folvane import _lib


HEADER = SOURCE_ROOT / "include" / "folvane.h"


class VersionTest(unittest.TestCase):
    @unittest.skipUnless(HEADER.is_file(), "not in a source tree")
    def test_version_is_the_headers(self) -> None:
        text = HEADER.read_text(encoding="utf-8")
        parts = [
            re.search(rf"^#define FOLVANE_VERSION_{part} ([0-9]+)$", text, re.M)
            for part in ("MAJOR", "MINOR", "PATCH")
        ]
        self.assertTrue(all(parts), "the header lacks a FOLVANE_VERSION_* macro")
        self.assertEqual(folvane.__version__, ".".join(p.group(1) for p in parts if p))

    def test_typed_marker_is_in_the_package(self) -> None:
        self.assertTrue((Path(folvane.__file__).parent / "py.typed").is_file())


class FindLibraryTest(TempDirTest):
    """Where the shared library is looked for, in order."""

    def setUp(self) -> None:
        super().setUp()
        self.real = Path(folvane._library_path).resolve()
        # No system-wide copy, whatever this machine has installed.
        patcher = mock.patch.object(ctypes.util, "find_library", return_value=None)
        patcher.start()
        self.addCleanup(patcher.stop)
        # Under the sanitizer tests the library at hand is a sanitizer build,
        # which the search passes over unless told otherwise.
        self.sanitized = _lib.is_sanitizer_build(self.real)
        self.env = {_lib.SANITIZER_VAR: "1"} if self.sanitized else {}

    def need_plain_library(self) -> None:
        if self.sanitized:
            self.skipTest("the library at hand is a sanitizer build")

    def sanitizer_copy(self, path: Path) -> None:
        """A loadable copy of the library that reads as a sanitizer build."""
        path.write_bytes(self.real.read_bytes() + b"\0__asan_init\0")

    def checkout(self, *builds: str, base: Optional[Path] = None) -> Path:
        """A fake checkout in base (the temporary directory); returns its
        package dir."""
        base = self.dir if base is None else base
        (base / "include").mkdir(parents=True)
        (base / "include" / "folvane.h").write_text("/* */\n")
        (base / "CMakeLists.txt").write_text("project(folvane)\n")
        package = base / "python" / "folvane"
        package.mkdir(parents=True)
        for build in builds:
            (base / build).mkdir()
        return package

    def test_variable_wins(self) -> None:
        package = self.checkout("build")
        shutil.copyfile(self.real, package / _lib.BUNDLED_NAME)
        shutil.copyfile(self.real, self.dir / "build" / "libfolvane.so")
        lib, name = _lib.load_library({_lib.ENV_VAR: str(self.real)}, package)
        self.assertEqual(name, str(self.real))
        self.assertEqual(lib.folvane_init(), 1)

    def test_variable_loads_a_sanitizer_build_without_asking(self) -> None:
        named = self.dir / "libfolvane-asan.so"
        self.sanitizer_copy(named)
        lib, name = _lib.load_library({_lib.ENV_VAR: str(named)}, self.checkout())
        self.assertEqual(name, str(named))
        self.assertEqual(lib.folvane_init(), 1)

    def test_bundled_library_comes_before_the_system_and_the_tree(self) -> None:
        package = self.checkout("build")
        bundled = package / _lib.BUNDLED_NAME
        shutil.copyfile(self.real, bundled)
        shutil.copyfile(self.real, self.dir / "build" / "libfolvane.so")
        with mock.patch.object(ctypes.util, "find_library", return_value=str(self.real)):
            lib, name = _lib.load_library(dict(self.env), package)
        self.assertEqual(name, str(bundled))
        self.assertEqual(lib.folvane_init(), 1)

    def test_sanitizer_builds_are_passed_over_unless_allowed(self) -> None:
        self.need_plain_library()
        # Each case: where the sanitizer build sits, whether a plain build is
        # in the tree too, the variable's value, and what is loaded.
        cases = [
            ("tree", True, None, "build-plain"),
            ("tree", True, "0", "build-plain"),
            ("tree", True, "1", "build-asan"),
            ("tree", False, None, None),
            ("tree", False, "yes", "build-asan"),
            ("bundled", True, None, "build-plain"),
            ("bundled", False, None, None),
            ("bundled", True, "1", "bundled"),
            ("system", True, None, "build-plain"),
            ("system", True, "1", "system"),
        ]
        for number, (where, plain, allow, expected) in enumerate(cases):
            with self.subTest(where=where, plain=plain, allow=allow):
                base = self.dir / f"case-{number}"
                package = self.checkout("build-asan", "build-plain", base=base)
                asan = {
                    "tree": base / "build-asan" / "libfolvane.so",
                    "bundled": package / _lib.BUNDLED_NAME,
                    "system": base / "system" / "libfolvane.so.0",
                }[where]
                asan.parent.mkdir(exist_ok=True)
                self.sanitizer_copy(asan)
                if plain:
                    # Older than the sanitizer build, which is found first when allowed.
                    older = base / "build-plain" / "libfolvane.so"
                    shutil.copyfile(self.real, older)
                    stamp = asan.stat().st_mtime - 100
                    os.utime(older, (stamp, stamp))
                env = {} if allow is None else {_lib.SANITIZER_VAR: allow}
                system = str(asan) if where == "system" else None
                with mock.patch.object(ctypes.util, "find_library", return_value=system):
                    if expected is None:
                        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
                            _lib.load_library(env, package)
                        message = str(caught.exception)
                        self.assertIn(f"{asan} (a sanitizer build, passed over)", message)
                        self.assertIn(f"{_lib.SANITIZER_VAR}=1", message)
                        continue
                    _, name = _lib.load_library(env, package)
                want = {
                    "build-plain": base / "build-plain" / "libfolvane.so",
                    "build-asan": asan,
                    "bundled": asan,
                    "system": asan,
                }[expected]
                self.assertEqual(name, str(want))

    def test_sanitizer_build_detection(self) -> None:
        # The library these tests run against is a sanitizer build exactly
        # when the build was configured with FOLVANE_SANITIZE.
        expected = os.environ.get("FOLVANE_EXPECT_SANITIZER")
        if expected is not None:
            self.assertEqual(self.sanitized, expected == "1")
        block = 1 << 20
        cases = [
            ("plain bytes", b"\x7fELF" + b"x" * 3 * block, False),
            ("a mark", b"\x7fELF __ubsan_handle_add_overflow", True),
            ("a needed runtime", b"\x7fELF\0libasan.so.8\0", True),
            ("a mark across a block boundary", b"x" * (block - 5) + b"__asan_init", True),
            ("a mark at the very end", b"x" * (2 * block) + b"__tsan_init", True),
            ("a word that is not a mark", b"__asan_in" + b"x" * block, False),
        ]
        for what, data, marked in cases:
            with self.subTest(what):
                path = self.dir / "lib.so"
                path.write_bytes(data)
                self.assertEqual(_lib.is_sanitizer_build(path), marked)
        self.assertFalse(_lib.is_sanitizer_build(self.dir / "missing.so"))

    def test_variable_naming_nothing_is_an_import_error(self) -> None:
        missing = str(self.dir / "nothing-here.so")
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({_lib.ENV_VAR: missing}, self.checkout())
        self.assertIsInstance(caught.exception, ImportError)
        self.assertIn(missing, str(caught.exception))
        self.assertIn(_lib.ENV_VAR, str(caught.exception))

    def test_variable_naming_another_library(self) -> None:
        import _ctypes

        other = getattr(_ctypes, "__file__", None)  # any shared object will do
        if other is None:
            self.skipTest("_ctypes is built in; no other shared object at hand")
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({_lib.ENV_VAR: other}, self.checkout())
        self.assertIn("does not export folvane_init", str(caught.exception))

    def test_source_tree_build(self) -> None:
        package = self.checkout("build-a")
        copy = self.dir / "build-a" / "libfolvane.so"
        shutil.copyfile(self.real, copy)
        lib, name = _lib.load_library(dict(self.env), package)
        self.assertEqual(name, str(copy))
        self.assertEqual(lib.folvane_init(), 1)

    def test_source_tree_skips_unloadable_builds(self) -> None:
        package = self.checkout("build-good", "build-broken")
        good = self.dir / "build-good" / "libfolvane.so.0"
        shutil.copyfile(self.real, good)
        broken = self.dir / "build-broken" / "libfolvane.so"
        broken.write_bytes(b"not an ELF file")
        lib, name = _lib.load_library(dict(self.env), package)
        self.assertEqual(name, str(good))

    def test_nothing_found_names_every_place_tried(self) -> None:
        package = self.checkout("build")
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({}, package)
        message = str(caught.exception)
        self.assertIn(f"{_lib.ENV_VAR} (not set)", message)
        self.assertIn("a library bundled with the package (none)", message)
        self.assertIn("system library search", message)
        self.assertIn(str(self.dir / "build*" / "libfolvane.so*"), message)

    def test_outside_a_checkout_no_tree_is_searched(self) -> None:
        package = self.dir / "site-packages" / "folvane"
        package.mkdir(parents=True)
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({}, package)
        self.assertIn("not inside a folvane checkout", str(caught.exception))
