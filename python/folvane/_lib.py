"""Finding the folvane shared library and declaring its C functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
import sys
import sysconfig
from pathlib import Path
from typing import List, Mapping, Optional, Tuple

#: Environment variable naming the shared library to load, as a path.
ENV_VAR = "FOLVANE_LIBRARY"

#: Environment variable that lets the search load a sanitizer build ("1").
SANITIZER_VAR = "FOLVANE_ALLOW_SANITIZER"



def library_names(platform: str) -> Tuple[str, str]:
    """The bundled library's name and the pattern of a build's, on platform.

    On Windows the library is ``folvane.dll``, found beside the package's
    files (and in a source tree's ``build*`` directories); elsewhere
    ``libfolvane.so.0`` and ``libfolvane.so*``.
    """
    if platform == "win32" or platform == "cygwin":
        return "folvane.dll", "folvane.dll"
    return "libfolvane.so.0", "libfolvane.so*"


#: The library a wheel built with a compiler carries in the package directory.
BUNDLED_NAME, _BUILD_PATTERN = library_names(sys.platform)

# Symbols and libraries that only a build with a sanitizer refers to. Such a
# library cannot be loaded into an interpreter that was started without the
# sanitizer's runtime: the process is ended on the spot.
_SANITIZER_MARKS = (
    b"__asan_init",
    b"__ubsan_handle_",
    b"__tsan_init",
    b"__msan_init",
    b"__hwasan_init",
    b"libasan.so",
    b"libubsan.so",
    b"libtsan.so",
)

_c_int = ctypes.c_int
_c_str = ctypes.c_char_p
_c_doc = ctypes.c_void_p  # folvane_doc*, opaque
_c_ints = ctypes.POINTER(_c_int)


class COrientation(ctypes.Structure):
    """struct folvane_orientation."""

    _fields_ = [
        ("turn", ctypes.c_int),
        ("method", ctypes.c_int),
        ("confidence", ctypes.c_double),
        ("reason", ctypes.c_char_p),
    ]


# name: (restype, argtypes)
_FUNCTIONS = {
    "folvane_init": (_c_int, []),
    "folvane_cleanup": (None, []),
    "folvane_last_error": (_c_str, []),
    "folvane_all": (_c_int, [_c_str, _c_str, _c_int]),
    "folvane_pages": (_c_int, [_c_str, _c_str, _c_ints, _c_int, _c_int]),
    "folvane_page": (_c_int, [_c_str, _c_str, _c_int, _c_int]),
    "folvane_get_rotation": (_c_int, [_c_str, _c_int]),
    "folvane_last_error_kind": (_c_int, []),
    "folvane_last_errno": (_c_int, []),
    "folvane_doc_open": (_c_doc, [_c_str]),
    "folvane_doc_open_password": (_c_doc, [_c_str, _c_str]),
    "folvane_doc_close": (None, [_c_doc]),
    "folvane_doc_page_count": (_c_int, [_c_doc]),
    "folvane_doc_rotation": (_c_int, [_c_doc, _c_int]),
    "folvane_doc_size": (_c_int, [_c_doc, _c_int, ctypes.c_char_p, ctypes.c_char_p]),
    "folvane_doc_turn": (_c_int, [_c_doc, _c_ints, _c_int, _c_int]),
    "folvane_doc_set_rotation": (_c_int, [_c_doc, _c_ints, _c_int, _c_int]),
    "folvane_doc_save": (_c_int, [_c_doc, _c_str, _c_int]),
    "folvane_doc_orientations": (_c_int, [_c_doc, _c_ints, _c_int, ctypes.POINTER(COrientation)]),
}

#: FOLVANE_NUMBER_MAX: the bytes folvane_doc_size writes at most for one number.
NUMBER_MAX = 64

#: FOLVANE_SAVE_INCREMENTAL.
SAVE_INCREMENTAL = 1

#: enum folvane_orientation_method, by value.
ORIENTATION_METHODS = {0: "none", 1: "text", 2: "image"}


class LibraryNotFoundError(ImportError):
    """The folvane shared library could not be found or loaded.

    The message lists every place that was tried.
    """


def _open(name: str) -> ctypes.CDLL:
    """Load one candidate and declare the functions; OSError if unusable."""
    lib = ctypes.CDLL(name)
    for func_name, (restype, argtypes) in _FUNCTIONS.items():
        try:
            func = getattr(lib, func_name)
        except AttributeError:
            raise OSError(f"{name}: does not export {func_name}") from None
        func.restype = restype
        func.argtypes = argtypes
    return lib


def is_sanitizer_build(path: Path) -> bool:
    """Whether the shared object at path was built with a sanitizer.

    Reads the file in blocks, looking for the sanitizers' runtime symbols and
    libraries; a file that cannot be read counts as not one.
    """
    overlap = max(len(mark) for mark in _SANITIZER_MARKS) - 1
    try:
        with open(path, "rb") as handle:
            tail = b""
            while True:
                block = handle.read(1 << 20)
                if not block:
                    return False
                window = tail + block
                if any(mark in window for mark in _SANITIZER_MARKS):
                    return True
                tail = window[-overlap:]
    except OSError:
        return False


def _truthy(value: Optional[str]) -> bool:
    return (value or "").strip().lower() in ("1", "yes", "true", "on")


def source_tree_root(package_dir: Path) -> Optional[Path]:
    """The checkout this package sits in (``<root>/python/folvane``), or None."""
    root = package_dir.resolve().parent.parent
    if (root / "include" / "folvane.h").is_file() and (root / "CMakeLists.txt").is_file():
        return root
    return None


def source_tree_candidates(package_dir: Path) -> List[Path]:
    """Libraries in the checkout's ``build*`` directories, newest first.

    The symlinked names of one build (``.so``, ``.so.0``, ``.so.0.1.0``) are
    folded into one entry, the shortest name.
    """
    root = source_tree_root(package_dir)
    if root is None:
        return []
    entries = []
    for path in root.glob("build*/" + _BUILD_PATTERN):
        try:
            if path.is_file():
                entries.append((-path.stat().st_mtime, len(path.name), str(path), path))
        except OSError:
            continue
    entries.sort()
    seen = set()
    found = []
    for _, _, _, path in entries:
        real = path.resolve()
        if real not in seen:
            seen.add(real)
            found.append(path)
    return found


def load_library(
    environ: Optional[Mapping[str, str]] = None,
    package_dir: Optional[Path] = None,
) -> Tuple[ctypes.CDLL, str]:
    """Find and load the library; return it with the name it was loaded by.

    In order: the path in ``FOLVANE_LIBRARY`` when that is set (and nothing
    else then), the library bundled in the package directory, the system's
    library search, and finally a library built in a ``build*`` directory of
    the source tree this package lives in. Apart from ``FOLVANE_LIBRARY``, a
    library built with a sanitizer is passed over unless
    ``FOLVANE_ALLOW_SANITIZER=1``.
    """
    env = os.environ if environ is None else environ
    pkg = Path(__file__).parent if package_dir is None else package_dir
    allow_sanitizer = _truthy(env.get(SANITIZER_VAR))

    explicit = env.get(ENV_VAR)
    if explicit:
        try:
            return _open(explicit), explicit
        except OSError as exc:
            raise LibraryNotFoundError(
                f"cannot load the folvane library named by {ENV_VAR}={explicit}: {exc}"
            ) from exc

    tried = [f"{ENV_VAR} (not set)"]
    skipped_sanitizer = False

    def usable(path: Path) -> bool:
        nonlocal skipped_sanitizer
        if not allow_sanitizer and is_sanitizer_build(path):
            tried.append(f"{path} (a sanitizer build, passed over)")
            skipped_sanitizer = True
            return False
        return True

    bundled = pkg / BUNDLED_NAME
    if bundled.is_file():
        if usable(bundled):
            try:
                return _open(str(bundled)), str(bundled)
            except OSError as exc:
                tried.append(f"the bundled library {bundled} ({exc})")
    else:
        tried.append("a library bundled with the package (none)")

    system_name = ctypes.util.find_library("folvane")
    if system_name:
        system_path = _system_library_path(system_name, env)
        if system_path is None or usable(system_path):
            try:
                return _open(system_name), system_name
            except OSError as exc:
                tried.append(f"system library {system_name} ({exc})")
    else:
        tried.append("the system library search (nothing found)")

    candidates = source_tree_candidates(pkg)
    for path in candidates:
        if not usable(path):
            continue
        try:
            return _open(str(path)), str(path)
        except OSError as exc:
            tried.append(f"{path} ({exc})")
    if not candidates:
        root = source_tree_root(pkg)
        if root is None:
            tried.append("a source-tree build (the package is not inside a folvane checkout)")
        else:
            tried.append(f"a source-tree build ({root / 'build*' / _BUILD_PATTERN}: nothing found)")

    advice = f"Build it, install it, or set {ENV_VAR} to its path."
    if skipped_sanitizer:
        advice += (
            f" To load a sanitizer build set {SANITIZER_VAR}=1 and start Python with the"
            " sanitizer runtime in LD_PRELOAD."
        )
    raise LibraryNotFoundError(
        "cannot find the folvane shared library; tried: " + "; ".join(tried) + ". " + advice
    )


def _system_library_path(name: str, env: Mapping[str, str]) -> Optional[Path]:
    """Where the dynamic linker finds a library that find_library named.

    find_library may give a bare name ("libfolvane.so.0"); it is looked up in
    LD_LIBRARY_PATH and the usual directories so that it can be checked
    before it is loaded; None when it is not there (it is loaded unchecked).
    """
    path = Path(name)
    if path.is_absolute():
        return path if path.is_file() else None
    dirs = [d for d in env.get("LD_LIBRARY_PATH", "").split(":") if d]
    multiarch = sysconfig.get_config_var("MULTIARCH")
    for prefix in ("/usr/local/lib", "/usr/lib", "/lib"):
        if multiarch:
            dirs.append(f"{prefix}/{multiarch}")
        dirs.append(prefix)
    for directory in dirs:
        candidate = Path(directory) / name
        if candidate.is_file():
            return candidate
    return None
