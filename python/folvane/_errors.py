"""The errors the library reports: their kind, errno and file, as Python raises them."""

from __future__ import annotations

import ctypes
import enum
import os
from typing import Optional, Union


class ErrorKind(enum.IntEnum):
    """What kind of failure the library reports (``enum folvane_error_kind``)."""

    OK = 0
    ARGUMENT = 1  #: a bad argument: a page out of range
    OPEN = 2  #: a file could not be opened
    READ = 3  #: a file could not be read
    WRITE = 4  #: the output could not be written
    CHANGED = 5  #: the input changed while or since it was read
    NOT_PDF = 6  #: no PDF objects, or an empty file
    ENCRYPTED = 7  #: an encrypted document another handler protects, or its permissions
    DAMAGED = 8  #: a page tree, object or cross-reference data fails a check
    NO_MEMORY = 9  #: an allocation failed, or the input is too large to hold
    PASSWORD = 10  #: an encrypted document whose password is needed or was wrong


#: A path as the caller gave it; ``filename`` holds it as ``os.fspath`` gives it,
#: as the built-in ``open`` does.
FileName = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

_FILE_KINDS = (ErrorKind.OPEN, ErrorKind.READ, ErrorKind.WRITE)


class FolvaneError(OSError):
    """The library refused a call; ``str()`` of it is the library's message.

    An ``OSError``: ``errno`` is the system's error number when a file could
    not be opened, read or written (``None`` otherwise), ``filename`` the file
    the failure concerns (``None`` for a page out of range or a lack of
    memory), and ``kind`` an :class:`ErrorKind`. Deliberately not a
    ``ValueError``: it reports what the library found in the files, whereas
    ``ValueError`` means the arguments were rejected before the library was asked.
    """

    def __init__(
        self,
        message: str,
        *,
        errno: Optional[int] = None,
        filename: Optional[Union[str, bytes]] = None,
        kind: ErrorKind = ErrorKind.DAMAGED,
    ) -> None:
        super().__init__(message)
        self.errno = errno
        self.strerror = message
        self.filename = filename
        self.kind = kind

    def __str__(self) -> str:
        return str(self.args[0]) if self.args else ""

    def __reduce__(self):  # type: ignore[no-untyped-def]
        return (_rebuild, (self.args[0] if self.args else "", self.errno, self.filename, int(self.kind)))


def _rebuild(
    message: str, errno: Optional[int], filename: Optional[Union[str, bytes]], kind: int
) -> FolvaneError:
    return FolvaneError(message, errno=errno, filename=filename, kind=ErrorKind(kind))


def failure(
    dll: ctypes.CDLL, function: str, src: Optional[FileName] = None, dst: Optional[FileName] = None
) -> FolvaneError:
    """The error for the failed call just made on this thread.

    ``src`` and ``dst`` are the paths the call was given: a write failure
    names ``dst``, every other failure about a file names ``src``.
    """
    raw = dll.folvane_last_error()
    message = raw.decode("utf-8", "replace") if raw else ""
    try:
        kind = ErrorKind(dll.folvane_last_error_kind())
    except ValueError:
        kind = ErrorKind.DAMAGED
    errno = dll.folvane_last_errno() if kind in _FILE_KINDS else None
    filename: Optional[FileName] = None
    if kind == ErrorKind.WRITE:
        filename = dst
    elif kind not in (ErrorKind.ARGUMENT, ErrorKind.NO_MEMORY, ErrorKind.OK):
        filename = src
    shown = None if filename is None else os.fspath(filename)
    return FolvaneError(
        message or f"{function} failed", errno=errno or None, filename=shown, kind=kind
    )
