"""An open document: every page's rotation, size and orientation from one
reading, turns recorded and saved in the full or the incremental form."""

from __future__ import annotations

import ctypes
import os
import threading
from decimal import Decimal
from typing import (
    Dict,
    Iterable,
    Iterator,
    List,
    NamedTuple,
    Optional,
    Sequence,
    Tuple,
    Union,
    overload,
)

from . import _args
from ._errors import failure
from ._lib import NUMBER_MAX, ORIENTATION_METHODS, SAVE_INCREMENTAL, COrientation

#: What a path argument may be.
PathArg = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class Orientation(NamedTuple):
    """How a page reads, judged from the direction of its text (or from its
    scanned image when it has too little text), with the turns recorded so far.
    """

    #: The clockwise turn (0, 90, 180 or 270) that makes the page read upright;
    #: ``None`` when it is not known.
    turn: Optional[int]
    #: 0..1: the share of the glyphs that agree with ``turn`` (``"text"``), or the
    #: image method's confidence (``"image"``); 0 when ``turn`` is ``None``.
    confidence: float
    #: ``"text"``, ``"image"``, or ``"none"`` when ``turn`` is ``None``.
    method: str
    #: Why ``turn`` is ``None`` (``"no text"``, ``"too little text"``, ...), else ``""``.
    reason: str = ""


