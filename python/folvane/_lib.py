"""Finding the folvane shared library and declaring its C functions."""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import List, Mapping, Optional, Tuple

#: Environment variable naming the shared library to load, as a path.
ENV_VAR = "FOLVANE_LIBRARY"

_c_int = ctypes.c_int
_c_str = ctypes.c_char_p

# name: (restype, argtypes)
_FUNCTIONS = {
    "folvane_init": (_c_int, []),
    "folvane_cleanup": (None, []),
    "folvane_last_error": (_c_str, []),
    "folvane_all": (_c_int, [_c_str, _c_str, _c_int]),
    "folvane_pages": (_c_int, [_c_str, _c_str, ctypes.POINTER(_c_int), _c_int, _c_int]),
    "folvane_page": (_c_int, [_c_str, _c_str, _c_int, _c_int]),
    "folvane_get_rotation": (_c_int, [_c_str, _c_int]),
}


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
    for path in root.glob("build*/libfolvane.so*"):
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
    else then), the system's library search, and finally a library built in
    a ``build*`` directory of the source tree this package lives in.
    """
    env = os.environ if environ is None else environ
    pkg = Path(__file__).parent if package_dir is None else package_dir

    explicit = env.get(ENV_VAR)
    if explicit:
        try:
            return _open(explicit), explicit
        except OSError as exc:
            raise LibraryNotFoundError(
                f"cannot load the folvane library named by {ENV_VAR}={explicit}: {exc}"
            ) from exc

    tried = [f"{ENV_VAR} (not set)"]

    system_name = ctypes.util.find_library("folvane")
    if system_name:
        try:
            return _open(system_name), system_name
        except OSError as exc:
            tried.append(f"system library {system_name} ({exc})")
    else:
        tried.append("the system library search (nothing found)")

    candidates = source_tree_candidates(pkg)
    for path in candidates:
        try:
            return _open(str(path)), str(path)
        except OSError as exc:
            tried.append(f"{path} ({exc})")
    if not candidates:
        root = source_tree_root(pkg)
        if root is None:
            tried.append("a source-tree build (the package is not inside a folvane checkout)")
        else:
            tried.append(f"a source-tree build ({root / 'build*' / 'libfolvane.so*'}: nothing found)")

    raise LibraryNotFoundError(
        "cannot find the folvane shared library; tried: "
        + "; ".join(tried)
        + f". Build it, install it, or set {ENV_VAR} to its path."
    )
