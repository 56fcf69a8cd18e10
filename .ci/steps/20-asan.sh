#!/usr/bin/env bash
set -euo pipefail
rm -rf build/asan
cmake --workflow --preset asan
