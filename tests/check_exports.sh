#!/bin/sh
# The shared library's dynamic symbol table defines exactly the functions the
# public header declares (each FOLVANE_API declaration), and nothing else.
# Usage: check_exports.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | grep -v '^$' | sort)
want=$(sed -n 's/^FOLVANE_API[^(]*[ *]\(folvane_[a-z_]*\)(.*/\1/p' "$header" | sort)
[ -n "$want" ] || { echo "no FOLVANE_API declarations found in $header"; exit 1; }
if [ "$got" != "$want" ]; then
  echo "unexpected exports:"; echo "$got"
  echo "the header declares:"; echo "$want"
  exit 1
fi
echo "exports ok ($(echo "$want" | wc -l) functions)"
