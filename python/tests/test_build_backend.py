"""The in-tree build backend: the wheels, sdists and metadata it writes."""

from __future__ import annotations

import base64
import hashlib
import importlib.util
import io
import os
import runpy
import tarfile
import unittest
import zipfile
from pathlib import Path
from typing import Dict
from unittest import mock

from support import PYTHON_DIR, TempDirTest, folvane

_spec = importlib.util.spec_from_file_location(
    "folvane_build", PYTHON_DIR / "build_backend" / "folvane_build.py"
)
assert _spec is not None and _spec.loader is not None
backend = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(backend)

VERSION = folvane.__version__
PURE = {"build-library": "0"}


def wheel_files(path: Path) -> Dict[str, bytes]:
    with zipfile.ZipFile(path) as wheel:
        return {name: wheel.read(name) for name in wheel.namelist()}


def headers(text: bytes) -> Dict[str, list]:
    fields: Dict[str, list] = {}
    for line in text.decode("utf-8").split("\n\n", 1)[0].splitlines():
        key, _, value = line.partition(": ")
        fields.setdefault(key, []).append(value)
    return fields


class WheelTest(TempDirTest):
    def build(self, settings=PURE, into: str = "out") -> Path:
        out = self.dir / into
        out.mkdir(exist_ok=True)
        return out / backend.build_wheel(str(out), settings)

    def test_pure_wheel(self) -> None:
        path = self.build()
        self.assertEqual(path.name, f"folvane-{VERSION}-py3-none-any.whl")
        files = wheel_files(path)
        info = f"folvane-{VERSION}.dist-info"
        self.assertEqual(
            sorted(files),
            sorted(
                [
                    "folvane/__init__.py",
                    "folvane/_args.py",
                    "folvane/_document.py",
                    "folvane/_errors.py",
                    "folvane/_lib.py",
                    "folvane/_version.py",
                    "folvane/py.typed",
                    f"{info}/METADATA",
                    f"{info}/WHEEL",
                    f"{info}/top_level.txt",
                    f"{info}/RECORD",
                ]
            ),
        )
        wheel = headers(files[f"{info}/WHEEL"])
        self.assertEqual(wheel["Tag"], ["py3-none-any"])
        self.assertEqual(wheel["Root-Is-Purelib"], ["true"])
        metadata = headers(files[f"{info}/METADATA"])
        self.assertEqual(metadata["Name"], ["folvane"])
        self.assertEqual(metadata["Version"], [VERSION])
        self.assertEqual(metadata["Requires-Python"], [">=3.8"])
        self.assertIn("Typing :: Typed", metadata["Classifier"])
        # The version is written into the wheel: it no longer needs the header.
        version_file = self.dir / "_version.py"
        version_file.write_bytes(files["folvane/_version.py"])
        self.assertEqual(runpy.run_path(str(version_file))["__version__"], VERSION)
        # The package's other files are copied as they are.
        for name in ("__init__.py", "_args.py", "_document.py", "_errors.py", "_lib.py", "py.typed"):
            self.assertEqual(files[f"folvane/{name}"], (PYTHON_DIR / "folvane" / name).read_bytes())

    def test_record_lists_every_file_with_its_hash(self) -> None:
        files = wheel_files(self.build())
        record_name = f"folvane-{VERSION}.dist-info/RECORD"
        rows = [line.split(",") for line in files[record_name].decode().splitlines()]
        self.assertEqual(sorted(row[0] for row in rows), sorted(files))
        for name, digest, size in rows:
            if name == record_name:
                self.assertEqual((digest, size), ("", ""))
                continue
            expected = base64.urlsafe_b64encode(hashlib.sha256(files[name]).digest()).rstrip(b"=")
            self.assertEqual(digest, "sha256=" + expected.decode(), name)
            self.assertEqual(int(size), len(files[name]), name)

    def test_same_sources_give_the_same_wheel(self) -> None:
        first = self.build(into="a").read_bytes()
        second = self.build(into="b").read_bytes()
        self.assertEqual(first, second)

    def test_metadata_hook_agrees_with_the_wheel(self) -> None:
        name = backend.prepare_metadata_for_build_wheel(str(self.dir), PURE)
        self.assertEqual(name, f"folvane-{VERSION}.dist-info")
        files = wheel_files(self.build())
        self.assertEqual((self.dir / name / "METADATA").read_bytes(), files[f"{name}/METADATA"])

    def test_no_requirements(self) -> None:
        for hook in ("wheel", "sdist", "editable"):
            self.assertEqual(getattr(backend, f"get_requires_for_build_{hook}")(None), [], hook)

    def test_without_cmake(self) -> None:
        # auto: a pure wheel and a message; 1: the build fails.
        with mock.patch.object(backend.shutil, "which", return_value=None):
            with mock.patch("sys.stderr", new_callable=io.StringIO) as stderr:
                path = self.build({"build-library": "auto"})
            self.assertTrue(path.name.endswith("-py3-none-any.whl"))
            self.assertIn("not bundling the shared library (cmake is not installed)", stderr.getvalue())
            with self.assertRaises(backend.BuildError) as caught:
                self.build({"build-library": "1"})
            self.assertIn("cmake is not installed", str(caught.exception))

    def test_build_choice(self) -> None:
        cases = [
            (None, None, "auto"),
            (None, "0", "0"),
            (None, "no", "0"),
            (None, "ON", "1"),
            ({"build-library": "1"}, "0", "1"),  # the setting wins over the variable
            ({"build-library": "false"}, None, "0"),
            ({}, "", "auto"),
        ]
        for settings, variable, expected in cases:
            with self.subTest(settings=settings, variable=variable):
                env = {} if variable is None else {"FOLVANE_BUILD_LIBRARY": variable}
                with mock.patch.dict(os.environ, env, clear=False):
                    if variable is None:
                        os.environ.pop("FOLVANE_BUILD_LIBRARY", None)
                    self.assertEqual(backend._build_choice(settings), expected)
        with self.assertRaises(backend.BuildError):
            backend._build_choice({"build-library": "sometimes"})

    def test_editable_wheel_points_at_this_directory(self) -> None:
        name = backend.build_editable(str(self.dir))
        files = wheel_files(self.dir / name)
        self.assertEqual(files["__editable__.folvane.pth"].decode().strip(), str(PYTHON_DIR))
        self.assertIn(f"folvane-{VERSION}.dist-info/METADATA", files)


