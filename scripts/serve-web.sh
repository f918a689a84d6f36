#!/usr/bin/env bash
# Serves the browser site and the cloud on one port, reachable from phones on this network;
# the server prints the address to open. The cloud's store lives in build-web/cloud.
#   scripts/serve-web.sh [NATIVE_BUILD_DIR] [PORT]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
native="${1:-build}"
port="${2:-${PORT:-8080}}"
case "$native" in /*) ;; *) native="$root/$native" ;; esac
site="$root/build-web/site"
data="$root/build-web/cloud"
[ -f "$site/index.html" ] || { echo "serve-web: no site in $site; run make web" >&2; exit 1; }
cmake --build "$native" -j "${JOBS:-4}" --target zanmora-server
server="$native/zanmora-server"
if [ ! -d "$data" ]; then
  mkdir -p "$data"
  # A new cloud has other players to meet at once, as the embedded one does.
  "$server" seed --ghosts 130 --data-dir "$data"
fi
exec "$server" serve --host 0.0.0.0 --port "$port" --data-dir "$data" --web "$site"
