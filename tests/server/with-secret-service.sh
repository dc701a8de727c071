#!/bin/sh
# Runs one test under a D-Bus session of its own with an unlocked Secret
# Service (gnome-keyring), in temporary HOME and runtime folders, so the test
# never touches the keychain of the person running it.
# Usage: with-secret-service.sh <test program> [arguments...]
set -eu
dir=$(mktemp -d /tmp/tavrix-keyring-XXXXXX)
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/runtime"
HOME=$dir XDG_RUNTIME_DIR=$dir/runtime XDG_DATA_HOME=$dir/.local/share XDG_CONFIG_HOME=$dir/.config
export HOME XDG_RUNTIME_DIR XDG_DATA_HOME XDG_CONFIG_HOME
unset DISPLAY
# The daemon leaves with the session bus when the test ends.
dbus-run-session -- sh -c '
printf %s tavrix-test | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1
TAVRIX_SECRET_SERVICE=1 "$@"
' sh "$@"
