#!/usr/bin/env bash
# Builds the Debian package from the build tree and checks what it holds: the runnable
# folder, the desktop entry, the service's unit, the scripts, the dependencies.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
deb="$(ls "$out"/*.deb)"
files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
fail=0
for f in ./opt/lumora/lumora ./opt/lumora/lumora-modem ./opt/lumora/DATA/db.mdb.shipped ./opt/lumora/Option.ini.example \
         ./usr/share/applications/lumora.desktop ./usr/share/icons/hicolor/scalable/apps/lumora.svg \
         ./lib/systemd/system/lumora-modem.service; do
  grep -qx -- "$f" <<<"$files" || { echo "missing in the package: $f"; fail=1; }
done
# The shipped database is never a packaged DATA/db.mdb: an upgrade would replace the office's data.
if grep -qx -- ./opt/lumora/DATA/db.mdb <<<"$files"; then echo "DATA/db.mdb is packaged"; fail=1; fi
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libxlsxwriter4 qt6-translations-l10n libgammu libQt6Widgets; do
  grep -qi -- "$d" <<<"$depends" || { echo "no dependency on $d: $depends"; fail=1; }
done
mkdir "$out/control" && dpkg-deb -e "$deb" "$out/control"
for s in postinst prerm; do [ -x "$out/control/$s" ] || { echo "no $s script"; fail=1; }; done
# The unit is installed, never enabled by the package.
if grep -q "systemctl enable" "$out/control/postinst"; then echo "the package enables the service"; fail=1; fi
if command -v desktop-file-validate >/dev/null; then
  dpkg-deb -x "$deb" "$out/root"
  desktop-file-validate "$out/root/usr/share/applications/lumora.desktop" || fail=1
fi
exit "$fail"
