#!/usr/bin/env bash
# Runs a command against a real zanmora-server of its own (system clock, loopback, fresh store):
#   with_server.sh SERVER_EXE DIR GHOSTS COMMAND ARGS...
# DIR is emptied first; the server keeps its store in DIR/server. Every @URL@ in the command's
# arguments becomes the server's address.
set -u
server="$1" data="$2" ghosts="$3"
shift 3
rm -rf "$data" && mkdir -p "$data/server" || exit 1
"$server" seed --ghosts "$ghosts" --data-dir "$data/server" >/dev/null || { echo "with_server: seeding failed" >&2; exit 1; }
out="$data/server/serve.out" err="$data/server/serve.err"
"$server" serve --port 0 --host 127.0.0.1 --rate 0 --threads 8 --data-dir "$data/server" >"$out" 2>"$err" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
# A loaded machine under the sanitizers can take a while to open the store.
port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's/^listening on [^:]*:\([0-9][0-9]*\)$/\1/p' "$out")"
  [ -n "$port" ] && break
  kill -0 "$pid" 2>/dev/null || { echo "with_server: the server exited:" >&2; cat "$err" >&2; exit 1; }
  sleep 0.1
done
[ -n "$port" ] || { echo "with_server: the server never said where it listens" >&2; exit 1; }
args=()
for a in "$@"; do args+=("${a//@URL@/http://127.0.0.1:$port}"); done
"${args[@]}"
rc=$?
exit "$rc"