class Document:
    """A PDF file read once by :func:`open`; a context manager that closes it.

    ``len(doc)`` is the number of pages and ``doc.pages`` their sequence
    (0-based, as any Python sequence; each :class:`Page` knows its 1-based
    ``number``). Turns are recorded until :meth:`save`; the file on disk is
    unchanged until then. A document may be shared between threads: its
    calls are taken one at a time, and release the interpreter lock.
    """

    def __init__(self, dll: ctypes.CDLL, handle: int, path: PathArg, count: int) -> None:
        # Made by folvane.open; not meant to be called directly.
        self._dll = dll
        self._handle: Optional[int] = handle
        self._path = os.fspath(path)
        self._count = count
        self._lock = threading.Lock()
        self._pages = Pages(self)

    @property
    def path(self) -> Union[str, bytes]:
        """The path the document was opened from, as given."""
        return self._path

    @property
    def closed(self) -> bool:
        """Whether :meth:`close` was called."""
        return self._handle is None

    @property
    def pages(self) -> "Pages":
        """The pages, a sequence indexed from 0."""
        return self._pages

    def __len__(self) -> int:
        return self._count

    def __enter__(self) -> "Document":
        self._open_handle()
        return self

    def __exit__(self, *exc_info: object) -> None:
        self.close()

    def __del__(self) -> None:
        try:
            self.close()
        except Exception:  # at interpreter exit the library may be gone
            pass

    def __repr__(self) -> str:
        state = "closed" if self.closed else f"{self._count} pages"
        return f"<folvane.Document {self._path!r} ({state})>"

    def close(self) -> None:
        """Frees the document; turns not saved are dropped. Closing twice is allowed."""
        with self._lock:
            handle, self._handle = self._handle, None
            if handle is not None:
                self._dll.folvane_doc_close(handle)

    def turn(self, degrees: int, pages: Optional[Iterable[int]] = None) -> None:
        """Records a clockwise turn of the 1-based ``pages`` (every page when None).

        ``degrees`` is 90, 180 or 270, or the negative of one to turn
        counter-clockwise. Each new value is computed from the rotation before
        this call, so a page named twice is turned once; a rotation that is not
        a multiple of 90 counts as 0. Raises ``ValueError`` for other degrees or
        a page outside the document (nothing is recorded then).
        """
        turn = _args.degrees(degrees)
        self._record(self._dll.folvane_doc_turn, "folvane_doc_turn", pages, turn)

    def orientations(self, pages: Optional[Iterable[int]] = None) -> List[Orientation]:
        """The :class:`Orientation` of each of the 1-based ``pages`` (every page
        when None), in the order given. Many pages in one call are worked out
        on threads, which is faster than asking each page's ``orientation``.
        Raises ``ValueError`` for a page outside the document."""
        if pages is None:
            array, count = None, 0
            answers = (COrientation * self._count)()
        else:
            numbers = _args.page_list(pages, allow_empty=True)
            for number in numbers:
                self._check_page(number)
            if not numbers:
                return []
            array, count = (ctypes.c_int * len(numbers))(*numbers), len(numbers)
            answers = (COrientation * len(numbers))()
        with self._lock:
            if not self._dll.folvane_doc_orientations(self._open_handle(), array, count, answers):
                raise failure(self._dll, "folvane_doc_orientations", self._path)
        return [
            Orientation(
                None if a.turn < 0 else int(a.turn),
                float(a.confidence),
                ORIENTATION_METHODS.get(a.method, "none"),
                (a.reason or b"").decode("utf-8", "replace"),
            )
            for a in answers
        ]

    def turn_upright(
        self, min_confidence: float = 0.75, pages: Optional[Iterable[int]] = None
    ) -> List[int]:
        """Records for each of the 1-based ``pages`` (every page when None) the
        turn its :class:`Orientation` names, when that turn is known, not 0, and
        its confidence is at least ``min_confidence`` (0..1); the others are left
        as they are. Returns the numbers of the pages turned, in page order.
        Nothing is written until :meth:`save`."""
        if isinstance(min_confidence, bool) or not isinstance(min_confidence, (int, float)):
            raise _args.ArgumentTypeError(
                f"min_confidence must be a number, not {type(min_confidence).__name__}"
            )
        if not 0 <= min_confidence <= 1:
            raise ValueError(f"min_confidence must be between 0 and 1 (got {min_confidence})")
        numbers = list(range(1, self._count + 1)) if pages is None else _args.page_list(pages)
        answers = self.orientations(numbers)
        by_turn: Dict[int, List[int]] = {}
        for number, answer in zip(numbers, answers):
            if answer.turn and answer.confidence >= min_confidence:
                by_turn.setdefault(answer.turn, []).append(number)
        # A page named twice has one answer, and turn() turns it once.
        for turn, turned in sorted(by_turn.items()):
            self.turn(turn, turned)
        return sorted({n for turned in by_turn.values() for n in turned})

    def save(self, path: PathArg, incremental: bool = False) -> None:
        """Writes the document with the recorded turns to ``path``.

        ``path`` may name the input; it is replaced only once the output is
        complete. With ``incremental`` the input is followed by the changed
        pages (which keeps signatures and earlier versions); that form reads
        the input again and raises :class:`FolvaneError` of kind
        ``ErrorKind.CHANGED`` when it is not the file that was opened. The
        turns stay recorded.
        """
        raw = _args.fspath(path, "path")
        if not isinstance(incremental, bool):
            raise _args.ArgumentTypeError(
                f"incremental must be a bool, not {type(incremental).__name__}"
            )
        flags = SAVE_INCREMENTAL if incremental else 0
        with self._lock:
            if not self._dll.folvane_doc_save(self._open_handle(), raw, flags):
                raise failure(self._dll, "folvane_doc_save", self._path, path)

    # What Page and Pages call.

    def _open_handle(self) -> int:
        if self._handle is None:
            raise ValueError("operation on a closed document")
        return self._handle

    def _check_page(self, number: int) -> None:
        if not 1 <= number <= self._count:
            raise ValueError(f"page {number} out of range (document has {self._count} pages)")

    def _record(self, function, name: str, pages: Optional[Iterable[int]], degrees: int) -> None:
        if pages is None:
            array, count = None, 0
        else:
            numbers = _args.page_list(pages, allow_empty=True)
            for number in numbers:
                self._check_page(number)
            if not numbers:
                return
            array, count = (ctypes.c_int * len(numbers))(*numbers), len(numbers)
        with self._lock:
            if not function(self._open_handle(), array, count, degrees):
                raise failure(self._dll, name, self._path)

    def _rotation(self, number: int) -> int:
        with self._lock:
            result = self._dll.folvane_doc_rotation(self._open_handle(), number)
            if result < 0:
                raise failure(self._dll, "folvane_doc_rotation", self._path)
        return int(result)

    def _set_rotation(self, number: int, value: int) -> None:
        self._record(self._dll.folvane_doc_set_rotation, "folvane_doc_set_rotation", [number], value)

    def _size(self, number: int) -> Optional[Tuple[Decimal, Decimal]]:
        width = ctypes.create_string_buffer(NUMBER_MAX)
        height = ctypes.create_string_buffer(NUMBER_MAX)
        with self._lock:
            result = self._dll.folvane_doc_size(self._open_handle(), number, width, height)
            if result < 0:
                raise failure(self._dll, "folvane_doc_size", self._path)
        if result == 0:
            return None
        return Decimal(width.value.decode("ascii")), Decimal(height.value.decode("ascii"))


