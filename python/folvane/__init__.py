"""Turn pages of PDF files.

A thin layer over the folvane C library. A host that asks many things of one
file opens it once::

    import folvane

    with folvane.open("in.pdf") as doc:
        for page in doc.pages:
            print(page.number, page.rotation, page.size)  # 1 90 (Decimal('792'), Decimal('612'))
        doc.turn(90, pages=[1, 3])                        # 1-based page numbers
        doc.pages[1].rotation = 180                       # the second page
        print(doc.pages[0].orientation)                   # Orientation(turn=90, confidence=1.0, ...)
        doc.turn_upright(min_confidence=0.75)             # each page by its orientation's turn
        doc.save("out.pdf")                               # or incremental=True

One-shot calls read the file each time::

    folvane.rotate("in.pdf", "out.pdf", 90)               # every page
    folvane.rotate("in.pdf", "out.pdf", -90, pages=[1, 3])  # pages 1 and 3
    folvane.rotation("out.pdf", 1)                         # -> 90

Paths may be ``str``, ``bytes`` or any ``os.PathLike``. Failures reported by
the library raise :class:`FolvaneError` (an ``OSError``) carrying the
library's own message, its :class:`ErrorKind`, and ``errno`` and ``filename``
for a file that could not be opened, read or written; arguments that are
wrong before the library is asked raise ``ValueError`` (``TypeError`` as
well, for arguments of the wrong type).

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
from typing import Iterable, Optional, Union

from . import _args
from ._args import ArgumentTypeError
from ._document import Document, Orientation, Page, Pages, PathArg, open_document
from ._errors import ErrorKind, FolvaneError, failure
from ._lib import LibraryNotFoundError, load_library
from ._version import __version__

__all__ = [
    "Document",
    "ErrorKind",
    "FolvaneError",
    "LibraryNotFoundError",
    "Orientation",
    "Page",
    "Pages",
    "PathArg",
    "open",
    "rotate",
    "rotation",
    "__version__",
]

_dll, _library_path = load_library()

# The library keeps the error text per thread and its calls on different
# threads are independent; ctypes lets go of the interpreter lock for the
# length of each call, so calls from several threads run in parallel.


def open(  # noqa: A001 - folvane.open, as io.open and gzip.open
    path: PathArg, password: Optional[Union[str, bytes]] = None
) -> Document:
    """Reads the PDF file at ``path`` once and returns it as a :class:`Document`.

    Use it as a context manager, or call :meth:`Document.close`. An encrypted
    file is opened with ``password`` (its user or owner password; a ``str`` is
    given as UTF-8), or with the empty user password most such files have; it
    keeps its encryption when saved. Raises :class:`FolvaneError` when the file
    cannot be opened, read or used (not a PDF, damaged; ``kind``
    ``ErrorKind.PASSWORD`` for a missing or wrong password); ``TypeError`` for a
    path or password of the wrong type and ``ValueError`` for one with a NUL byte.
    """
    return open_document(_dll, path, password)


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
    src_b = _args.fspath(src, "src")
    dst_b = _args.fspath(dst, "dst")
    numbers = None if pages is None else _args.page_list(pages)
    turn = _args.DEGREES[_args.degrees(degrees)]

    if numbers is None:
        if not _dll.folvane_all(src_b, dst_b, turn):
            raise failure(_dll, "folvane_all", src, dst)
    else:
        array = (ctypes.c_int * len(numbers))(*numbers)
        if not _dll.folvane_pages(src_b, dst_b, array, len(numbers), turn):
            raise failure(_dll, "folvane_pages", src, dst)


def rotation(src: PathArg, page: int) -> int:
    """The effective rotation of 1-based page ``page`` of ``src``, 0 to 359.

    That is the page's own ``/Rotate`` or the one it inherits from the page
    tree, reduced to 0..359; 0 when none is set.

    Raises :class:`FolvaneError` with the library's message when the file
    cannot be read or used or ``page`` is beyond the last page;
    ``ValueError`` for a page number below 1; ``TypeError`` (also a
    ``ValueError``) for arguments of the wrong type.
    """
    src_b = _args.fspath(src, "src")
    number = _args.integer(page, "page")
    if number < 1:
        raise ValueError(f"page must be >= 1 (got {number})")
    if number > _args.INT_MAX:
        raise ValueError(f"page {number} out of range (page numbers must fit in a C int)")
    result = _dll.folvane_get_rotation(src_b, number)
    if result < 0:
        raise failure(_dll, "folvane_get_rotation", src)
    return int(result)
