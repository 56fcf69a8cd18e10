#!/usr/bin/env bash
# The Debian package: built with cpack from a Release build, its metadata
# and contents checked, installed with dpkg into this machine, used (the
# programs and a build of examples/consumer against it) and removed again.
# Needs root, dpkg and dpkg-shlibdeps (dpkg-dev); skipped without them, and
# when a package named smfkit is installed already (it is not ours to
# replace).
set -euo pipefail
cd "$(dirname "$0")/../.."

if ! command -v dpkg >/dev/null || ! command -v apt-get >/dev/null; then
    echo "no dpkg or apt-get: the Debian package step is skipped"
    exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
    echo "not root: the Debian package step is skipped"
    exit 0
fi
if ! command -v dpkg-shlibdeps >/dev/null; then
    echo "dpkg-shlibdeps not found (dpkg-dev): the Debian package step is skipped"
    exit 0
fi
if dpkg -s smfkit >/dev/null 2>&1; then
    echo "a package smfkit is installed already: the Debian package step is skipped"
    exit 0
fi

build=build/deb
work=$(mktemp -d)
installed=0
cleanup() {
    if [ "$installed" = 1 ]; then dpkg -r smfkit >/dev/null || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMFKIT_BUILD_TESTS=OFF -DSMFKIT_BUILD_BENCH=OFF \
    -DSMFKIT_BUILD_EXAMPLES=OFF -DSMFKIT_WERROR="${SMFKIT_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
if ! (cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    exit 1
fi
deb=$(ls "$build"/smfkit_*.deb)

# Metadata: the version is the project's, the dependencies were computed.
version=$(sed -nE 's/^project\(smfkit VERSION ([0-9.]+) .*/\1/p' CMakeLists.txt)
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = smfkit ] || { echo "package name: $(field Package)"; exit 1; }
[ "$(field Version)" = "$version" ] || { echo "version $(field Version), not $version"; exit 1; }
[ "$(field Section)" = sound ] || { echo "section: $(field Section)"; exit 1; }
[ -n "$(field Maintainer)" ] || { echo "no maintainer"; exit 1; }
field Depends | grep -q 'libc6' || { echo "dependencies not computed: $(field Depends)"; exit 1; }
[ "$(field Description | wc -l)" -ge 3 ] || { echo "no long description"; exit 1; }
dpkg-deb -c "$deb" | awk '{ print $6 }' >"$work/contents"
for f in usr/bin/Pitchnudge usr/bin/smfdump usr/bin/smfbuild \
    usr/share/man/man1/Pitchnudge.1.gz usr/share/man/man1/smfdump.1.gz usr/share/man/man1/smfbuild.1.gz \
    usr/share/doc/smfkit/LICENSE usr/share/doc/smfkit/copyright usr/share/doc/smfkit/changelog.gz \
    usr/include/smfkit/smfkit.h usr/include/smfkit/protocol.h usr/include/smfkit/detail/trackloop.h \
    usr/include/smfkit/detail/forwardrun.h usr/include/smfkit/detail/writetail.h \
    usr/lib/libsmfkit.a usr/lib/cmake/smfkit/smfkitConfig.cmake usr/lib/pkgconfig/smfkit.pc; do
    grep -qx "\./$f" "$work/contents" || { echo "not in the package: $f"; exit 1; }
done
echo "$(basename "$deb"): $(field Version), section $(field Section), depends on $(field Depends)"

# Debian's own checks: no errors (warnings are shown). Lintian complains
# about running as root, which CI does; that note is left out.
if command -v lintian >/dev/null; then
    if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1; then
        cat "$work/lintian.log"
        echo "lintian found errors in $(basename "$deb")"
        exit 1
    fi
    grep -v 'running with root privileges' "$work/lintian.log" || true
    echo "lintian: no errors"
else
    echo "lintian not found: the package's policy check is skipped"
fi
# The maintainer is the builder's to set, in the control file and the
# changelog alike.
who="Jo Packager <jo@packager.example.net>"
cmake -S . -B "$build" -DCPACK_DEBIAN_PACKAGE_MAINTAINER="$who" >/dev/null
(cd "$build" && cpack -G DEB -B "$work/other") >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
other=$(ls "$work"/other/smfkit_*.deb)
[ "$(dpkg-deb -f "$other" Maintainer)" = "$who" ] || { echo "maintainer not overridden"; exit 1; }
dpkg-deb --fsys-tarfile "$other" | tar -xOf - ./usr/share/doc/smfkit/changelog.gz | zcat | grep -q "^ -- $who  " ||
    { echo "the changelog does not name the maintainer given"; exit 1; }
echo "maintainer overridable: ok"

installed=1
dpkg -i "$deb" >/dev/null
# The programs, from the PATH.
Pitchnudge --version
smfdump --version
smfbuild --version
smfdump --csv examples/example.mid | smfbuild | cmp - examples/example.mid
smfdump --json examples/example.mid | sed -n 1p | grep -qx '{"type":"header","format":1,"tracks":2,"division":96}'
smfdump examples/example.mid | grep -q 'noteon ch=1 note=60 (c4) velocity=90'
Pitchnudge -q -channel 1 -note 12 examples/example.mid "$work/up.mid"
smfdump "$work/up.mid" | grep -q 'note=72 (c5)'
# The consumer against the installed package, found in the system places.
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" examples/example.mid | grep -q '^format 1, 2 tracks, division 96$'
if command -v pkg-config >/dev/null; then
    [ "$(pkg-config --modversion smfkit)" = "$version" ]
fi
echo "package installed, programs and consumer ran: ok"

dpkg -r smfkit >/dev/null
installed=0
if [ -e /usr/bin/smfdump ] || [ -e /usr/include/smfkit/smfkit.h ]; then
    echo "dpkg -r left files behind"
    exit 1
fi
echo "package removed: ok"
