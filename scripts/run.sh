#!/usr/bin/env bash
# Sets up the machine, builds the program and what it ships (not the tests or benchmarks),
# and starts it from its runnable folder. It needs a graphical session (X11 or Wayland).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${BUILD_DIR:-$here/build}"
"$here/scripts/setup.sh"
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j"$(nproc)" --target lumora shipped_db
exec "$build/bin/lumora"
