"""Turn pages of PDF files.

A thin layer over the folvane C library::

    import folvane

    folvane.rotate("in.pdf", "out.pdf", 90)               # every page
    folvane.rotate("in.pdf", "out.pdf", -90, pages=[1, 3])  # pages 1 and 3
    folvane.rotation("out.pdf", 1)                         # -> 90

Paths may be ``str``, ``bytes`` or any ``os.PathLike``. Failures reported by
the library raise :class:`FolvaneError` carrying the library's own message;
arguments that are wrong before the library is asked raise ``ValueError``
(``TypeError`` as well, for arguments of the wrong type).

The shared library is located when this package is imported: the path in the
``FOLVANE_LIBRARY`` environment variable if set, else the copy a wheel built
with a compiler carries in this package, else the system's library search,
else a ``build*`` directory of the source checkout this package lives in.
Outside ``FOLVANE_LIBRARY`` a sanitizer build is passed over unless
``FOLVANE_ALLOW_SANITIZER=1``. :class:`LibraryNotFoundError` (an
``ImportError``) lists what was tried when none is found.
"""

from __future__ import annotations

import ctypes
import operator
import os
from typing import Iterable, List, Optional, Union

from ._lib import LibraryNotFoundError, load_library
from ._version import __version__

__all__ = [
    "FolvaneError",
    "LibraryNotFoundError",
    "PathArg",
    "rotate",
    "rotation",
    "__version__",
]

#: What the functions accept as a file name.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_dll, _library_path = load_library()

# The library keeps the error text per thread and its calls on different
# threads are independent; ctypes lets go of the interpreter lock for the
# length of each call, so calls from several threads run in parallel.

_INT_MIN = -(2**31)
_INT_MAX = 2**31 - 1

# Accepted turns, mapped to what the library takes (clockwise 90, 180, 270).
_DEGREES = {90: 90, 180: 180, 270: 270, -90: 270, -180: 180, -270: 90}


class FolvaneError(Exception):
    """The library refused a call; ``str()`` of it is the library's message.

    Deliberately not a ``ValueError``: it reports what the library found in
    the files (missing, not a PDF, encrypted, page out of range, output not
    writable, ...), whereas ``ValueError`` means the arguments were rejected
    before the library was asked.
    """


class ArgumentTypeError(TypeError, ValueError):
    """An argument of the wrong type; both a ``TypeError`` and a ``ValueError``."""


def _fspath(value: object, what: str) -> bytes:
    if value is None:
        raise ArgumentTypeError("NULL path argument")
    try:
        raw = os.fsencode(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(
            f"{what} must be str, bytes or os.PathLike, not {type(value).__name__}"
        ) from None
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL byte")
    return raw


def _integer(value: object, what: str) -> int:
    if isinstance(value, bool):
        raise ArgumentTypeError(f"{what} must be an int, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(f"{what} must be an int, not {type(value).__name__}") from None


def _page_list(pages: Iterable[int]) -> List[int]:
    if isinstance(pages, (str, bytes, bytearray)):
        raise ArgumentTypeError(
            f"pages must be an iterable of page numbers, not {type(pages).__name__}"
        )
    try:
        items = iter(pages)
    except TypeError:
        raise ArgumentTypeError(
            f"pages must be an iterable of page numbers, not {type(pages).__name__}"
        ) from None
    numbers = []
    for item in items:
        number = _integer(item, "page number")
        if not _INT_MIN <= number <= _INT_MAX:
            raise ValueError(f"page {number} out of range (page numbers must fit in a C int)")
        numbers.append(number)
    if not numbers:
        raise ValueError("page_count must be > 0")
    if len(numbers) > _INT_MAX:
        raise ValueError(f"too many page numbers ({len(numbers)})")
    return numbers


def _failure(function: str) -> FolvaneError:
    """The error for the failed call just made on this thread."""
    raw = _dll.folvane_last_error()
    message = raw.decode("utf-8", "replace") if raw else ""
    return FolvaneError(message or f"{function} failed")


def rotate(
    src: PathArg,
    dst: PathArg,
    degrees: int,
    pages: Optional[Iterable[int]] = None,
) -> None:
    """Write to ``dst`` a copy of ``src`` with pages turned clockwise.

    ``degrees`` is 90, 180 or 270, or a negative of one of them to turn
    counter-clockwise (-90 is the same as 270). ``pages`` is an iterable of
    1-based page numbers, or ``None`` for every page. Each chosen page gets
    its current effective rotation plus ``degrees``; everything else in the
    file is copied unchanged. ``dst`` may name ``src``.

    Raises :class:`FolvaneError` with the library's message when the input
    cannot be read or used, a page number is outside the document (nothing is
    written then) or the output cannot be written; ``ValueError`` for an
    unsupported ``degrees`` value or an empty ``pages``; ``TypeError`` (also a
    ``ValueError``) for arguments of the wrong type.
    """
    src_b = _fspath(src, "src")
    dst_b = _fspath(dst, "dst")
    numbers = None if pages is None else _page_list(pages)
    turn = _integer(degrees, "degrees")
    if turn not in _DEGREES:
        raise ValueError(f"degrees must be 90, 180 or 270 (got {turn})")
    turn = _DEGREES[turn]

    if numbers is None:
        if not _dll.folvane_all(src_b, dst_b, turn):
            raise _failure("folvane_all")
    else:
        array = (ctypes.c_int * len(numbers))(*numbers)
        if not _dll.folvane_pages(src_b, dst_b, array, len(numbers), turn):
            raise _failure("folvane_pages")


def rotation(src: PathArg, page: int) -> int:
    """The effective rotation of 1-based page ``page`` of ``src``, 0 to 359.

    That is the page's own ``/Rotate`` or the one it inherits from the page
    tree, reduced to 0..359; 0 when none is set.

    Raises :class:`FolvaneError` with the library's message when the file
    cannot be read or used or ``page`` is beyond the last page;
    ``ValueError`` for a page number below 1; ``TypeError`` (also a
    ``ValueError``) for arguments of the wrong type.
    """
    src_b = _fspath(src, "src")
    number = _integer(page, "page")
    if number < 1:
        raise ValueError(f"page_number must be >= 1 (got {number})")
    if number > _INT_MAX:
        raise ValueError(f"page {number} out of range (page numbers must fit in a C int)")
    result = _dll.folvane_get_rotation(src_b, number)
    if result < 0:
        raise _failure("folvane_get_rotation")
    return int(result)
