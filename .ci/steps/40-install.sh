#!/usr/bin/env bash
# Installs into a temporary prefix, once with the static library and once
# with the shared one, then builds a program against each installed library
# twice, through find_package and through pkg-config, runs both on the
# example file, and renders the installed manual pages. Of the shared
# library it checks the soname and that it exports nothing but the public
# interface.
set -euo pipefail
cd "$(dirname "$0")/../.."

# Build directories of its own (SMFKIT_INSTALL_BUILD names another stem),
# configured afresh: the library and the two programs only, which takes
# seconds.
stem=${SMFKIT_INSTALL_BUILD:-build/install}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strict="-Wall -Wextra -Wpedantic -Werror"

# The names smfkit.h exports (SMFKIT_API): its classes, and its free
# functions and variables, all in namespace smfkit.
classes=$(grep -oE '^class SMFKIT_API [A-Za-z_]+' smfkit/smfkit.h | awk '{print $3}' | paste -sd'|')
functions=$(grep -E '^[^/#]*SMFKIT_API' smfkit/smfkit.h | grep -v '^class ' | sed 's/\[\[[a-z]*\]\]//' |
    sed -E 's/^[^(;[]*[ *]([A-Za-z_][A-Za-z_0-9]*) *[[(;].*/\1/' | paste -sd'|')
# The private member functions of those classes, but for the six that
# the installed headers' inline and template code calls from a program
# (smfkit.h says why) and those defined inline, which stay hidden anyway
# (the lines of an inline body, indented deeper, declare nothing).
privates=$(awk '
    /^class SMFKIT_API / { cls = $3; access = "private"; next }
    /^};/ { cls = ""; next }
    cls != "" && /^(public|protected|private):/ { access = $1; sub(":", "", access); next }
    cls != "" && access == "private" && !/^ *\/\// && !/^        / && !/inline|\{|\(\*/ &&
        match($0, /[A-Za-z_][A-Za-z_0-9]*\(/) { print cls "::" substr($0, RSTART, RLENGTH - 1) }
' smfkit/smfkit.h | grep -vxE 'MidiRead::(setclock|controlchange)|MidiWrite::(system|stepwise|refuse)|Events::next' | paste -sd'|')
ns='smfkit::(detail::)?'

# An exported symbol is internal unless its demangled name is a member of
# one of those classes (their virtual tables and type information
# included), or one of those functions and variables; a private member
# function other than those four is internal too.
checkexports() {
    local lib=$1
    nm -D --defined-only "$lib" | awk '{ $1 = ""; $2 = ""; sub(/^  */, ""); print }' | c++filt >"$work/exports"
    grep -vE "^($ns($classes)::|(vtable|typeinfo|typeinfo name) for $ns($classes)\$|$ns($functions)(\(|\$))" \
        "$work/exports" >"$work/internal" || true
    grep -E "^$ns($privates)\(" "$work/exports" >>"$work/internal" || true
    if [ -s "$work/internal" ]; then
        echo "$(basename "$lib") exports internal symbols:"
        cat "$work/internal"
        exit 1
    fi
    echo "$(basename "$lib") exports $(wc -l <"$work/exports") symbols, all of smfkit.h's interface"
}

check() {
    local kind=$1 shared=$2
    local build="$stem-$kind" prefix="$work/$kind"
    # Configured for the default prefix and installed elsewhere, as packagers
    # do with --prefix: the pkg-config file must follow.
    rm -rf "$build"
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS="$shared" \
        -DSMFKIT_BUILD_TESTS=OFF -DSMFKIT_BUILD_BENCH=OFF -DSMFKIT_BUILD_EXAMPLES=OFF \
        -DSMFKIT_WERROR="${SMFKIT_WERROR:-OFF}" >/dev/null
    cmake --build "$build" -j"$(nproc)" --target smfkit Pitchnudge smfdump smfbuild >/dev/null
    cmake --install "$build" --prefix "$prefix" >/dev/null

    local lib=lib/libsmfkit.a
    [ "$shared" = OFF ] || lib=lib/libsmfkit.so
    for f in bin/Pitchnudge bin/smfdump bin/smfbuild $lib include/smfkit/smfkit.h include/smfkit/protocol.h \
        include/smfkit/detail/trackloop.h include/smfkit/detail/forwardrun.h include/smfkit/detail/writetail.h \
        lib/cmake/smfkit/smfkitConfig.cmake lib/cmake/smfkit/smfkitConfigVersion.cmake \
        lib/cmake/smfkit/smfkitTargets.cmake lib/pkgconfig/smfkit.pc \
        share/man/man1/Pitchnudge.1 share/man/man1/smfdump.1 share/man/man1/smfbuild.1 share/doc/smfkit/LICENSE; do
        [ -e "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
    done
    echo "$kind library installed into a temporary prefix: all parts in place"

    if [ "$shared" = ON ]; then
        local soname
        soname=$(objdump -p "$prefix/lib/libsmfkit.so" | awk '$1 == "SONAME" { print $2 }')
        [ "$soname" = libsmfkit.so.1 ] || { echo "soname is '$soname', not libsmfkit.so.1"; exit 1; }
        [ -f "$prefix/lib/$soname" ] || { echo "not installed: lib/$soname"; exit 1; }
        checkexports "$prefix/lib/libsmfkit.so"
    fi

    # The installed programs run.
    "$prefix/bin/smfdump" --csv examples/example.mid >"$work/csv"
    grep -q '^0, 0, End_of_file$' "$work/csv"
    "$prefix/bin/smfbuild" "$work/csv" "$work/rebuilt.mid"
    cmp examples/example.mid "$work/rebuilt.mid"
    "$prefix/bin/Pitchnudge" -q -channel 1 -note 12 examples/example.mid "$work/up.mid"
    "$prefix/bin/smfdump" "$work/up.mid" | grep -q 'note=72 (c5)'

    # The consumer through the CMake package.
    cmake -S examples/consumer -B "$work/consumer-$kind" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$strict" >/dev/null
    cmake --build "$work/consumer-$kind" >/dev/null
    "$work/consumer-$kind/consumer" examples/example.mid >"$work/cmake.out"
    if [ "$kind" = static ]; then cat "$work/cmake.out"; fi
    grep -q '^format 1, 2 tracks, division 96$' "$work/cmake.out"
    if [ "$shared" = ON ] && ! ldd "$work/consumer-$kind/consumer" | grep -q "$prefix/lib/libsmfkit.so.1"; then
        echo "the consumer does not use the installed shared library"
        exit 1
    fi
    echo "consumer built with find_package(smfkit), $kind library: ok"

    # The same program through pkg-config, with a plain compiler command.
    if command -v pkg-config >/dev/null; then
        # shellcheck disable=SC2046,SC2086
        g++ -std=c++17 -O2 $strict examples/consumer/main.cpp \
            $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs smfkit) -o "$work/consumer-pc"
        LD_LIBRARY_PATH="$prefix/lib" "$work/consumer-pc" examples/example.mid >"$work/pc.out"
        cmp "$work/cmake.out" "$work/pc.out"
        echo "consumer built with pkg-config smfkit" \
            "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion smfkit), $kind library: ok"
    else
        echo "pkg-config not found: the pkg-config build is skipped"
    fi
}

check static OFF
check shared ON

# The manual pages render without warnings.
if command -v groff >/dev/null; then
    for page in "$work"/static/share/man/man1/*.1; do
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
