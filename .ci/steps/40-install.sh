#!/usr/bin/env bash
# Installs into a temporary prefix, then builds a program against the
# installed library twice, through find_package and through pkg-config,
# runs both on the example file, and renders the installed manual pages.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Its own build directory (SMFKIT_INSTALL_BUILD names another), configured
# afresh: the library and the two programs only, which takes seconds.
build=${SMFKIT_INSTALL_BUILD:-build/install}
work=$(mktemp -d)
prefix="$work/prefix"
trap 'rm -rf "$work"' EXIT
strict="-Wall -Wextra -Wpedantic -Werror"

# Configured for the default prefix and installed elsewhere, as packagers
# do with --prefix: the pkg-config file must follow.
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMFKIT_BUILD_TESTS=OFF \
    -DSMFKIT_BUILD_BENCH=OFF -DSMFKIT_WERROR="${SMFKIT_WERROR:-OFF}" >/dev/null
cmake --build "$build" -j"$(nproc)" --target smfkit Pitchnudge smfdump >/dev/null
cmake --install "$build" --prefix "$prefix" >/dev/null

for f in bin/Pitchnudge bin/smfdump lib/libsmfkit.a include/smfkit/smfkit.h include/smfkit/hotpath.h \
    lib/cmake/smfkit/smfkitConfig.cmake lib/cmake/smfkit/smfkitConfigVersion.cmake \
    lib/cmake/smfkit/smfkitTargets.cmake lib/pkgconfig/smfkit.pc \
    share/man/man1/Pitchnudge.1 share/man/man1/smfdump.1 share/doc/smfkit/LICENSE; do
    [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
echo "installed into a temporary prefix: all parts in place"

# The installed programs run.
"$prefix/bin/smfdump" --csv examples/example.mid >"$work/csv"
grep -q '^0, 0, End_of_file$' "$work/csv"
"$prefix/bin/Pitchnudge" -q -channel 1 -note 12 examples/example.mid "$work/up.mid"
"$prefix/bin/smfdump" "$work/up.mid" | grep -q 'note=72 (c5)'

# The consumer through the CMake package.
cmake -S examples/consumer -B "$work/consumer" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$strict" >/dev/null
cmake --build "$work/consumer" >/dev/null
"$work/consumer/consumer" examples/example.mid >"$work/cmake.out"
cat "$work/cmake.out"
grep -q '^format 1, 2 tracks, division 96$' "$work/cmake.out"
echo "consumer built with find_package(smfkit): ok"

# The same program through pkg-config, with a plain compiler command.
if command -v pkg-config >/dev/null; then
    export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
    # shellcheck disable=SC2046,SC2086
    g++ -std=c++17 -O2 $strict examples/consumer/main.cpp $(pkg-config --cflags --libs smfkit) \
        -o "$work/consumer-pc"
    "$work/consumer-pc" examples/example.mid >"$work/pc.out"
    cmp "$work/cmake.out" "$work/pc.out"
    echo "consumer built with pkg-config smfkit $(pkg-config --modversion smfkit): ok"
else
    echo "pkg-config not found: the pkg-config build is skipped"
fi

# The manual pages render without warnings.
if command -v groff >/dev/null; then
    for page in "$prefix"/share/man/man1/*.1; do
        groff -ww -man -Tutf8 "$page" >/dev/null 2>"$work/groff.err"
        if [ -s "$work/groff.err" ]; then
            echo "$(basename "$page"): groff warnings:"
            cat "$work/groff.err"
            exit 1
        fi
    done
    echo "manual pages render without warnings"
else
    echo "groff not found: the manual page check is skipped"
fi
