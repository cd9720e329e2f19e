#!/usr/bin/env bash
# The Debian package as cpack makes it from this build: both programs under /opt/lumora, the
# desktop entry naming an icon the package brings, the service's unit installed but not
# enabled, and the settings example in GBK documenting every [Modem] key.
set -euo pipefail
build="$1"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb="$(ls "$out"/*.deb)"
files="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./opt/lumora/lumora ./opt/lumora/lumora-modem ./opt/lumora/share/db.mdb ./opt/lumora/share/Option.ini.example \
         ./usr/share/applications/lumora.desktop ./usr/share/icons/hicolor/scalable/apps/lumora.svg \
         ./lib/systemd/system/lumora-modem.service; do
  grep -qx -- "$f" <<<"$files" || { echo "missing from the package: $f"; exit 1; }
done
if grep -q "wants/" <<<"$files"; then echo "the service is enabled by the package"; exit 1; fi
dpkg-deb -x "$deb" "$out/root"
grep -qx "Icon=lumora" "$out/root/usr/share/applications/lumora.desktop"
grep -qx "Exec=/opt/lumora/lumora" "$out/root/usr/share/applications/lumora.desktop"
example="$(iconv -f GBK -t UTF-8 "$out/root/opt/lumora/share/Option.ini.example")"
for key in Device Connection Model PollInterval Retries SMSC Timeout LogFile Name; do
  grep -q "^;\?$key=" <<<"$example" || { echo "the settings example lacks $key"; exit 1; }
done
grep -q "ExecStart=/opt/lumora/lumora-modem --ini /opt/lumora/Option.ini" "$out/root/lib/systemd/system/lumora-modem.service"
depends="$(dpkg-deb -f "$deb" Depends)"
for d in libgammu libxlsxwriter4 qt6-translations-l10n qt6-qpa-plugins; do
  grep -q -- "$d" <<<"$depends" || { echo "no dependency on $d: $depends"; exit 1; }
done
# The database is never packaged where the programs use it: an upgrade would replace the data.
if grep -qx -- ./opt/lumora/DATA/db.mdb <<<"$files"; then echo "DATA/db.mdb is packaged"; exit 1; fi
mkdir "$out/control" && dpkg-deb -e "$deb" "$out/control"
[ -x "$out/control/prerm" ] || { echo "no prerm script"; exit 1; }
echo "package ok: $(basename "$deb")"
