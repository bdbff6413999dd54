#!/bin/bash
# Builds the Debian packages of a build directory into a temporary directory,
# checks what each holds and what it depends on, and runs lintian on them.
# Usage: check_packages.sh BUILD-DIR VERSION CPACK CC EXAMPLES-DIR [EXTRA-FLAGS [image]]
# Exits 77 (skipped) when the Debian tools are missing and cannot be installed.
set -u
build=$(cd "$1" && pwd)
version=$2
cpack=$3
cc=$4
examples=$5
extra=${6:-}
image=${7:-}
here=$(cd "$(dirname "$0")" && pwd)
. "$here/../tools/tests/pdfgen.sh"
failures=0

fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

# The tools this needs, by Debian package; as root the missing ones are installed.
need=()
command -v dpkg-deb >/dev/null || { echo "SKIP: not a Debian system (no dpkg-deb)"; exit 77; }
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v lintian >/dev/null || need+=(lintian)
if [ ${#need[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ] && command -v apt-get >/dev/null; then
        echo "installing ${need[*]}"
        export DEBIAN_FRONTEND=noninteractive
        { apt-get install -y -qq --no-install-recommends "${need[@]}" ||
            { apt-get update -qq && apt-get install -y -qq --no-install-recommends "${need[@]}"; }; } \
            >/dev/null 2>&1 || { echo "SKIP: cannot install ${need[*]}"; exit 77; }
    else
        echo "SKIP: needs ${need[*]} (apt-get install ${need[*]})"
        exit 77
    fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/folvane-packages.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >cpack.log 2>&1; then
    cat cpack.log >&2
    echo "FAIL: cpack -G DEB" >&2
    exit 1
fi
arch=$(dpkg --print-architecture)
lib=out/libfolvane0_${version}_$arch.deb
dev=out/libfolvane-dev_${version}_$arch.deb
cmd=out/folvane_${version}_$arch.deb
made=$(cd out && ls -- *.deb | sort | paste -sd' ' -)
[ "$made" = "$(basename "$cmd") $(basename "$dev") $(basename "$lib")" ] ||
    fail "cpack made [$made]"

# field DEB NAME: one control field.
field() { dpkg-deb -f "$1" "$2" 2>/dev/null; }

# The control fields, each package against what it should say.
while IFS='|' read -r deb name section depends; do
    [ -f "$deb" ] || { fail "$deb was not made"; continue; }
    [ "$(field "$deb" Package)" = "$name" ] || fail "$deb: Package [$(field "$deb" Package)]"
    [ "$(field "$deb" Version)" = "$version" ] || fail "$deb: Version [$(field "$deb" Version)]"
    [ "$(field "$deb" Section)" = "$section" ] || fail "$deb: Section [$(field "$deb" Section)]"
    [ "$(field "$deb" Source)" = folvane ] || fail "$deb: Source [$(field "$deb" Source)]"
    got=$(field "$deb" Depends | tr -d ' ' | tr ',' '\n' | sed 's/(.*//' | sort)
    # A sanitizer build needs the sanitizers' runtimes as well.
    [ -z "$extra" ] || got=$(echo "$got" | grep -Ev '^lib(asan|ubsan)[0-9]+$')
    # So does a build with the image method of orientation its libraries.
    [ -z "$image" ] || got=$(echo "$got" | grep -Ev '^lib(tesseract|lept|jpeg|tiff)[0-9a-z.-]*$')
    got=$(echo "$got" | paste -sd' ' -)
    [ "$got" = "$depends" ] || fail "$deb: depends on [$got], expected [$depends]"
done <<EOF_CASES
$lib|libfolvane0|libs|libc6 libgcc-s1 libssl3 libstdc++6
$dev|libfolvane-dev|libdevel|libfolvane0
$cmd|folvane|text|libc6 libgcc-s1 libssl3 libstdc++6
EOF_CASES
[ "$(field "$dev" Depends)" = "libfolvane0 (= $version)" ] ||
    fail "libfolvane-dev: Depends [$(field "$dev" Depends)]"
# The symbols file lists exactly the functions the library exports.
symbols=$(dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./symbols 2>/dev/null)
[ "$(printf '%s\n' "$symbols" | head -1)" = "libfolvane.so.0 libfolvane0 #MINVER#" ] ||
  fail "libfolvane0: symbols header [$(printf '%s\n' "$symbols" | head -1)]"
# Each entry is NAME@NODE: the functions and the version nodes themselves.
listed=$(printf '%s\n' "$symbols" | sed -n 's/^ \([A-Za-z0-9_.]*@FOLVANE_[0-9.]*\) .*/\1/p' | sort)
[ "$(printf '%s\n' "$symbols" | grep -c '^ ')" = "$(printf '%s\n' "$listed" | grep -c .)" ] ||
  fail "libfolvane0: symbols entries not of the form NAME@FOLVANE_x VERSION"
shlibs=$(dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./shlibs 2>/dev/null)
[ "$shlibs" = "libfolvane 0 libfolvane0 (>= $version)" ] || fail "libfolvane0: shlibs [$shlibs]"
dpkg-deb --ctrl-tarfile "$lib" | tar -xOf - ./triggers 2>/dev/null | grep -qx 'activate-noawait ldconfig' ||
    fail "libfolvane0: no ldconfig trigger"

# What each package holds: every file and link, and nothing else.
contents() {
    dpkg-deb -c "$1" | awk '$1 !~ /^d/ { sub(/^\.\//, "", $6); print $6 ($7 == "->" ? " -> " $8 : "") }' |
        sort
}
check_contents() {
    local got
    got=$(contents "$1")
    [ "$got" = "$(printf '%s\n' "${@:2}" | sort)" ] || fail "$1 holds:
$got"
}
libname=$(dpkg-deb -c "$lib" | awk '{print $6}' | sed -n 's|^\./\(.*/\)libfolvane\.so\.0\..*|\1|p')
[ -n "$libname" ] || fail "libfolvane0 holds no libfolvane.so.0.*"
libdir=${libname%/}
check_contents "$lib" \
    "$libdir/libfolvane.so.0 -> libfolvane.so.$version" "$libdir/libfolvane.so.$version" \
    usr/share/doc/libfolvane0/changelog.gz usr/share/doc/libfolvane0/copyright
check_contents "$dev" \
    usr/include/folvane.h "$libdir/libfolvane.so -> libfolvane.so.0" "$libdir/pkgconfig/folvane.pc" \
    "$libdir/cmake/folvane/folvaneConfig.cmake" "$libdir/cmake/folvane/folvaneConfigVersion.cmake" \
    "$libdir/cmake/folvane/folvaneTargets.cmake" \
    "$(contents "$dev" | grep -x "$libdir/cmake/folvane/folvaneTargets-.*\.cmake")" \
    usr/share/man/man3/folvane.3.gz \
    usr/share/doc/libfolvane-dev/changelog.gz usr/share/doc/libfolvane-dev/copyright
check_contents "$cmd" \
    usr/bin/folvane usr/share/man/man1/folvane.1.gz usr/share/bash-completion/completions/folvane \
    usr/share/doc/folvane/changelog.gz usr/share/doc/folvane/copyright

# Unpacked together, the packages work.
root=$work/root
for deb in "$lib" "$dev" "$cmd"; do dpkg-deb -x "$deb" "$root"; done
out=$("$root/usr/bin/folvane" --version 2>&1)
[ "$out" = "folvane $version" ] || fail "folvane --version printed [$out]"
soname=$(readelf -d "$root/$libdir/libfolvane.so.$version" | sed -n 's/.*SONAME.*\[\(.*\)\].*/\1/p')
[ "$soname" = libfolvane.so.0 ] || fail "the library's SONAME is [$soname]"
exported=$(nm -D --defined-only --with-symbol-versions "$root/$libdir/libfolvane.so.$version" |
    awk '{ n = $3; if ($2 == "A" && n !~ /@/) n = n "@" n; sub(/@@/, "@", n); print n }' | sort)
[ "$listed" = "$exported" ] || fail "the symbols file lists [$listed], the library exports [$exported]"
for page in usr/share/man/man1/folvane.1.gz usr/share/man/man3/folvane.3.gz \
    usr/share/doc/folvane/changelog.gz; do
    # gzip -9n: no file name and no time stamp in the header, best compression.
    header=$(head -c 10 "$root/$page" | od -An -tx1 | tr -d ' \n')
    [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
        fail "$page: gzip header [$header] is not that of gzip -9n"
done
for name in 1 3; do
    command -v man >/dev/null || break
    text=$(MANWIDTH=80 man -l "$root/usr/share/man/man$name/folvane.$name.gz" 2>&1)
    case $text in *NAME*folvane*) ;; *) fail "man page $name does not read: [${text:0:200}]" ;; esac
done
registered=$(bash -c '. "$1" && complete -p folvane' _ \
    "$root/usr/share/bash-completion/completions/folvane" 2>&1)
[ "$registered" = "complete -F _folvane folvane" ] || fail "the completion registers [$registered]"
zcat "$root/usr/share/doc/folvane/changelog.gz" | head -n 1 | grep -q "^folvane ($version) " ||
    fail "the changelog does not start with version $version"

make_plain plain.pdf 2
pc_dir=$root/$libdir/pkgconfig
# Installed in /usr, the header and the library are where the compiler and the
# linker look: pkg-config names no directory. Unpacked here, they are given.
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs folvane)
# shellcheck disable=SC2086
[ "$(echo $flags)" = "-lfolvane" ] || fail "pkg-config --cflags --libs folvane printed [$flags]"
# shellcheck disable=SC2046,SC2086
if "$cc" $extra -std=c11 -Wall -Werror -o rotate_all "$examples/c/rotate_all.c" \
    -I"$root/usr/include" -L"$root/$libdir" $flags; then
    out=$(LD_LIBRARY_PATH=$root/$libdir ./rotate_all plain.pdf plain-out.pdf 2>&1)
    [ "$out" = "page 1: 0 -> 90" ] || fail "rotate_all against the packages printed [$out]"
    # A program linked against the library needs the version nodes of what it calls.
    readelf -V rotate_all | grep -q 'Name: FOLVANE_0\.[0-9]*' ||
        fail "rotate_all needs no FOLVANE_ version of libfolvane.so.0"
else
    fail "the C example does not build against the unpacked packages"
fi

# lintian: errors fail the test; warnings and notes are shown.
lintian --fail-on error "$lib" "$dev" "$cmd" >lintian.log 2>&1
rc=$?
grep -v 'running with root privileges' lintian.log
[ "$rc" = 0 ] || fail "lintian reports errors (exit $rc)"

if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "package checks passed"
