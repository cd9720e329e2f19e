#!/bin/sh
# Runs a command with a secret service of its own: a private session bus and an unlocked
# gnome-keyring in a fresh data folder (a keyring left by an earlier run stays locked), no
# display (with one it would prompt on screen). The keyring ends with the bus.
set -eu
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT INT TERM
mkdir -p "$scratch/data" "$scratch/run" "$scratch/home"
chmod 700 "$scratch/run"
export XDG_DATA_HOME="$scratch/data" XDG_RUNTIME_DIR="$scratch/run" HOME="$scratch/home"
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS
dbus-run-session -- sh -c '
  printf "lumora-test-keyring" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  exec "$@"' sh "$@"
