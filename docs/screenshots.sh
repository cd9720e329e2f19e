#!/usr/bin/env bash
# Remakes the screenshots in docs/ (database server window, login, main window, category and member dialogs, the
# SMS windows, classification, synchronisation wizard, the Excel import's column mapping):
# the real windows under Xvfb, with a
# window manager for the title bars and the CJK fonts of scripts/setup.sh.
# Usage: docs/screenshots.sh [BUILD_DIR]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-${BUILD_DIR:-$here/build}}"
cmake --build "$build" --target lumora_screenshots
xvfb-run -a -s "-screen 0 1280x800x24" sh -c \
  "openbox & sleep 1; QT_QPA_PLATFORM=xcb '$build/tests/app/lumora_screenshots' '$here/docs'"
