#!/bin/bash
# Installs a build into a temporary prefix and builds the example host
# programs against the installed copy: C through pkg-config, C++ through the
# CMake package; then runs them and the installed command on small PDFs.
# Usage: install_test.sh BUILD-DIR EXAMPLES-DIR CC CXX [EXTRA-FLAGS]
set -u
build=$1
examples=$2
cc=$3
cxx=$4
extra=${5:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/pdfgen.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-install.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
prefix=$work/prefix
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cmake --install "$build" --prefix "$prefix" >install.log 2>&1 || {
    cat install.log >&2
    echo "FAIL: cmake --install" >&2
    exit 1
}

# What the package holds.
pc=$(find "$prefix" -name folvane.pc | head -n 1)
[ -n "$pc" ] || fail "no folvane.pc installed"
libdir=$(dirname "$(dirname "${pc:-$prefix/lib/pkgconfig/x}")")
for f in include/folvane.h bin/folvane share/bash-completion/completions/folvane \
    share/man/man1/folvane.1.gz share/man/man3/folvane.3.gz; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
done
for page in 1 3; do
    command -v man >/dev/null || break
    text=$(MANWIDTH=80 man -l "$prefix/share/man/man$page/folvane.$page.gz" 2>&1)
    case $text in *NAME*folvane*) ;; *) fail "folvane($page) does not read as a man page" ;; esac
done
# The copyright files and changelogs belong to the Debian packages alone.
[ ! -e "$prefix/share/doc" ] || fail "a plain install put [$(ls "$prefix/share/doc")] in share/doc"
[ -f "$libdir/cmake/folvane/folvaneConfig.cmake" ] || fail "folvaneConfig.cmake is not installed"
[ -f "$libdir/cmake/folvane/folvaneConfigVersion.cmake" ] || fail "no package version file"
real=$(find "$libdir" -maxdepth 1 -name 'libfolvane.so.*.*.*' -type f | head -n 1)
[ -n "$real" ] || fail "no versioned libfolvane.so.X.Y.Z"
[ -L "$libdir/libfolvane.so" ] || fail "libfolvane.so is not a link"
soname=$(readelf -d "$real" 2>/dev/null | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ -n "$soname" ] && [ -L "$libdir/$soname" ] || fail "no link for the SONAME [$soname]"
case $(readelf -d "$real" 2>/dev/null) in *RPATH* | *RUNPATH*) fail "the library carries a run path" ;; esac

make_mixed mixed.pdf
make_plain plain.pdf 2

# C through pkg-config.
export PKG_CONFIG_PATH=$libdir/pkgconfig
flags=$(pkg-config --cflags --libs folvane) || fail "pkg-config does not know folvane"
case " $flags " in *" -I"?*" -L"?*" -lfolvane "*) ;; *) fail "pkg-config printed [$flags]" ;; esac

# Installed under /usr (here below DESTDIR, as the Debian packages are), the
# pkg-config file names no directory: the compiler and linker search there already.
DESTDIR=$work/staged cmake --install "$build" --prefix /usr --component development \
    >>install.log 2>&1 || fail "cmake --install --prefix /usr with DESTDIR"
staged_pc=$(find "$work/staged/usr" -name folvane.pc | head -n 1)
staged=$(PKG_CONFIG_PATH=$(dirname "${staged_pc:-x/x}") pkg-config --cflags --libs folvane)
[ "$(echo $staged)" = "-lfolvane" ] || fail "pkg-config under /usr printed [$staged]"
# shellcheck disable=SC2086
if "$cc" $extra -std=c11 -Wall -Wextra -Wpedantic -Werror -o rotate_all \
    "$examples/c/rotate_all.c" $flags; then
    out=$(LD_LIBRARY_PATH=$libdir ./rotate_all plain.pdf plain-out.pdf 2>&1)
    [ "$out" = "page 1: 0 -> 90" ] || fail "rotate_all printed [$out]"
    out=$(LD_LIBRARY_PATH=$libdir ./rotate_all missing.pdf x.pdf 2>&1)
    rc=$?
    [ "$rc" = 1 ] && [ "$out" = "rotate_all: cannot open missing.pdf" ] ||
        fail "rotate_all on a missing file: exit $rc, [$out]"
    [ ! -e x.pdf ] || fail "rotate_all wrote an output after a failure"
else
    fail "the C example does not build against the installed copy"
fi

# C++ through find_package.
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
if cmake -S "$examples/cpp" -B cpp-build "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_CXX_FLAGS="$extra -Wall -Wextra -Werror" \
    -DCMAKE_EXE_LINKER_FLAGS="$extra" >cpp.log 2>&1 &&
    cmake --build cpp-build >>cpp.log 2>&1; then
    out=$(cpp-build/turn_page mixed.pdf mixed-out.pdf 2 180 2>&1)
    [ "$out" = "page 2: 90 -> 270" ] || fail "turn_page printed [$out]"
    out=$(cpp-build/turn_page mixed.pdf x.pdf 5 90 2>&1)
    rc=$?
    [ "$rc" = 1 ] && [ "$out" = "turn_page: page 5 out of range (document has 4 pages)" ] ||
        fail "turn_page on page 5 of 4: exit $rc, [$out]"
    out=$(cpp-build/turn_page mixed.pdf x.pdf 1 45 2>&1)
    [ "$out" = "turn_page: degrees must be 90, 180 or 270 (got 45)" ] ||
        fail "turn_page with 45 degrees printed [$out]"
else
    cat cpp.log >&2
    fail "the C++ example does not build against the installed copy"
fi

# A version the package cannot satisfy is refused.
mkdir -p toonew
sed 's/find_package(folvane 0.1 /find_package(folvane 99 /' "$examples/cpp/CMakeLists.txt" \
    >toonew/CMakeLists.txt
cp "$examples/cpp/turn_page.cpp" toonew/
if cmake -S toonew -B toonew-build "${generator[@]}" -DCMAKE_PREFIX_PATH="$prefix" \
    >toonew.log 2>&1; then
    fail "find_package(folvane 99) succeeded"
fi

# The installed command.
out=$("$prefix/bin/folvane" --version)
case $out in "folvane "[0-9]*) ;; *) fail "installed folvane --version printed [$out]" ;; esac
out=$("$prefix/bin/folvane" info --json mixed-out.pdf 2>&1)
[ "$out" = '{"pages": 4, "rotation": [0, 270, 180, 270], "size": [[612, 792], [792, 612], [612, 792], [792, 612]]}' ] ||
    fail "installed folvane info printed [$out]"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "install checks passed"
