#!/usr/bin/env bash
# Runs a command with an X display of its own: Wine's Direct3D draws through
# OpenGL on an X screen, here a private Xvfb (Mesa's software OpenGL). The
# server is this script's child and ends with it. Wine's desktop process,
# shared by every Wine program of a prefix, keeps the display of the first
# one: ./build.sh windows runs the whole Windows suite inside one display,
# and a program started inside it uses that one.
set -euo pipefail
if [ -n "${DISPLAY:-}" ]; then
  exec "$@"
fi
fifo=$(mktemp -u "${TMPDIR:-/tmp}/quenlor-xvfb.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; rm -f "$fifo"' EXIT
read -r display <"$fifo"
DISPLAY=:$display "$@"
