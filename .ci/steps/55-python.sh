#!/usr/bin/env bash
# The Python package installed as the README says, into a folder of its
# own, then imported from there by the system's python3 with no build
# folder in sight: the module, the Python files and the stubs arrive, and
# the installed package reads the example file.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${SMFKIT_PYTHON_BUILD:-build/python}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$build"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSMFKIT_BUILD_PYTHON=ON -DSMFKIT_BUILD_TESTS=OFF \
    -DSMFKIT_BUILD_BENCH=OFF -DSMFKIT_BUILD_EXAMPLES=OFF -DSMFKIT_PYTHON_INSTALL_DIR="$work/site" >/dev/null
cmake --build "$build" -j"$(nproc)" --target _smfkit >/dev/null
cmake --install "$build" --component python >/dev/null
ls "$work/site/smfkit/__init__.py" "$work/site/smfkit/__init__.pyi" "$work/site/smfkit/py.typed" \
    "$work/site/smfkit"/_smfkit*.so >/dev/null
cp examples/example.mid "$work/"
cd "$work"
PYTHONPATH="$work/site" /usr/bin/python3 - <<'PY'
import smfkit
assert smfkit.__file__.startswith(__import__("os").getcwd()), smfkit.__file__
ev = smfkit.read("example.mid")
assert len(ev) > 0 and ev.header[2] > 0
assert "Pairing rule" in smfkit.notes.__doc__
print("python package: installed and read %d events" % len(ev))
PY
