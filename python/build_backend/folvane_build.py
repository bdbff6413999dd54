"""The build backend of the folvane Python package (PEP 517 and PEP 660).

It needs nothing beyond the standard library, so ``pip install ./python``
works in a fresh virtual environment without network access. When CMake and
a C++ compiler are at hand it also builds the shared library from the
checkout (or from the copy of the sources an sdist carries) and puts it in
the wheel; otherwise the wheel is pure Python and the package looks for an
installed library at import time.

Choosing whether to build the library: ``FOLVANE_BUILD_LIBRARY`` in the
environment, or ``--config-settings build-library=...`` with pip, set to
``auto`` (the default: build when possible), ``1`` (build or fail) or ``0``
(never).
"""

from __future__ import annotations

import base64
import calendar
import hashlib
import io
import json
import os
import re
import runpy
import shutil
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import time
import zipfile
from pathlib import Path
from typing import Dict, List, Mapping, Optional, Tuple

PYTHON_DIR = Path(__file__).resolve().parent.parent
PACKAGE = "folvane"

#: Name of the bundled library inside the package directory.
BUNDLED_LIBRARY = "libfolvane.so.0"

# What an sdist takes from the checkout to build the library again.
_SOURCE_PARTS = ["CMakeLists.txt", "include", "src", "cmake", "packaging", "man"]
_SDIST_SOURCE = "_source"

# Options of the C build that stay off for the bundled library.
_OFF_OPTIONS = ["FOLVANE_TESTS", "FOLVANE_SANITIZE", "FOLVANE_FUZZ", "FOLVANE_BENCH", "FOLVANE_WERROR"]


class BuildError(RuntimeError):
    """The library was asked for and could not be built."""


# --- Metadata ----------------------------------------------------------------


def _load_toml(path: Path) -> Dict[str, object]:
    try:
        import tomllib  # Python 3.11 and later
    except ImportError:
        return _mini_toml(path.read_text(encoding="utf-8"))
    with open(path, "rb") as handle:
        return tomllib.load(handle)


_TOML_STRING = r'"(?:[^"\\]|\\.)*"'


def _toml_value(text: str) -> object:
    """A TOML value of the kinds pyproject.toml uses here: basic strings,
    arrays of strings and inline tables of strings."""
    text = text.strip()
    if text.startswith("["):
        return [_toml_string(s) for s in re.findall(_TOML_STRING, text)]
    if text.startswith("{"):
        pairs = re.findall(r"([A-Za-z0-9_-]+)\s*=\s*(" + _TOML_STRING + ")", text)
        return {key: _toml_string(value) for key, value in pairs}
    return _toml_string(text)


def _toml_string(text: str) -> str:
    if not re.fullmatch(_TOML_STRING, text):
        raise ValueError(f"unsupported TOML value: {text}")
    return str(json.loads(text))  # a basic string reads as a JSON string


def _mini_toml(text: str) -> Dict[str, object]:
    """Reads the subset of TOML in pyproject.toml when tomllib is missing."""
    root: Dict[str, object] = {}
    table = root
    pending = ""
    for raw in text.splitlines():
        line = raw.strip()
        if not pending and (not line or line.startswith("#")):
            continue
        if not pending and line.startswith("["):
            table = root
            for part in line.strip("[]").split("."):
                table = table.setdefault(part.strip(), {})  # type: ignore[assignment]
            continue
        pending += " " + line
        key, _, value = pending.partition("=")
        value = value.strip()
        opened = value.count("[") + value.count("{")
        closed = value.count("]") + value.count("}")
        if opened > closed:
            continue  # an array written over several lines
        table[key.strip()] = _toml_value(value)
        pending = ""
    return root


def _project() -> Dict[str, object]:
    data = _load_toml(PYTHON_DIR / "pyproject.toml")
    project = data.get("project")
    if not isinstance(project, dict):
        raise BuildError("pyproject.toml has no [project] table")
    return project


def _version() -> str:
    """The version _version.py gives: from the C header in a checkout, or
    the literal an sdist carries."""
    found = runpy.run_path(str(PYTHON_DIR / PACKAGE / "_version.py"))
    version = str(found["__version__"])
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", version):
        raise BuildError(f"cannot tell the package version (got {version!r})")
    return version


def _metadata(version: str) -> str:
    project = _project()
    lines = [
        "Metadata-Version: 2.1",
        f"Name: {project['name']}",
        f"Version: {version}",
        f"Summary: {project.get('description', '')}",
    ]
    if "requires-python" in project:
        lines.append(f"Requires-Python: {project['requires-python']}")
    licence = project.get("license")
    if isinstance(licence, dict) and "text" in licence:
        lines.append(f"License: {licence['text']}")
    for classifier in project.get("classifiers", []):  # type: ignore[union-attr]
        lines.append(f"Classifier: {classifier}")
    readme = project.get("readme")
    body = ""
    if isinstance(readme, dict):
        lines.append(f"Description-Content-Type: {readme.get('content-type', 'text/plain')}")
        body = str(readme.get("text", ""))
    return "\n".join(lines) + "\n\n" + body + "\n"


