#!/usr/bin/env bash
# Starts the game from a build folder; without a display it says how to run headless.
set -euo pipefail
build="$1"; shift
exe="$build/zanmora"
if [ ! -x "$exe" ]; then
  echo "run-game: $exe was not built" >&2; exit 1
fi
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [[ " $* " != *" --headless "* ]]; then
  echo "run-game: no display found; starting under a virtual display (xvfb-run)." >&2
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "$exe" "$@"
fi
exec "$exe" "$@"
