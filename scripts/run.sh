#!/usr/bin/env bash
# Sets up the machine, builds, and starts the program from its runnable folder.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
"$here/scripts/setup.sh"
"$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/bin/lumora"
