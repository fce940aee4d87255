#!/bin/sh
# Fresh Debian 12 machine, as root: install what is needed, build, run the
# whole test suite (unit and integration).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" -DBW_TEST_HOOKS=ON
cd "${BW_BUILD_DIR:-$top/build}"
ctest --output-on-failure --timeout 600 -j 2
