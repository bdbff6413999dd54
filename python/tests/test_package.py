"""The package itself: version, finding the shared library."""

from __future__ import annotations

import ctypes.util
import re
import shutil
import unittest
from pathlib import Path
from unittest import mock

from support import PYTHON_DIR, SOURCE_ROOT, TempDirTest, folvane

from folvane import _lib


class VersionTest(unittest.TestCase):
    @unittest.skipUnless((SOURCE_ROOT / "include" / "folvane.h").is_file(), "not in a source tree")
    def test_version_is_the_library_version(self) -> None:
        text = (SOURCE_ROOT / "include" / "folvane.h").read_text(encoding="utf-8")
        parts = []
        for part in ("MAJOR", "MINOR", "PATCH"):
            found = re.search(rf"^#define FOLVANE_VERSION_{part} +([0-9]+)$", text, re.M)
            self.assertIsNotNone(found, f"no FOLVANE_VERSION_{part} in include/folvane.h")
            parts.append(found.group(1))
        self.assertEqual(folvane.__version__, ".".join(parts))

    def test_typed_marker_is_shipped(self) -> None:
        self.assertTrue((Path(folvane.__file__).parent / "py.typed").is_file())
        pyproject = (PYTHON_DIR / "pyproject.toml").read_text(encoding="utf-8")
        self.assertIn('"py.typed"', pyproject)


class FindLibraryTest(TempDirTest):
    """Where the shared library is looked for, in order."""

    def setUp(self) -> None:
        super().setUp()
        self.real = Path(folvane._library_path).resolve()
        # No system-wide copy, whatever this machine has installed.
        patcher = mock.patch.object(ctypes.util, "find_library", return_value=None)
        patcher.start()
        self.addCleanup(patcher.stop)

    def checkout(self, *builds: str) -> Path:
        """A fake checkout in the temporary directory; returns its package dir."""
        (self.dir / "include").mkdir()
        (self.dir / "include" / "folvane.h").write_text("/* */\n")
        (self.dir / "CMakeLists.txt").write_text("project(folvane)\n")
        package = self.dir / "python" / "folvane"
        package.mkdir(parents=True)
        for build in builds:
            (self.dir / build).mkdir()
        return package

    def test_variable_wins(self) -> None:
        lib, name = _lib.load_library({_lib.ENV_VAR: str(self.real)}, self.checkout())
        self.assertEqual(name, str(self.real))
        self.assertEqual(lib.folvane_init(), 1)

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
        lib, name = _lib.load_library({}, package)
        self.assertEqual(name, str(copy))
        self.assertEqual(lib.folvane_init(), 1)

    def test_source_tree_skips_unloadable_builds(self) -> None:
        package = self.checkout("build-good", "build-broken")
        good = self.dir / "build-good" / "libfolvane.so.0"
        shutil.copyfile(self.real, good)
        broken = self.dir / "build-broken" / "libfolvane.so"
        broken.write_bytes(b"not an ELF file")
        lib, name = _lib.load_library({}, package)
        self.assertEqual(name, str(good))

    def test_nothing_found_names_every_place_tried(self) -> None:
        package = self.checkout("build")
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({}, package)
        message = str(caught.exception)
        self.assertIn(f"{_lib.ENV_VAR} (not set)", message)
        self.assertIn("system library search", message)
        self.assertIn(str(self.dir / "build*" / "libfolvane.so*"), message)

    def test_outside_a_checkout_no_tree_is_searched(self) -> None:
        package = self.dir / "site-packages" / "folvane"
        package.mkdir(parents=True)
        with self.assertRaises(_lib.LibraryNotFoundError) as caught:
            _lib.load_library({}, package)
        self.assertIn("not inside a folvane checkout", str(caught.exception))