def _dist_info(version: str) -> str:
    return f"{PACKAGE}-{version}.dist-info"


# --- The shared library --------------------------------------------------------


def _source_root() -> Optional[Path]:
    """The C sources: the checkout around python/, or the sdist's copy."""
    for root in (PYTHON_DIR.parent, PYTHON_DIR / _SDIST_SOURCE):
        if (
            (root / "CMakeLists.txt").is_file()
            and (root / "include" / "folvane.h").is_file()
            and (root / "src").is_dir()
        ):
            return root
    return None


def _build_choice(config_settings: Optional[Mapping[str, object]]) -> str:
    choice = None
    if config_settings:
        choice = config_settings.get("build-library")
    if choice is None:
        choice = os.environ.get("FOLVANE_BUILD_LIBRARY", "auto")
    choice = str(choice).strip().lower()
    aliases = {"": "auto", "yes": "1", "true": "1", "on": "1", "no": "0", "false": "0", "off": "0"}
    choice = aliases.get(choice, choice)
    if choice not in ("auto", "1", "0"):
        raise BuildError(f"FOLVANE_BUILD_LIBRARY must be auto, 1 or 0 (got {choice!r})")
    return choice


def _log(message: str) -> None:
    print(f"folvane build: {message}", file=sys.stderr, flush=True)


def _run(command: List[str], cwd: Path) -> None:
    done = subprocess.run(
        command, cwd=str(cwd), stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False
    )
    if done.returncode != 0:
        output = done.stdout.decode("utf-8", "replace")
        raise BuildError(f"{' '.join(command)} failed (exit {done.returncode}):\n{output}")


def _build_library(root: Path, work: Path) -> Path:
    """Builds the shared library with CMake into work; the library file."""
    cmake = shutil.which("cmake")
    if cmake is None:
        raise BuildError("cmake is not installed")
    build = work / "build"
    configure = [cmake, "-S", str(root), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release"]
    configure += [f"-D{option}=OFF" for option in _OFF_OPTIONS]
    if shutil.which("ninja") and "CMAKE_GENERATOR" not in os.environ:
        configure += ["-G", "Ninja"]
    _log(f"building the shared library from {root}")
    _run(configure, work)
    jobs = str(os.cpu_count() or 1)
    _run([cmake, "--build", str(build), "--target", "folvane", "--parallel", jobs], work)
    linked = build / BUNDLED_LIBRARY
    if not linked.exists():
        raise BuildError(f"the build made no {BUNDLED_LIBRARY}")
    return linked.resolve()


def _library_for_wheel(
    config_settings: Optional[Mapping[str, object]], work: Path
) -> Optional[Path]:
    """The library to put in the wheel, or None for a pure-Python wheel."""
    choice = _build_choice(config_settings)
    if choice == "0":
        return None
    root = _source_root()
    try:
        if root is None:
            raise BuildError("the C sources are not next to this package")
        return _build_library(root, work)
    except (BuildError, OSError) as exc:
        if choice == "1":
            raise
        _log(f"not bundling the shared library ({exc}); the package will look for an installed one")
        return None


# --- Archives ----------------------------------------------------------------


def _timestamp() -> Tuple[int, int, int, int, int, int]:
    epoch = os.environ.get("SOURCE_DATE_EPOCH")
    if epoch and epoch.isdigit():
        stamp = time.gmtime(max(int(epoch), 315532800))  # zip cannot go below 1980
        return stamp[:6]
    return (1980, 1, 1, 0, 0, 0)


def _record_hash(data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=")
    return "sha256=" + digest.decode("ascii")


class _Wheel:
    """Writes a wheel: files in order, then the RECORD."""

    def __init__(self, path: Path) -> None:
        self.zip = zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED)
        self.records: List[str] = []
        self.stamp = _timestamp()

    def add(self, name: str, data: bytes, mode: int = 0o644) -> None:
        info = zipfile.ZipInfo(name, self.stamp)
        info.external_attr = (0o100000 | mode) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, data)
        self.records.append(f"{name},{_record_hash(data)},{len(data)}")

    def close(self, dist_info: str) -> None:
        record = f"{dist_info}/RECORD"
        self.records.append(f"{record},,")
        info = zipfile.ZipInfo(record, self.stamp)
        info.external_attr = (0o100644) << 16
        info.compress_type = zipfile.ZIP_DEFLATED
        self.zip.writestr(info, "\n".join(self.records) + "\n")
        self.zip.close()


