#!/bin/sh
# Configures and builds into ./build (or $BW_BUILD_DIR). Extra arguments go
# to CMake. The test-only crash trigger stays off unless asked for.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3 \
  -DBW_TEST_HOOKS=OFF "$@"
cmake --build "$build" -j "$(nproc)"
