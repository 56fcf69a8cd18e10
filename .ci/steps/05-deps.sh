#!/usr/bin/env bash
# Programs that some checks compare with or use, installed when missing:
# midicsv (smfdump's CSV test compares with it), pkg-config and groff (the
# install step), dpkg-shlibdeps (dpkg-dev) and lintian (the Debian package
# step) and python3 (the JSON check), and for the Python package the system
# interpreter's headers, pybind11, numpy and pytest (its build and tests),
# dask.distributed (its cluster example) and mido (the tests compare with
# it). Without apt, or when the install fails, the run goes on and those
# checks skip with a message (the Python package's build then fails).
set -uo pipefail

need=()
command -v midicsv >/dev/null || need+=(midicsv)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v python3 >/dev/null || need+=(python3)
ls /usr/include/python3*/Python.h >/dev/null 2>&1 || need+=(python3-dev)
[ -e /usr/include/pybind11/pybind11.h ] || need+=(pybind11-dev)
for module in numpy:python3-numpy pytest:python3-pytest distributed:python3-distributed mido:python3-mido; do
    /usr/bin/python3 -c "import ${module%%:*}" 2>/dev/null || need+=("${module#*:}")
done
[ ${#need[@]} -gt 0 ] || exit 0

if ! command -v apt-get >/dev/null || [ "$(id -u)" -ne 0 ]; then
    echo "not installing ${need[*]}: no apt-get, or not root"
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
if ! { apt-get update -qq && apt-get install -y -qq "${need[@]}"; }; then
    echo "could not install ${need[*]}; the checks that need them skip"
fi
exit 0
