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
out="$data/server/serve.out" err="$data/server/serve.err" fifo="$data/server/serve.fifo"
mkfifo "$fifo" || exit 1
"$server" serve --port 0 --host 127.0.0.1 --rate 0 --threads 8 --data-dir "$data/server" >"$fifo" 2>"$err" &
pid=$!
trap 'kill -TERM "$pid" 2>/dev/null; wait "$pid" 2>/dev/null' EXIT
# The server says where it listens once it answers; its output is read as it comes (the end of
# it means the server exited), the rest kept in serve.out.
exec 3<"$fifo"
port=""
while IFS= read -r -u 3 line; do
  echo "$line" >>"$out"
  case "$line" in "listening on "*:*) port="${line##*:}"; break ;; esac
done
[ -n "$port" ] || { echo "with_server: the server exited before it listened:" >&2; cat "$err" >&2; exit 1; }
cat <&3 >>"$out" &
args=()
for a in "$@"; do args+=("${a//@URL@/http://127.0.0.1:$port}"); done
"${args[@]}"
rc=$?
exit "$rc"
