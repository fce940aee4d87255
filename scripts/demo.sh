#!/bin/sh
# Fresh Debian 12 machine, as root: install, build, start a local Apache
# with the module on 127.0.0.1.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh"
echo "demo server: not yet available" >&2
