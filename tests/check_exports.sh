#!/bin/sh
# The shared library's dynamic symbol table defines the seven folvane_ functions and nothing else.
set -eu
lib=$1
got=$(nm -D --defined-only "$lib" | awk '{print $3}' | grep -v '^$' | sort)
want=$(printf '%s\n' folvane_all folvane_cleanup folvane_get_rotation folvane_init \
  folvane_last_error folvane_page folvane_pages | sort)
if [ "$got" != "$want" ]; then
  echo "unexpected exports:"; echo "$got"
  exit 1
fi
echo "exports ok"
