#!/usr/bin/env bash
# Installs every package the build, the program and the tests need (Debian, as root).
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi
if [ -z "${LUMORA_SKIP_APT:-}" ]; then
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    build-essential cmake ninja-build pkg-config git \
    qt6-base-dev qt6-base-dev-tools libgl1-mesa-dev \
    libsqlite3-dev sqlite3 libsodium-dev unixodbc-dev \
    libgtest-dev googletest libbenchmark-dev \
    mdbtools \
    clang libclang-rt-14-dev \
    fonts-arphic-uming fonts-wqy-zenhei \
    xvfb xauth x11-apps imagemagick openbox
  # Synchronisation from other databases: ODBC with the FreeTDS driver (SQL Server), and a
  # PostgreSQL server with its ODBC driver that the tests start on a loopback port.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    unixodbc unixodbc-dev tdsodbc odbc-postgresql postgresql
  # The session bus to the desktop's secret service (passwords of outside services); a private
  # secret service for its tests.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends \
    dbus gnome-keyring
  # TLS for https gateway endpoints (Qt's OpenSSL backend) and the test certificate's maker.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends openssl libssl3
  # Qt's own Chinese texts for its standard dialogs and buttons.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends qt6-translations-l10n
  # The workbook reader's .xlsx packages (zip).
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libquazip1-qt6-dev
  # The workbook reader inflates the bulk parts of an .xlsx in one call.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libdeflate-dev
  # Exports of members and of the send history to .xlsx.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libxlsxwriter-dev
  # Workbook tests: FreeXL as a witness, xlwt and LibreOffice as writers of the fixtures.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libfreexl-dev python3-xlwt
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libreoffice-calc-nogui
  # The modem-side service talks to the modem through libgammu.
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends libgammu-dev
  # The machine image brings its own Node.js and npm; Debian's packages conflict with them.
  if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends nodejs npm
  fi
fi
# Independent reader of Access files, used by the tests as a witness.
if [ ! -d "$here/tests/witness/node_modules/mdb-reader" ]; then
  (cd "$here/tests/witness" && npm install --no-audit --no-fund --silent)
fi