def _package_files() -> List[Path]:
    """The files of the package directory that go into a wheel or an sdist."""
    files = []
    for path in sorted((PYTHON_DIR / PACKAGE).iterdir()):
        if path.is_file() and (path.suffix in (".py", ".typed")):
            files.append(path)
    return files


def _version_module(version: str) -> bytes:
    return (
        '"""The package version: the version of the C library it belongs to."""\n\n'
        f'__version__ = "{version}"\n'
    ).encode("utf-8")


def _wheel_file(wheel_directory: str, version: str, tag: str) -> Path:
    return Path(wheel_directory) / f"{PACKAGE}-{version}-{tag}.whl"


def _write_dist_info(wheel: _Wheel, version: str, tag: str, purelib: bool) -> str:
    dist_info = _dist_info(version)
    wheel.add(f"{dist_info}/METADATA", _metadata(version).encode("utf-8"))
    text = (
        "Wheel-Version: 1.0\n"
        "Generator: folvane_build\n"
        f"Root-Is-Purelib: {'true' if purelib else 'false'}\n"
        f"Tag: {tag}\n"
    )
    wheel.add(f"{dist_info}/WHEEL", text.encode("utf-8"))
    wheel.add(f"{dist_info}/top_level.txt", f"{PACKAGE}\n".encode("utf-8"))
    return dist_info


def _platform_tag() -> str:
    return re.sub(r"[^A-Za-z0-9]", "_", sysconfig.get_platform())


# --- PEP 517 hooks -------------------------------------------------------------


def get_requires_for_build_wheel(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings=None) -> List[str]:
    return []


def get_requires_for_build_editable(config_settings=None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None) -> str:
    version = _version()
    dist_info = Path(metadata_directory) / _dist_info(version)
    dist_info.mkdir(parents=True, exist_ok=True)
    (dist_info / "METADATA").write_text(_metadata(version), encoding="utf-8")
    return dist_info.name


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    version = _version()
    with tempfile.TemporaryDirectory(prefix="folvane-build-") as work:
        library = _library_for_wheel(config_settings, Path(work))
        purelib = library is None
        tag = "py3-none-any" if purelib else f"py3-none-{_platform_tag()}"
        path = _wheel_file(wheel_directory, version, tag)
        wheel = _Wheel(path)
        for source in _package_files():
            data = source.read_bytes()
            if source.name == "_version.py":
                data = _version_module(version)
            wheel.add(f"{PACKAGE}/{source.name}", data)
        if library is not None:
            wheel.add(f"{PACKAGE}/{BUNDLED_LIBRARY}", library.read_bytes(), 0o755)
        wheel.close(_write_dist_info(wheel, version, tag, purelib))
    return path.name


def build_editable(wheel_directory, config_settings=None, metadata_directory=None) -> str:
    """A wheel that puts this directory on sys.path: the package runs from
    the checkout and finds the library as it does there."""
    version = _version()
    tag = "py3-none-any"
    path = _wheel_file(wheel_directory, version, tag)
    wheel = _Wheel(path)
    wheel.add(f"__editable__.{PACKAGE}.pth", f"{PYTHON_DIR}\n".encode("utf-8"))
    wheel.close(_write_dist_info(wheel, version, tag, True))
    return path.name


def build_sdist(sdist_directory, config_settings=None) -> str:
    """The package, this backend and a copy of the C sources, so that the
    sdist builds the same wheel."""
    version = _version()
    base = f"{PACKAGE}-{version}"
    path = Path(sdist_directory) / f"{base}.tar.gz"
    stamp = calendar.timegm(_timestamp())

    def add(tar: tarfile.TarFile, name: str, data: bytes) -> None:
        info = tarfile.TarInfo(f"{base}/{name}")
        info.size = len(data)
        info.mtime = stamp
        info.mode = 0o644
        tar.addfile(info, io.BytesIO(data))

    with tarfile.open(path, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        add(tar, "PKG-INFO", _metadata(version).encode("utf-8"))
        add(tar, "pyproject.toml", (PYTHON_DIR / "pyproject.toml").read_bytes())
        add(tar, "build_backend/folvane_build.py", Path(__file__).read_bytes())
        for source in _package_files():
            data = source.read_bytes()
            if source.name == "_version.py":
                data = _version_module(version)
            add(tar, f"{PACKAGE}/{source.name}", data)
        root = _source_root()
        if root is not None:
            for part in _SOURCE_PARTS:
                top = root / part
                files = [top] if top.is_file() else sorted(top.rglob("*"))
                for file in files:
                    if file.is_file() and "__pycache__" not in file.parts:
                        name = f"{_SDIST_SOURCE}/{file.relative_to(root).as_posix()}"
                        add(tar, name, file.read_bytes())
    return path.name