class SdistTest(TempDirTest):
    @unittest.skipUnless(backend._source_root() is not None, "not in a source tree")
    def test_sdist_carries_the_c_sources(self) -> None:
        name = backend.build_sdist(str(self.dir))
        self.assertEqual(name, f"folvane-{VERSION}.tar.gz")
        with tarfile.open(self.dir / name) as tar:
            names = set(tar.getnames())
            base = f"folvane-{VERSION}"
            for member in (
                "PKG-INFO",
                "pyproject.toml",
                "build_backend/folvane_build.py",
                "folvane/__init__.py",
                "folvane/py.typed",
                "_source/CMakeLists.txt",
                "_source/include/folvane.h",
                "_source/src/api.cpp",
                "_source/cmake/install.cmake",
            ):
                self.assertIn(f"{base}/{member}", names)
            self.assertFalse([n for n in names if "__pycache__" in n or n.endswith(".pyc")])
            version = tar.extractfile(f"{base}/folvane/_version.py")
            assert version is not None
            self.assertIn(f'__version__ = "{VERSION}"', version.read().decode())


class MiniTomlTest(unittest.TestCase):
    def test_reads_pyproject_as_tomllib_does(self) -> None:
        try:
            import tomllib
        except ImportError:
            self.skipTest("no tomllib to compare with")
        text = (PYTHON_DIR / "pyproject.toml").read_text(encoding="utf-8")
        self.assertEqual(backend._mini_toml(text), tomllib.loads(text))
