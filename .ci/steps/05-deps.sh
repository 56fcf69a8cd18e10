#!/usr/bin/env bash
# Programs that some checks compare with or use, installed when missing:
# midicsv (smfdump's CSV test compares with it), pkg-config and groff (the
# install step), dpkg-shlibdeps (dpkg-dev) and lintian (the Debian package
# step) and python3 (the JSON check). Without apt, or when the install fails, the run
# goes on and those checks skip with a message.
set -uo pipefail

need=()
command -v midicsv >/dev/null || need+=(midicsv)
command -v pkg-config >/dev/null || need+=(pkgconf)
command -v groff >/dev/null || need+=(groff-base)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v lintian >/dev/null || need+=(lintian)
command -v python3 >/dev/null || need+=(python3)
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
