#!/usr/bin/env bash
# Builds examples/consumer with smfkit from source, through FetchContent and
# through add_subdirectory, with warnings as errors: each gets the target
# smfkit::smfkit and builds none of smfkit's tests, benchmarks, fuzzers,
# tools or examples.
set -euo pipefail
cd "$(dirname "$0")/../.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
strict="-Wall -Wextra -Wpedantic -Werror"

for way in fetchcontent subdirectory; do
    build="$work/$way"
    cmake -S "examples/consumer-$way" -B "$build" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_FLAGS="$strict" >/dev/null
    cmake --build "$build" -j"$(nproc)" >/dev/null
    for target in Pitchnudge smfdump smfbuild pitchnudgecore smfbench makeexample notecount smfdump_test fuzz_read; do
        if cmake --build "$build" --target help | grep -qx "\.\.\. $target"; then
            echo "consumer-$way: smfkit's $target is part of the build"
            exit 1
        fi
    done
    "$build/consumer" examples/example.mid >"$work/$way.out"
    grep -q '^format 1, 2 tracks, division 96$' "$work/$way.out"
    echo "consumer built with smfkit through $way, nothing else of smfkit built: ok"
done
cmp "$work/fetchcontent.out" "$work/subdirectory.out"
