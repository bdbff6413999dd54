#!/bin/sh
# The shared library's dynamic symbol table defines exactly the functions the
# public header declares (each FOLVANE_API declaration), and nothing else; each
# carries a FOLVANE_ version node as its default version, and the only other
# symbols defined are those nodes.
# Usage: check_exports.sh LIBRARY HEADER
set -eu
lib=$1
header=$2
table=$(nm -D --defined-only --with-symbol-versions "$lib" | awk '{print $3}' | grep -v '^$')
# The version nodes appear as absolute symbols named after themselves.
nodes=$(nm -D --defined-only "$lib" | awk '$2 == "A" {print $3}' | sed 's/@.*//' | sort -u)
functions=$(printf '%s\n' "$table" | grep -v '^FOLVANE_' || true)
got=$(printf '%s\n' "$functions" | sed 's/@.*//' | sort)
want=$(sed -n 's/^FOLVANE_API[^(]*[ *]\(folvane_[a-z_]*\)(.*/\1/p' "$header" | sort)
[ -n "$want" ] || { echo "no FOLVANE_API declarations found in $header"; exit 1; }
if [ "$got" != "$want" ]; then
  echo "unexpected exports:"; echo "$got"
  echo "the header declares:"; echo "$want"
  exit 1
fi
unversioned=$(printf '%s\n' "$functions" | grep -v '@@FOLVANE_[0-9.]*$' || true)
if [ -n "$unversioned" ]; then
  echo "exported without a FOLVANE_ default version:"; echo "$unversioned"
  exit 1
fi
used=$(printf '%s\n' "$functions" | sed 's/.*@@//' | sort -u)
if [ "$nodes" != "$used" ]; then
  echo "version nodes defined: $nodes"; echo "version nodes the functions use: $used"
  exit 1
fi
echo "exports ok ($(echo "$want" | wc -l) functions, nodes $(echo $nodes))"