class Page:
    """One page of a :class:`Document`: its 1-based ``number``, its rotation,
    its displayed size and its orientation, with the turns recorded so far."""

    __slots__ = ("_doc", "_number")

    def __init__(self, doc: Document, number: int) -> None:
        self._doc = doc
        self._number = number

    @property
    def number(self) -> int:
        """The 1-based page number."""
        return self._number

    @property
    def rotation(self) -> int:
        """The effective rotation, 0..359: the page's own /Rotate or the one it
        inherits, with the turns recorded so far. Setting it (0, 90, 180 or
        270) records that rotation for this page."""
        return self._doc._rotation(self._number)

    @rotation.setter
    def rotation(self, value: int) -> None:
        self._doc._set_rotation(self._number, _args.rotation(value))

    @property
    def size(self) -> Optional[Tuple[Decimal, Decimal]]:
        """The displayed ``(width, height)`` in points after the rotation, as
        exact decimals (the CropBox, else the MediaBox, cut to the MediaBox);
        ``None`` when no readable MediaBox applies."""
        return self._doc._size(self._number)

    @property
    def orientation(self) -> Orientation:
        """How the page reads (see :class:`Orientation`), with the turns recorded
        so far; for many pages :meth:`Document.orientations` is faster."""
        return self._doc.orientations([self._number])[0]

    def turn(self, degrees: int) -> None:
        """Records a clockwise turn of this page (90, 180, 270 or a negative of one)."""
        self._doc.turn(degrees, [self._number])

    def __eq__(self, other: object) -> bool:
        if not isinstance(other, Page):
            return NotImplemented
        return self._doc is other._doc and self._number == other._number

    def __hash__(self) -> int:
        return hash((id(self._doc), self._number))

    def __repr__(self) -> str:
        return f"<folvane.Page {self._number}>"


class Pages(Sequence[Page]):
    """The pages of a document, indexed from 0 (page ``i`` has number ``i + 1``)."""

    __slots__ = ("_doc",)

    def __init__(self, doc: Document) -> None:
        self._doc = doc

    def __len__(self) -> int:
        return len(self._doc)

    @overload
    def __getitem__(self, index: int) -> Page: ...

    @overload
    def __getitem__(self, index: slice) -> List[Page]: ...

    def __getitem__(self, index: Union[int, slice]) -> Union[Page, List[Page]]:
        count = len(self._doc)
        if isinstance(index, slice):
            return [Page(self._doc, i + 1) for i in range(*index.indices(count))]
        i = _args.integer(index, "page index")
        if i < 0:
            i += count
        if not 0 <= i < count:
            raise IndexError(f"page index {index} out of range (document has {count} pages)")
        return Page(self._doc, i + 1)

    def __iter__(self) -> Iterator[Page]:
        for i in range(len(self._doc)):
            yield Page(self._doc, i + 1)


def open_document(
    dll: ctypes.CDLL, path: PathArg, password: Optional[Union[str, bytes]] = None
) -> Document:
    """Reads ``path`` once; the :class:`Document` (see :func:`folvane.open`)."""
    raw = _args.fspath(path, "path")
    secret = None
    if password is not None:
        if isinstance(password, str):
            secret = password.encode("utf-8")
        elif isinstance(password, bytes):
            secret = password
        else:
            raise TypeError(f"password must be str or bytes, not {type(password).__name__}")
        if b"\0" in secret:
            raise ValueError("password contains a NUL byte")
    handle = dll.folvane_doc_open_password(raw, secret)
    if not handle:
        raise failure(dll, "folvane_doc_open", path)
    count = dll.folvane_doc_page_count(handle)
    return Document(dll, handle, path, count)
