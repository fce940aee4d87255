#!/bin/sh
# Configures and builds into ./build (or $BW_BUILD_DIR).
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BW_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython3_EXECUTABLE=/usr/bin/python3
cmake --build "$build" -j "$(nproc)"
