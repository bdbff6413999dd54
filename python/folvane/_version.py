"""The package version: the version of the C library it belongs to.

In a checkout it is read from the C header's FOLVANE_VERSION_* macros; a
built wheel or sdist carries it here as a literal instead.
"""

from __future__ import annotations

import re
from pathlib import Path


def _from_header() -> str:
    header = Path(__file__).resolve().parent.parent.parent / "include" / "folvane.h"
    try:
        text = header.read_text(encoding="utf-8")
    except OSError:
        return "0+unknown"
    parts = []
    for part in ("MAJOR", "MINOR", "PATCH"):
        found = re.search(rf"^#define FOLVANE_VERSION_{part} ([0-9]+)\s*$", text, re.M)
        if found is None:
            return "0+unknown"
        parts.append(found.group(1))
    return ".".join(parts)


__version__ = _from_header()
