"""Shared helpers of the Python tests: imports, small PDF files, the corpus."""

from __future__ import annotations

import os
import re
import sys
import tempfile
import unittest
from pathlib import Path
from typing import Dict, List, Optional, Sequence

PYTHON_DIR = Path(__file__).resolve().parent.parent
SOURCE_ROOT = PYTHON_DIR.parent

# Test the package of this checkout, not some installed copy.
if str(PYTHON_DIR) not in sys.path:
    sys.path.insert(0, str(PYTHON_DIR))

import folvane  # noqa: E402


def make_pdf(
    page_rotates: Sequence[Optional[int]],
    tree_rotate: Optional[int] = None,
    encrypt: bool = False,
) -> bytes:
    """A minimal PDF: catalog (1), one /Pages node (2), one page per entry.

    Page k (1-based) is object k + 2; its entry in ``page_rotates`` is its
    own /Rotate, or None for none. ``tree_rotate`` puts /Rotate on the
    /Pages node. ``encrypt`` adds an /Encrypt dictionary to the trailer.
    The cross-reference table is a classic one with correct offsets.
    """
    count = len(page_rotates)
    kids = " ".join(f"{k + 3} 0 R" for k in range(count))
    node = f"<< /Type /Pages /Kids [{kids}] /Count {count}"
    if tree_rotate is not None:
        node += f" /Rotate {tree_rotate}"
    bodies = ["<< /Type /Catalog /Pages 2 0 R >>", node + " >>"]
    for rotate in page_rotates:
        page = "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792]"
        if rotate is not None:
            page += f" /Rotate {rotate}"
        bodies.append(page + " >>")
    if encrypt:
        bodies.append(
            "<< /Filter /Standard /V 1 /R 2 /Length 40 /P -4"
            " /O <00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff>"
            " /U <00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff> >>"
        )

    return pdf_of_bodies(
        bodies,
        header=b"%PDF-1.4\n%\xe2\xe3\xcf\xd3\n",
        trailer_extra=f" /Encrypt {len(bodies)} 0 R" if encrypt else "",
    )


def pdf_of_bodies(bodies: Sequence[str], header: bytes = b"%PDF-1.4\n", trailer_extra: str = "") -> bytes:
    """A PDF of the given objects, numbered from 1 (the catalog first), with a
    classic cross-reference table of correct offsets; trailer_extra is added to
    the trailer's entries."""
    out = bytearray(header)
    offsets = []
    for num, body in enumerate(bodies, start=1):
        offsets.append(len(out))
        out += f"{num} 0 obj\n{body}\nendobj\n".encode("ascii")
    xref = len(out)
    out += f"xref\n0 {len(bodies) + 1}\n".encode("ascii")
    out += b"0000000000 65535 f \n"
    for offset in offsets:
        out += f"{offset:010d} 00000 n \n".encode("ascii")
    trailer = f"<< /Size {len(bodies) + 1} /Root 1 0 R{trailer_extra}"
    out += f"trailer\n{trailer} >>\nstartxref\n{xref}\n%%EOF\n".encode("ascii")
    return bytes(out)


_OBJ = re.compile(rb"(?<![0-9])([0-9]+)\s+([0-9]+)\s+obj\b(.*?)\bendobj", re.S)
_ROTATE = re.compile(rb"/Rotate\s+(-?[0-9]+)")


def own_rotates(pdf: bytes, count: int) -> List[Optional[int]]:
    """The /Rotate written in page objects 3 .. count + 2 of a file that
    ``make_pdf`` made or that was rotated from one; None where absent.

    Reads the bytes directly, so it checks the output independently of the
    library's own rotation lookup.
    """
    bodies: Dict[int, bytes] = {}
    for match in _OBJ.finditer(pdf):
        bodies[int(match.group(1))] = match.group(3)
    result: List[Optional[int]] = []
    for num in range(3, count + 3):
        found = _ROTATE.search(bodies[num])
        result.append(int(found.group(1)) if found else None)
    return result


class TempDirTest(unittest.TestCase):
    """A test case with a fresh temporary directory in ``self.dir``."""

    def setUp(self) -> None:
        tmp = tempfile.TemporaryDirectory(prefix="folvane-py-")
        self.addCleanup(tmp.cleanup)
        self.dir = Path(tmp.name)

    def write_pdf(self, name: str, *args, **kwargs) -> Path:
        path = self.dir / name
        path.write_bytes(make_pdf(*args, **kwargs))
        return path


def corpus_dir() -> Optional[Path]:
    """The PDF corpus: ``FOLVANE_CORPUS``, else ``shared/corpus`` next to the
    checkout; None when there is no manifest there."""
    env = os.environ.get("FOLVANE_CORPUS")
    path = Path(env) if env else SOURCE_ROOT.parent / "shared" / "corpus"
    return path if (path / "MANIFEST.tsv").is_file() else None


def expand_runs(text: str) -> List[int]:
    """``0*4,90,180*2`` -> [0, 0, 0, 0, 90, 180, 180]; ``none`` -> []."""
    if text == "none":
        return []
    values: List[int] = []
    for item in text.split(","):
        value, _, times = item.partition("*")
        values.extend([int(value)] * (int(times) if times else 1))
    return values
