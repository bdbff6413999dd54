#!/bin/sh
# The Windows DLL's export table names exactly the functions the public header
# declares (each FOLVANE_API declaration), and nothing else.
# Usage: check_exports_dll.sh DLL HEADER
set -eu
dll=$1
header=$2
objdump=${OBJDUMP:-x86_64-w64-mingw32-objdump}
got=$("$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
  sed -n 's/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' | sort)
want=$(sed -n 's/^FOLVANE_API[^(]*[ *]\(folvane_[a-z_]*\)(.*/\1/p' "$header" | sort)
[ -n "$want" ] || { echo "no FOLVANE_API declarations found in $header"; exit 1; }
if [ "$got" != "$want" ]; then
  echo "unexpected exports:"; echo "$got"
  echo "the header declares:"; echo "$want"
  exit 1
fi
echo "exports ok ($(echo "$want" | wc -l) functions)"
