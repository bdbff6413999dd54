"""Arguments checked before the library is asked, with the Python names in the messages."""

from __future__ import annotations

import operator
import os
from typing import Iterable, List

INT_MIN = -(2**31)
INT_MAX = 2**31 - 1

#: Accepted turns, mapped to what the library's seven functions take (clockwise 90, 180, 270).
DEGREES = {90: 90, 180: 180, 270: 270, -90: 270, -180: 180, -270: 90}

#: Accepted rotations to set.
ROTATIONS = (0, 90, 180, 270)


class ArgumentTypeError(TypeError, ValueError):
    """An argument of the wrong type; both a ``TypeError`` and a ``ValueError``."""


def fspath(value: object, what: str) -> bytes:
    """``value`` as a path for the library; ``what`` names it in messages."""
    try:
        raw = os.fsencode(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(
            f"{what} must be str, bytes or os.PathLike, not {type(value).__name__}"
        ) from None
    if b"\0" in raw:
        raise ValueError(f"{what} contains a NUL byte")
    return raw


def integer(value: object, what: str) -> int:
    """``value`` as an int (not a bool); ``what`` names it in messages."""
    if isinstance(value, bool):
        raise ArgumentTypeError(f"{what} must be an int, not bool")
    try:
        return operator.index(value)  # type: ignore[arg-type]
    except TypeError:
        raise ArgumentTypeError(f"{what} must be an int, not {type(value).__name__}") from None


def degrees(value: object) -> int:
    """A turn: 90, 180 or 270, or the negative of one (counter-clockwise)."""
    turn = integer(value, "degrees")
    if turn not in DEGREES:
        raise ValueError(f"degrees must be 90, 180 or 270, or -90, -180 or -270 (got {turn})")
    return turn


def rotation(value: object) -> int:
    """A rotation to set: 0, 90, 180 or 270."""
    number = integer(value, "rotation")
    if number not in ROTATIONS:
        raise ValueError(f"rotation must be 0, 90, 180 or 270 (got {number})")
    return number


def page_list(pages: Iterable[int], allow_empty: bool = False) -> List[int]:
    """The page numbers of an iterable, each one fitting a C int."""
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
        number = integer(item, "page number")
        if not INT_MIN <= number <= INT_MAX:
            raise ValueError(f"page {number} out of range (page numbers must fit in a C int)")
        numbers.append(number)
    if not numbers and not allow_empty:
        raise ValueError("pages must name at least one page")
    if len(numbers) > INT_MAX:
        raise ValueError(f"too many page numbers ({len(numbers)})")
    return numbers
