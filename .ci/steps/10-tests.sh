#!/usr/bin/env bash
# The README's test command.
set -euo pipefail
rm -rf build/default
cmake --workflow --preset default
