#!/bin/bash
# Installs the Python package into fresh virtual environments as a new user
# would, with no package index (so nothing can be downloaded), and uses it.
# Usage: venv_install.sh PYTHON-DIR VERSION BUILT-LIBRARY PRELOAD INTERPRETER...
# BUILT-LIBRARY (loaded with LD_PRELOAD=PRELOAD, "" for none) serves when
# there is no compiler for pip to build the library with. Exits 77 (skipped)
# when no interpreter can make a virtual environment.
set -u
python_dir=$(cd "$1" && pwd)
version=$2
built=$3
preload=$4
shift 4
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../../tools/tests/pdfgen.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-venv.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failures=0
tested=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

unset FOLVANE_LIBRARY FOLVANE_BUILD_LIBRARY FOLVANE_ALLOW_SANITIZER PYTHONPATH LD_PRELOAD
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1

# Whether pip can build the library here: CMake and a C++ compiler.
compiler=0
if command -v cmake >/dev/null &&
    { [ -n "${CXX:-}" ] || command -v c++ >/dev/null || command -v g++ >/dev/null ||
        command -v clang++ >/dev/null; }; then
    compiler=1
fi

# make_venv PYTHON DIR: a fresh virtual environment; as root on Debian the
# interpreter's venv package is installed when it is missing.
make_venv() {
    local py=$1 dir=$2 owner
    "$py" -m venv "$dir" >venv.log 2>&1 && return 0
    owner=$(dpkg -S "$(readlink -f "$(command -v "$py")")" 2>/dev/null | cut -d: -f1)
    if [ -n "$owner" ] && [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        local venv_pkg=${owner%%-minimal}-venv
        echo "installing $venv_pkg for $py"
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$venv_pkg" \
            >/dev/null 2>&1 && "$py" -m venv "$dir" >venv.log 2>&1 && return 0
    fi
    echo "SKIP for $py: cannot make a virtual environment: $(tail -n 2 venv.log)"
    return 1
}

# use VENV WHAT: imports the package from outside the checkout, turns a page
# and reads it back; prints the library's path. Extra environment before it.
use() {
    local venv=$1 what=$2
    shift 2
    rm -f out.pdf
    (cd "$work" && env "$@" "$venv/bin/python" -c '
import sys, folvane
folvane.rotate("plain.pdf", "out.pdf", 90, pages=[2])
assert [folvane.rotation("out.pdf", p) for p in (1, 2)] == [0, 90]
print(folvane._library_path)
') 2>"$work/use.err" || { fail "$what: $(cat "$work/use.err")"; return 1; }
}

# tree: every path under the package directory but the byte-code caches.
tree() { find "$python_dir" -not -path '*/__pycache__*' | sort; }

make_plain plain.pdf 2
tree >tree-before
touch "$work/marker"
for py in "$@"; do
    command -v "$py" >/dev/null || continue
    name=$(basename "$py")
    make_venv "$py" "$work/$name-a" || continue
    tested=$((tested + 1))

    # pip install ./python, with build isolation as pip does by default.
    if "$work/$name-a/bin/pip" install --no-index "$python_dir" >pip-a.log 2>&1; then
        site=$("$work/$name-a/bin/python" -c 'import sysconfig; print(sysconfig.get_paths()["platlib"])')
        bundled=$site/folvane/libfolvane.so.0
        if [ "$compiler" = 1 ]; then
            [ -f "$bundled" ] || fail "$py: the wheel carries no library although a compiler is at hand"
            got=$(use "$work/$name-a" "$py: the installed package") &&
                { [ "$got" = "$bundled" ] || fail "$py: loaded [$got], not the bundled library"; }
        else
            use "$work/$name-a" "$py: the installed package with FOLVANE_LIBRARY" \
                FOLVANE_LIBRARY="$built" LD_PRELOAD="$preload" >/dev/null
        fi
        got=$(cd "$work" && "$work/$name-a/bin/python" -c 'import folvane._version as v; print(v.__version__)' 2>&1)
        [ "$got" = "$version" ] || fail "$py: installed version [$got], expected $version"
    else
        cat pip-a.log >&2
        fail "$py: pip install ./python failed"
    fi

    # pip install --no-build-isolation ./python, with FOLVANE_LIBRARY overriding.
    make_venv "$py" "$work/$name-b" || continue
    if "$work/$name-b/bin/pip" install --no-index --no-build-isolation "$python_dir" \
        >pip-b.log 2>&1; then
        if [ "$compiler" = 1 ]; then
            other=$work/$name-a-lib.so
            cp "$bundled" "$other" 2>/dev/null
            got=$(use "$work/$name-b" "$py: --no-build-isolation with FOLVANE_LIBRARY" \
                FOLVANE_LIBRARY="$other") &&
                { [ "$got" = "$other" ] || fail "$py: FOLVANE_LIBRARY did not win, loaded [$got]"; }
        else
            use "$work/$name-b" "$py: --no-build-isolation with FOLVANE_LIBRARY" \
                FOLVANE_LIBRARY="$built" LD_PRELOAD="$preload" >/dev/null
        fi
    else
        cat pip-b.log >&2
        fail "$py: pip install --no-build-isolation ./python failed"
    fi
done

# Building left nothing behind in the source tree.
tree >tree-after
left=$(diff tree-before tree-after; find "$python_dir" -type f -newer "$work/marker" \
    -not -path '*/__pycache__/*')
[ -z "$left" ] || fail "the builds wrote into the source tree: $left"

if [ "$tested" = 0 ]; then
    echo "SKIP: no interpreter could make a virtual environment"
    exit 77
fi
if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "venv install checks passed ($tested interpreter(s))"
