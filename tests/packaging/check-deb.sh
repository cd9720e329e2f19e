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
dpkg-deb -f "$deb" Depends | grep -q libgammu
echo "package ok: $(basename "$deb")"
