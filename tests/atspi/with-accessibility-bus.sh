#!/bin/sh
# Runs one test as a screen reader's user runs the program: on a virtual X
# display, with a D-Bus session of its own whose accessibility bus and
# registry (at-spi2-core) start on first use, and Qt's accessibility bridge
# on whether or not the desktop asks for it.
# Usage: with-accessibility-bus.sh <test program> [arguments...]
set -eu
dir=$(mktemp -d /tmp/tavrix-atspi-XXXXXX)
trap 'rm -rf "$dir"' EXIT INT TERM
mkdir -m 700 "$dir/runtime"
# The bus launcher and registry started by the session keep their files here.
HOME=$dir XDG_RUNTIME_DIR=$dir/runtime XDG_CONFIG_HOME=$dir/.config XDG_DATA_HOME=$dir/.local/share
QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
export HOME XDG_RUNTIME_DIR XDG_CONFIG_HOME XDG_DATA_HOME QT_QPA_PLATFORM QT_LINUX_ACCESSIBILITY_ALWAYS_ON
unset AT_SPI_BUS_ADDRESS NO_AT_BRIDGE DISPLAY
# The accessibility bus and the registry leave with the session bus. Not
# exec: the shell stays to remove the folder.
dbus-run-session -- xvfb-run -a -s "-screen 0 1280x1024x24" "$@"
