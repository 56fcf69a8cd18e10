#!/usr/bin/env bash
# The README's test command.
set -euo pipefail
rm -rf build/default
CMAKE_BUILD_PARALLEL_LEVEL=$(nproc) CTEST_PARALLEL_LEVEL=$(nproc) cmake --workflow --preset default
